/*
 * Composes the whole message before the Error base is constructed, so what() carries wording, path
 * and system text while the parts stay readable separately.
 */
#include "platform/error.h"

#include <utility>

namespace dornis {

namespace {

// These codes must match the cases of TextFor, or the system's text is dropped or added wrongly.
bool HasWording(int code) { return code == 2 || code == 3 || code == 5; }

std::string MessageFor(int code, const std::string& path,
                       const std::string& system_text) {
  std::string text = IOError::TextFor(code);
  if (!path.empty()) text += ": " + path;
  if (!HasWording(code) && !system_text.empty()) text += " (" + system_text + ")";
  return text;
}

}  // namespace

// The base is initialised first, so MessageFor still reads both strings before the members take
// them by move.
IOError::IOError(int code, std::string path, std::string system_text)
    : Error(MessageFor(code, path, system_text)),
      code_(code),
      path_(std::move(path)),
      system_text_(std::move(system_text)) {}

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
