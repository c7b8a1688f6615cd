// The failure log of one run: one line per failure, each the domain, a
// message, an optional detail and CR LF, in the run's code page.
#ifndef DORNIS_PROVISIONING_FAILURE_LOG_H_
#define DORNIS_PROVISIONING_FAILURE_LOG_H_

#include <set>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "provisioning/batch.h"

namespace dornis {

class FailureLog {
 public:
  FailureLog(CodePage code_page, IRunHost* host)
      : code_page_(code_page), host_(host) {}

  // Appends `domain`, `message` (UTF-8, converted to the code page),
  // `detail` and CR LF, then lets the window process its pending events.
  // A non-empty `reason` (what went wrong, in the code page) also goes to
  // the host's detail log, after the line itself.
  void Add(const std::string& domain, const char* message,
           std::string_view detail = {}, std::string_view reason = {}) {
    Append(domain, message, detail, reason);
    host_->ProcessMessages();
  }

  // The same without processing events, for a caller that does it itself.
  void Append(const std::string& domain, const char* message,
              std::string_view detail = {}, std::string_view reason = {}) {
    std::string line = domain;
    line += code_page_.FromUtf8(message);
    line += detail;
    text_ += line;
    text_ += "\r\n";
    if (!reason.empty()) Detail(line + " (" + std::string(reason) + ")");
  }

  // One entry of the detail log that has no line of its own in the closing
  // message (a refused connection behind a domain's statement lines, say).
  void Detail(const std::string& entry) { host_->LogDetail(entry); }

  // The same, once per run: an entry given before is not repeated.
  void DetailOnce(const std::string& entry) {
    if (noted_.insert(entry).second) Detail(entry);
  }

  const std::string& text() const { return text_; }

 private:
  CodePage code_page_;
  IRunHost* host_;
  std::string text_;
  std::set<std::string> noted_;
};

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_FAILURE_LOG_H_
