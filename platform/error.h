// Errors raised by Dornis. A command that meets one ends; the window (or the
// headless command) shows its text. Operations that fail in ordinary use
// report it by their result instead.
#ifndef DORNIS_PLATFORM_ERROR_H_
#define DORNIS_PLATFORM_ERROR_H_

#include <stdexcept>
#include <string>

namespace dornis {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A file-system operation that failed. The text is the system's own wording
// for the code: "File not found" (2), "Invalid filename" (3),
// "File access denied" (5), otherwise "I/O error <code>". Codes use the
// Windows numbering for those three; any other code is the native one.
class IOError : public Error {
 public:
  IOError(int code, std::string path);

  int code() const { return code_; }
  // The path the operation was working on; not part of the text.
  const std::string& path() const { return path_; }

  static std::string TextFor(int code);

 private:
  int code_;
  std::string path_;
};

}  // namespace dornis

#endif  // DORNIS_PLATFORM_ERROR_H_
