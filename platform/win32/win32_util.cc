/*
 * Converts text and paths between 8-bit code pages and UTF-16, and turns system error codes into
 * exceptions. A path goes through WideOrThrow to ToWidePath, which decodes it with ToWide and then
 * lets LongPath extend it if needed. Failures end in ThrowIOError, which joins the number from
 * SystemErrorCode to the text from SystemMessage. Nothing is shared but the thread's last error,
 * which a caller must pass on before another system call replaces it.
 */
#include "platform/win32/win32_util.h"

#include <climits>
#include <utility>

namespace dornis::win32 {

bool ToWide(std::string_view text, std::wstring* wide, UINT cp) {
  wide->clear();
  // MultiByteToWideChar treats a zero length as an error, so empty text succeeds here, before the
  // call.
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int in = static_cast<int>(text.size());
  int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(n);
  return ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), in,
                               wide->data(), n) == n;
}

std::string FromWide(std::wstring_view wide, UINT cp, bool* lossless) {
  if (lossless) *lossless = true;
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int in = static_cast<int>(wide.size());
  // UTF-8 takes no default character.
  const bool utf8 = cp == CP_UTF8;
  // For CP_UTF8 the call refuses this flag and a non-null used-default pointer. For other code
  // pages the flag stops look-alike substitutions, which would not be reported as losses.
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = utf8 ? nullptr : &used_default;
  int n = ::WideCharToMultiByte(cp, flags, wide.data(), in, nullptr, 0, nullptr, used);
  if (n <= 0) {
    if (lossless) *lossless = false;
    return {};
  }
  std::string out(n, '\0');
  ::WideCharToMultiByte(cp, flags, wide.data(), in, out.data(), n, utf8 ? nullptr : "?",
                        used);
  if (lossless && used_default) *lossless = false;
  return out;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                             nullptr);
  std::wstring text(buf ? buf : L"", n);
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' ||
                           text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return FromWide(text);
}

int SystemErrorCode(DWORD code) {
  switch (code) {
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ERROR_PATH_NOT_FOUND;
    default:
      return static_cast<int>(code);
  }
}

void ThrowIOError(const std::string& path, DWORD code) {
  // The text comes from the original code, the number from the mapped one: ERROR_INVALID_NAME
  // (123) is reported as 3 with its own message.
  throw IOError(SystemErrorCode(code), path, SystemMessage(code));
}

std::wstring LongPath(std::wstring path) {
  constexpr size_t kLimit = MAX_PATH - 12;
  if (path.size() < kLimit || path.compare(0, 4, L"\\\\?\\") == 0 ||
      path.compare(0, 4, L"\\\\.\\") == 0) {
    return path;
  }
  // The prefix takes the path as it is: full, '\' only, no "." or "..".
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  // The first call's count includes the terminating null, the second's does not, so a full fit
  // gives n one below full.size(). A larger n means the path outgrew the buffer between the calls.
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  // A share needs its own form: \\srv\dir\f becomes \\?\UNC\srv\dir\f, while C:\dir\f becomes
  // \\?\C:\dir\f.
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool ToWidePath(std::string_view path, std::wstring* wide) {
  if (!ToWide(path, wide)) return false;
  *wide = LongPath(std::move(*wide));
  return true;
}

std::wstring WideOrThrow(const std::string& path) {
  std::wstring wide;
  if (!ToWidePath(path, &wide)) ThrowIOError(path, ERROR_INVALID_NAME);
  return wide;
}

bool FinalPath(HANDLE h, std::wstring* path) {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  // Tested before the shorter prefix, which it also starts with: \\?\UNC\srv\dir must become
  // \\srv\dir, not UNC\srv\dir.
  if (buf.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.compare(0, 4, L"\\\\?\\") == 0) {
    buf = buf.substr(4);
  }
  *path = std::move(buf);
  return true;
}

}  // namespace dornis::win32
