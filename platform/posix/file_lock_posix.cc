// The inter-process file lock on POSIX systems: flock() on a file of its
// own. flock locks belong to the open file, so two holders in one process
// exclude each other like two processes do, and the kernel drops the lock
// when the process dies, even by kill -9.

#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/posix/posix_error.h"
#include "platform/reason.h"

namespace dornis {

namespace {

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileLock> FileLock::Acquire(const std::string& path,
                                            std::chrono::milliseconds timeout) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file we may not write can still be locked for reading rights;
    // when there is none, the reason is the one it could not be made for.
    const int refused = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) posix::ThrowIOError(path, refused);
  }
  if (fd < 0) posix::ThrowIOError(path);
  // flock has no time limit of its own: try, then sleep a little longer
  // each time, up to a few milliseconds, until the deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(50);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      posix::ThrowIOError(path, err);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      throw Error(
          Compose(kReasonLockHeld, {path, std::to_string(timeout.count() / 1000) + " s"}));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(4000));
  }
  return std::make_unique<PosixFileLock>(fd);
}

}  // namespace dornis
