// The inter-process file lock on Windows: LockFileEx on a file of its own.
// The lock belongs to the handle, so two holders in one process exclude
// each other like two processes do, and the system drops it when the
// process ends, however it ends.

#include "platform/file_lock.h"

#include <algorithm>
#include <thread>

#include "platform/win32/win32_util.h"
#include "platform/reason.h"

namespace dornis {

namespace {

class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(win32::ScopedHandle h) : h_(std::move(h)) {}
  ~Win32FileLock() override {
    OVERLAPPED whole = {};
    ::UnlockFileEx(h_.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }  // closing the handle releases it too

 private:
  win32::ScopedHandle h_;
};

HANDLE OpenLockFile(const std::wstring& path, DWORD access) {
  // A link is not followed: the lock file is opened as what it is.
  return ::CreateFileW(path.c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

}  // namespace

std::unique_ptr<FileLock> FileLock::Acquire(const std::string& path,
                                            std::chrono::milliseconds timeout) {
  std::wstring wide = win32::WideOrThrow(path);
  win32::ScopedHandle h(OpenLockFile(wide, GENERIC_READ | GENERIC_WRITE));
  if (!h.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A lock file we may not write can still be locked with reading rights.
    h = win32::ScopedHandle(OpenLockFile(wide, GENERIC_READ));
  }
  if (!h.valid()) win32::ThrowIOError(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) win32::ThrowIOError(path);
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    win32::ThrowIOError(path, ERROR_INVALID_NAME);
  }
  // Try, then sleep a little longer each time, up to a few milliseconds,
  // until the deadline: a waiting LockFileEx could not be given a limit.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(50);
  while (true) {
    OVERLAPPED whole = {};
    if (::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &whole)) {
      break;
    }
    DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) win32::ThrowIOError(path, err);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error(
          Compose(kReasonLockHeld, {path, std::to_string(timeout.count() / 1000) + " s"}));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(4000));
  }
  return std::make_unique<Win32FileLock>(std::move(h));
}

}  // namespace dornis
