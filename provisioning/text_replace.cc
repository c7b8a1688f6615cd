#include "provisioning/text_replace.h"

namespace dornis {

std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view value, CodePage code_page,
                       size_t* count) {
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, pattern.size(), pattern) == 0) {
      out += value;
      i += pattern.size();
      if (count != nullptr) ++*count;
      continue;
    }
    // A lead byte takes the byte after it along, so a match can never start
    // inside a two-byte character.
    size_t step = code_page.IsLeadByte(static_cast<unsigned char>(text[i])) &&
                          i + 1 < text.size()
                      ? 2
                      : 1;
    out.append(text, i, step);
    i += step;
  }
  return out;
}

}  // namespace dornis
