// Host names in their ASCII form and back (IDNA), through what the system offers:
// libidn2 on POSIX systems (IDNA2008, UTS #46 non-transitional mapping),
// IdnToAscii on Windows.
#ifndef DORNIS_PLATFORM_IDNA_H_
#define DORNIS_PLATFORM_IDNA_H_

#include <string>
#include <string_view>

namespace dornis {

// The ASCII form of the UTF-8 host name `utf8`, labels that are ASCII
// already left as they are (case included). False when the conversion
// refuses the name; *error (when given) then says why.
bool IdnaToAscii(std::string_view utf8, std::string* ascii, std::string* error);

// The UTF-8 form of the ASCII host name `ascii`: its A-labels ("xn--...")
// decoded, other labels left as they are. False when the conversion
// refuses the name (an A-label that decodes to nothing valid); *error
// (when given) then says why.
bool IdnaToUnicode(std::string_view ascii, std::string* utf8, std::string* error);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_IDNA_H_
