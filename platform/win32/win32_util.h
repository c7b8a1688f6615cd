// Helpers the Win32 files share: text between the program's 8-bit text (the
// ANSI code page) and the wide strings of the API, handle owners and system
// error codes. windows.h is included here and in the other files of this
// folder only; its macros that collide with Dornis's names are undone.
#ifndef DORNIS_PLATFORM_WIN32_WIN32_UTIL_H_
#define DORNIS_PLATFORM_WIN32_WIN32_UTIL_H_

#include <windows.h>

#undef CopyFile
#undef ReplaceFile
#undef WriteProfileString
#undef SetPort
#undef GetObject

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace dornis::win32 {

// `text`, 8-bit text in the code page `cp`, as UTF-16. False when a byte
// sequence is not a character of the code page (a lone lead byte, say):
// such a text must not silently name another file.
bool ToWide(std::string_view text, std::wstring* wide, UINT cp = CP_ACP);

// UTF-16 as 8-bit text of `cp`. A character the code page cannot hold
// becomes '?'; *lossless (when given) tells whether that happened.
std::string FromWide(std::wstring_view wide, UINT cp = CP_ACP,
                     bool* lossless = nullptr);

// The system's message for an error code, without its line break.
std::string SystemMessage(DWORD code);

// The system error code the program reports. A name the system cannot use
// at all is "Invalid filename" (3) whatever the call said about it, as on
// POSIX systems.
int SystemErrorCode(DWORD code);

// Throws IOError for `path` with the code and the system's text.
[[noreturn]] void ThrowIOError(const std::string& path, DWORD code = ::GetLastError());

// `path` as the wide path the file functions take. A path too long for
// them as it stands (from MAX_PATH - 12 characters on, where
// CreateDirectoryW stops) is made full and given the "\\?\" prefix, which
// lifts that limit. False when `path` is not text of the code page.
bool ToWidePath(std::string_view path, std::wstring* wide);

// A wide path given the "\\?\" prefix when it is too long without it (see
// ToWidePath).
std::wstring LongPath(std::wstring path);

// The wide path of `path` (ToWidePath); throws IOError (invalid name) when
// it is not text of the code page.
std::wstring WideOrThrow(const std::string& path);

// True for both separators the system accepts.
inline bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// The path the system gives an open file, without the "\\?\" prefix.
bool FinalPath(HANDLE h, std::wstring* path);

// Owns one kernel handle.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.h_) {
    other.h_ = INVALID_HANDLE_VALUE;
  }
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = other.h_;
      other.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~ScopedHandle() { Close(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // False when closing reports an error.
  bool Close() {
    bool ok = true;
    if (valid()) ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace dornis::win32

#endif  // DORNIS_PLATFORM_WIN32_WIN32_UTIL_H_
