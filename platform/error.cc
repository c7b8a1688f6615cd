#include "platform/error.h"

#include <utility>

namespace dornis {

IOError::IOError(int code, std::string path)
    : Error(TextFor(code)), code_(code), path_(std::move(path)) {}

std::string IOError::TextFor(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 5:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(code);
  }
}

}  // namespace dornis
