// The inter-process lock on Windows: LockFileEx on the whole of a file
// opened for this holder alone, so two holders in one process wait for
// each other as two processes do. The system drops the lock with the
// handle, however the process ends.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_lock.h"
#include "platform/win32/win32_util.h"

namespace dornis {

namespace {

class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(win32::ScopedHandle file) : file_(std::move(file)) {}
  ~Win32FileLock() override {
    OVERLAPPED whole{};
    ::UnlockFileEx(file_.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }

 private:
  win32::ScopedHandle file_;
};

}  // namespace

std::unique_ptr<FileLock> FileLock::Acquire(const std::string& path,
                                            std::chrono::milliseconds timeout) {
  std::wstring wide;
  if (!win32::ToWide(path, &wide)) throw IOError(ERROR_PATH_NOT_FOUND, path);
  win32::ScopedHandle file(::CreateFileW(
      wide.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw IOError(static_cast<int>(::GetLastError()), path);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    OVERLAPPED whole{};
    if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &whole)) {
      return std::make_unique<Win32FileLock>(std::move(file));
    }
    DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
      throw IOError(static_cast<int>(err), path);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("Timed out waiting for the lock on " + path);
    }
    ::Sleep(10);
  }
}

}  // namespace dornis
