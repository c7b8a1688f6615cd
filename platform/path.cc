/*
 * Cuts, joins and compares paths as 8-bit text, and recognises the names of temporary files.
 * Separator tests rest on FindLastSeparator, a scan from the front, because a two-byte character
 * can only be told apart from its start. Joining and comparing build on that scan, and the
 * overloads without a code page pass PathCodePage().
 */
#include "platform/path.h"

#include "platform/env.h"

namespace dornis {

Env::~Env() = default;

unsigned long TempNameProcess(std::string_view name) {
  const size_t at = name.rfind(kTempInfix);
  if (at == std::string_view::npos || at == 0) return 0;
  std::string_view rest = name.substr(at + sizeof kTempInfix - 1);
  const size_t dash = rest.find('-');
  // Both numbers must be there and all digits: after the infix "412-7" gives 412, while "412-",
  // "-7" and "412-7x" give 0, which stands for "not a temporary name".
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
  unsigned long pid = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (i == dash) continue;
    if (c < '0' || c > '9') return 0;
    if (i < dash) {
      if (pid > 0xFFFFFFFFul / 10) return 0;
      pid = pid * 10 + static_cast<unsigned long>(c - '0');
    }
  }
  return pid;
}

CodePage PathCodePage() {
  static const CodePage code_page = CodePage::System();
  return code_page;
}

bool IsPathSeparator(char c) {
  return c == kPathSeparator || (kPathSeparator == '\\' && c == '/');
}

size_t FindLastSeparator(std::string_view path, CodePage code_page) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    // A lead byte at the very end has no partner, so it goes to the separator test and nothing
    // beyond the text is read.
    if (code_page.IsLeadByte(static_cast<unsigned char>(path[i])) &&
        i + 1 < path.size()) {
      ++i;  // the second byte is part of the character
    } else if (IsPathSeparator(path[i])) {
      found = i;
    }
  }
  return found;
}

bool EndsWithSeparator(std::string_view path, CodePage code_page) {
  return !path.empty() && FindLastSeparator(path, code_page) == path.size() - 1;
}

std::string JoinPath(std::string_view dir, std::string_view name, CodePage code_page) {
  std::string path(dir);
  if (!path.empty() && !EndsWithSeparator(path, code_page)) path += kPathSeparator;
  path += name;
  return path;
}

std::string AbsolutePath(const std::string& path, Env* env) {
  // An empty path stays empty instead of becoming the current directory.
  if (path.empty() || IsAbsolutePath(path)) return path;
  return JoinPath(env->GetCurrentDir(), path);
}

std::string WithTrailingSeparator(std::string_view dir, CodePage code_page) {
  std::string path(dir);
  // Unlike JoinPath, this turns an empty `dir` into a lone separator, which is the root on POSIX.
  if (!EndsWithSeparator(path, code_page)) path += kPathSeparator;
  return path;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  return JoinPath(dir, name, PathCodePage());
}

std::string WithTrailingSeparator(std::string_view dir) {
  return WithTrailingSeparator(dir, PathCodePage());
}

bool PathIsSameOrInside(std::string_view path, std::string_view dir,
                        CodePage code_page) {
  // With a separator on both, "/a/bc" is not inside "/a/b": the first five bytes of "/a/bc/" are
  // "/a/bc", which do not end in one.
  std::string base = WithTrailingSeparator(dir, code_page);
  std::string full = WithTrailingSeparator(path, code_page);
  if (full.size() < base.size()) return false;
  // The cut falls after a separator of `full` only when that byte is a
  // character of its own there.
  std::string_view head = std::string_view(full).substr(0, base.size());
  return EndsWithSeparator(head, code_page) && SamePath(head, base);
}

}  // namespace dornis
