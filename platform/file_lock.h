// An exclusive lock that processes take on a file, to serialise their
// read-modify-write of a store they share. posix/file_lock_posix.cc
// implements it with flock(); a Windows file would use LockFileEx.
#ifndef DORNIS_PLATFORM_FILE_LOCK_H_
#define DORNIS_PLATFORM_FILE_LOCK_H_

#include <chrono>
#include <memory>
#include <string>

#include "platform/error.h"

namespace dornis {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock. The system releases it too when the process ends,
  // however it ends.
  virtual ~FileLock() = default;

  // Takes the exclusive lock of the file `path`, creating it (empty, and
  // left in place afterwards) when missing. Waits while another holder has
  // it, at most `timeout`. Each call is a holder of its own: a second
  // Acquire of the same file in the same process waits for the first to be
  // released. Throws IOError (with `path`) when the file cannot be opened or
  // locked, and Error when the wait times out.
  static std::unique_ptr<FileLock> Acquire(const std::string& path,
                                           std::chrono::milliseconds timeout);
};

}  // namespace dornis

#endif  // DORNIS_PLATFORM_FILE_LOCK_H_
