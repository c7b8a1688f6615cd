// The one replacement rule of a run: every match, left to right, exact and
// case-sensitive, replaced text never searched again, an empty pattern
// replacing nothing, and no match starting on the second byte of a two-byte
// character of the code page.
#ifndef DORNIS_PROVISIONING_TEXT_REPLACE_H_
#define DORNIS_PROVISIONING_TEXT_REPLACE_H_

#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace dornis {

// *count (when given) grows by the number of matches replaced.
std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view value, CodePage code_page,
                       size_t* count = nullptr);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_TEXT_REPLACE_H_
