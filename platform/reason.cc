#include "platform/reason.h"

#include "platform/path.h"

namespace dornis {

std::string Compose(CodePage code_page, std::string_view pattern,
                    std::initializer_list<std::string_view> args) {
  // The pattern is converted piece by piece between the places, so that no
  // byte of an argument is ever read as part of a pattern character.
  std::string out;
  size_t piece = 0;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%' || pattern[i + 1] < '1' || pattern[i + 1] > '9') continue;
    const size_t n = static_cast<size_t>(pattern[i + 1] - '1');
    if (n >= args.size()) continue;
    out += code_page.FromUtf8(pattern.substr(piece, i - piece));
    out += *(args.begin() + n);
    piece = i + 2;
    ++i;
  }
  out += code_page.FromUtf8(pattern.substr(piece));
  return out;
}

std::string Compose(std::string_view pattern,
                    std::initializer_list<std::string_view> args) {
  return Compose(PathCodePage(), pattern, args);
}

}  // namespace dornis
