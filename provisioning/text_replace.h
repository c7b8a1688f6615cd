// The one replacement rule of a run: every match, left to right, exact and
// case-sensitive, replaced text never searched again, an empty pattern
// replacing nothing, and no match starting on the second byte of a two-byte
// character of the code page.
#ifndef DORNIS_PROVISIONING_TEXT_REPLACE_H_
#define DORNIS_PROVISIONING_TEXT_REPLACE_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace dornis {

// *count (when given) grows by the number of matches replaced.
std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view value, CodePage code_page,
                       size_t* count = nullptr);

// One pattern of ReplaceEach, and its count (may be null).
struct TReplacement {
  std::string_view pattern;
  std::string_view value;
  size_t* count = nullptr;
};

// Every pattern replaced in one pass: at each place the longest pattern
// that matches there is replaced, and no replaced text is searched again,
// so one value never has another pattern replaced inside it.
std::string ReplaceEach(std::string_view text, std::initializer_list<TReplacement> patterns,
                        CodePage code_page);

// What lies between each `before` and the first `after` behind it on the
// same line becomes `value`; a `before` with no `after` on its line is
// left as it is. Nothing is replaced when either mark is empty. *count
// (when given) grows by the number of replacements.
std::string ReplaceBetween(std::string_view text, std::string_view before,
                           std::string_view after, std::string_view value,
                           CodePage code_page, size_t* count = nullptr);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_TEXT_REPLACE_H_
