// Host names to ASCII and back on POSIX systems: libidn2.

#include <idn2.h>

#include "platform/idna.h"

namespace dornis {

bool IdnaToAscii(std::string_view utf8, std::string* ascii, std::string* error) {
  // libidn2 reads up to a terminating NUL, which a string_view need not have, so the name is
  // copied first.
  std::string input(utf8);
  char* output = nullptr;
  // Nontransitional mapping keeps ß distinct: "faß.de" becomes "xn--fa-hia.de", not "fass.de".
  int rc = ::idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                            reinterpret_cast<uint8_t**>(&output),
                            IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    if (error != nullptr) *error = ::idn2_strerror(rc);
    return false;
  }
  *ascii = output;
  ::idn2_free(output);
  return true;
}

// On failure *utf8 keeps its old value; the reason goes to *error, which may be null.
bool IdnaToUnicode(std::string_view ascii, std::string* utf8, std::string* error) {
  std::string input(ascii);
  char* output = nullptr;
  int rc = ::idn2_to_unicode_8z8z(input.c_str(), &output, 0);
  if (rc != IDN2_OK) {
    if (error != nullptr) *error = ::idn2_strerror(rc);
    return false;
  }
  *utf8 = output;
  ::idn2_free(output);
  return true;
}

}  // namespace dornis
