// Host names to ASCII on Windows: the system's IdnToAscii (and back:
// IdnToUnicode). The rules
// libidn2 adds for host names (no label starting or ending with a hyphen,
// none with "--" in its third and fourth place but an A-label) are checked
// on the ASCII result: IdnToAscii's own flag for them refuses every
// non-ASCII name under wine, and would refuse '_', which Dornis accepts.

#include "platform/idna.h"
#include "platform/win32/win32_util.h"
#include "platform/reason.h"

namespace dornis {

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

// Why `ascii` breaks those rules, or empty when it keeps them.
std::string LabelProblem(std::string_view ascii) {
  size_t start = 0;
  while (start <= ascii.size()) {
    size_t dot = ascii.find('.', start);
    if (dot == std::string_view::npos) dot = ascii.size();
    std::string_view label = ascii.substr(start, dot - start);
    if (label.empty()) return Compose(kReasonEmptyLabel);
    if (label.front() == '-' || label.back() == '-') {
      return Compose(kReasonHyphenAtEnd);
    }
    if (label.size() >= 4 && label.substr(2, 2) == "--" &&
        !(label.substr(0, 2) == "xn" || label.substr(0, 2) == "XN" ||
          label.substr(0, 2) == "Xn" || label.substr(0, 2) == "xN")) {
      return Compose(kReasonHyphens34);
    }
    for (char c : label) {
      if (!IsHostChar(c)) return Compose(kReasonNotHostChar);
    }
    start = dot + 1;
  }
  return {};
}

}  // namespace

bool IdnaToAscii(std::string_view utf8, std::string* ascii, std::string* error) {
  std::wstring wide;
  if (!win32::ToWide(utf8, &wide, CP_UTF8) || wide.empty()) {
    if (error != nullptr) *error = win32::SystemMessage(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  const int in = static_cast<int>(wide.size());
  int n = ::IdnToAscii(0, wide.data(), in, nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n <= 0 || ::IdnToAscii(0, wide.data(), in, out.data(), n) != n) {
    if (error != nullptr) *error = win32::SystemMessage(::GetLastError());
    return false;
  }
  std::string result = win32::FromWide(out, CP_UTF8);
  std::string problem = LabelProblem(result);
  if (!problem.empty()) {
    if (error != nullptr) *error = problem;
    return false;
  }
  *ascii = std::move(result);
  return true;
}

bool IdnaToUnicode(std::string_view ascii, std::string* utf8, std::string* error) {
  std::wstring wide;
  if (!win32::ToWide(ascii, &wide, CP_UTF8) || wide.empty()) {
    if (error != nullptr) *error = win32::SystemMessage(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  const int in = static_cast<int>(wide.size());
  int n = ::IdnToUnicode(0, wide.data(), in, nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n <= 0 || ::IdnToUnicode(0, wide.data(), in, out.data(), n) != n) {
    if (error != nullptr) *error = win32::SystemMessage(::GetLastError());
    return false;
  }
  *utf8 = win32::FromWide(out, CP_UTF8);
  return true;
}

}  // namespace dornis
