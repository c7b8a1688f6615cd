// Host names as the web server and the HTTP Host header carry them: ASCII,
// internationalised labels as their IDNA2008 A-labels ("bücher.test" is
// "xn--bcher-kva.test"), in lower case.
#ifndef DORNIS_WEBSERVER_HOST_NAME_H_
#define DORNIS_WEBSERVER_HOST_NAME_H_

#include <string>
#include <string_view>

namespace dornis {

// The ASCII form of the UTF-8 host name `name` (UTS #46 non-transitional
// mapping, then IDNA2008 through libidn2; the system's IdnToAscii on
// Windows), in lower case. False when the conversion refuses the name;
// *error (when given) then says why.
bool HostNameToAscii(std::string_view name, std::string* ascii,
                     std::string* error = nullptr);

// False when `domain`, text in the system code page, is a name the
// conversion refuses. Text that does not read in the system code page (a list written
// in another one) is not judged here; its registration refuses it.
bool IsAcceptedHostName(std::string_view domain);

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_HOST_NAME_H_
