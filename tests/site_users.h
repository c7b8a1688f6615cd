// The users a test of per-site pools makes, and their cleaning up.
#ifndef DORNIS_TESTS_SITE_USERS_H_
#define DORNIS_TESTS_SITE_USERS_H_

#include <pwd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/command.h"

namespace dornis::test {

// The users and groups whose names start with `prefix`.
inline std::map<std::string, std::string> Accounts(const char* database, const std::string& prefix) {
  std::map<std::string, std::string> found;  // name -> comment (users) or ""
  CommandResult r = RunCommand({"getent", database}, std::chrono::seconds(30));
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < r.output.size(); start = end + 1) {
    end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    lines.push_back(r.output.substr(start, end - start));
  }
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
      fields.push_back(line.substr(start, colon - start));
    }
    fields.push_back(line.substr(start));
    found[fields[0]] = fields.size() > 4 ? fields[4] : "";
  }
  return found;
}

// Deletes, when it goes (after PHP-FPM has stopped), every user and group
// the case made.
class AccountSweeper {
 public:
  explicit AccountSweeper(std::string prefix) : prefix_(std::move(prefix)) {}
  ~AccountSweeper() {
    for (const auto& [name, comment] : Accounts("passwd", prefix_)) {
      RunCommand({"userdel", name}, std::chrono::seconds(30));
    }
    for (const auto& [name, comment] : Accounts("group", prefix_)) {
      RunCommand({"groupdel", name}, std::chrono::seconds(30));
    }
  }
  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

inline uid_t UidOf(const std::string& user) {
  struct passwd* pw = ::getpwnam(user.c_str());
  return pw == nullptr ? static_cast<uid_t>(-1) : pw->pw_uid;
}

}  // namespace dornis::test

#endif  // DORNIS_TESTS_SITE_USERS_H_
