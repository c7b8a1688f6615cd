// Cutting, joining and comparing paths held as 8-bit text. In a code page
// with two-byte characters the second byte of a character may equal the
// separator (in 936, 乗 is 81 5C, and 0x5C is '\'), so every search for a
// separator steps over whole characters.
#ifndef DORNIS_PLATFORM_PATH_H_
#define DORNIS_PLATFORM_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace dornis {

// The system code page, read once: what paths are written in.
CodePage PathCodePage();

// True when `c` separates the parts of a path: kPathSeparator, and on
// Windows '/' as well.
bool IsPathSeparator(char c);

// True when the last character of `path` (not the second byte of a
// two-byte character) is a separator.
bool EndsWithSeparator(std::string_view path, CodePage code_page = PathCodePage());

// The position of the last separator that is a character of its own, or
// npos when there is none.
size_t FindLastSeparator(std::string_view path, CodePage code_page = PathCodePage());

// JoinPath and WithTrailingSeparator (env.h) in a given code page.
std::string JoinPath(std::string_view dir, std::string_view name, CodePage code_page);
std::string WithTrailingSeparator(std::string_view dir, CodePage code_page);

// True when the resolved paths `a` and `b` name the same file: byte for
// byte on POSIX, without regard to case on Windows (as its file systems
// compare names).
bool SamePath(std::string_view a, std::string_view b);

// True when the resolved path `path` is `dir` or lies below it, compared as
// SamePath does; `dir` may end in a separator or not.
bool PathIsSameOrInside(std::string_view path, std::string_view dir,
                        CodePage code_page = PathCodePage());

}  // namespace dornis

#endif  // DORNIS_PLATFORM_PATH_H_
