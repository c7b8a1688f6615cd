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

// A file-system operation that failed. The text starts with the wording for
// the code: "File not found" (2), "Invalid filename" (3), "File access
// denied" (5), otherwise "I/O error <code>"; then ": " and the path, when
// there is one; then, for the codes without a wording of their own, the
// system's text in parentheses:
//   File not found: /srv/tpl/
//   I/O error 28: /srv/www/a.com/inc/conn.php (No space left on device)
// Codes use the Windows numbering for those three; any other code is the
// native one.
class IOError : public Error {
 public:
  IOError(int code, std::string path, std::string system_text = {});

  int code() const { return code_; }
  // The path the operation was working on.
  const std::string& path() const { return path_; }
  // What the system said, as it said it ("No space left on device").
  const std::string& system_text() const { return system_text_; }

  static std::string TextFor(int code);

 private:
  int code_;
  std::string path_;
  std::string system_text_;
};

}  // namespace dornis

#endif  // DORNIS_PLATFORM_ERROR_H_
