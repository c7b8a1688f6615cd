/*
 * Turns UTF-8 host names into lower-case ASCII, and judges names in the system code page by trying
 * that same conversion on them.
 */
#include "webserver/host_name.h"

#include "platform/codepage.h"
#include "platform/idna.h"
#include "platform/reason.h"
#include "webserver/reasons.h"

namespace dornis {

bool HostNameToAscii(std::string_view name, std::string* ascii, std::string* error) {
  std::string input(name);
  if (input.empty() || input.find('\0') != std::string::npos) {
    if (error != nullptr) *error = Compose(CodePage(CodePage::kUtf8), kReasonNotHostNameWeb);
    return false;
  }
  std::string result;
  if (!IdnaToAscii(input, &result, error)) return false;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Reached only on success, so after a refusal *ascii keeps its old value.
  if (ascii != nullptr) *ascii = std::move(result);
  return true;
}

bool IsAcceptedHostName(std::string_view domain) {
  static const CodePage system = CodePage::System();
  if (system.id() == CodePage::kUtf8 && !IsValidUtf8(domain)) return true;
  std::string utf8 = system.ToUtf8(domain);
  // True here means not judged, even for a name that itself contains U+FFFD.
  if (utf8.find("\xEF\xBF\xBD") != std::string::npos) return true;  // U+FFFD
  return HostNameToAscii(utf8, nullptr);
}

}  // namespace dornis
