// errno translated once, at the boundary, into the program's IOError.
#ifndef DORNIS_PLATFORM_POSIX_POSIX_ERROR_H_
#define DORNIS_PLATFORM_POSIX_POSIX_ERROR_H_

#include <string.h>

#include <cerrno>
#include <string>

#include "platform/error.h"

namespace dornis::posix {

// errno as the code IOError carries: the Windows numbers for the three
// errors it names, the native number otherwise.
inline int SystemErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return 3;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    default:
      return err;
  }
}

// What the system says about `err`, in its own words.
inline std::string SystemText(int err) {
  char buf[256];
  return ::strerror_r(err, buf, sizeof buf);  // GNU: may return a static text
}

[[noreturn]] inline void ThrowIOError(const std::string& path, int err = errno) {
  throw IOError(SystemErrorCode(err), path, SystemText(err));
}

}  // namespace dornis::posix

#endif  // DORNIS_PLATFORM_POSIX_POSIX_ERROR_H_
