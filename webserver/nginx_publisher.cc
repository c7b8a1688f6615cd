#include "webserver/nginx_publisher.h"

#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/command.h"
#include "platform/env.h"

namespace dornis {

namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw AutomationError(AutomationError::kFail, message);
}

// Runs a command of the settings; the failure with its output otherwise.
bool Run(const std::string& what, const std::string& line, std::string* failure) {
  std::vector<std::string> args;
  if (!SplitCommandLine(line, &args) || args.empty()) {
    *failure = "the " + what + " command cannot be read: " + line;
    return false;
  }
  CommandResult result = RunCommand(args, kNginxCommandTimeout);
  if (result.ok()) return true;
  *failure = line + ": " + result.Describe();
  return false;
}

}  // namespace

NginxPublisher::NginxPublisher(NginxSettings settings, SharedFile* files)
    : settings_(std::move(settings)), files_(files) {}

void NginxPublisher::Publish(const NginxSite& site) {
  std::string text, error;
  if (!ServerBlock(site, settings_, &text, &error)) {
    Fail("The site's server file cannot be written: " + error);
  }
  const std::string name = ServerFileName(site);
  const std::string path = JoinPath(settings_.sites, name);
  // What the change replaces, to be put back when the check refuses it:
  // this site's file, and the files an earlier site of the same number
  // left (a site replaced after its run was killed).
  struct Saved {
    std::string path;
    std::string text;
    bool existed;
  };
  std::vector<Saved> saved;
  const std::string prefix = std::to_string(site.number) + "-";
  try {
    for (const std::string& entry : files_->List(settings_.sites)) {
      bool same_number = entry.compare(0, prefix.size(), prefix) == 0 &&
                         entry.size() > 5 && entry.compare(entry.size() - 5, 5, ".conf") == 0;
      if (entry != name && !same_number) continue;
      FileVersion version;
      std::string p = JoinPath(settings_.sites, entry);
      saved.push_back({p, files_->ReadFrom(p, 0, &version), true});
    }
    bool had_own = false;
    for (const Saved& s : saved) had_own = had_own || s.path == path;
    if (!had_own) saved.push_back({path, "", false});
    files_->Replace(path, text);
    for (const Saved& s : saved) {
      if (s.path != path) files_->Remove(s.path);
    }
  } catch (const IOError& e) {
    Fail("Cannot write the server file " + path + ": " + e.what());
  }

  std::string failure;
  if (Run("check", settings_.check, &failure)) {
    std::string reload_failure;
    if (Run("reload", settings_.reload, &reload_failure)) return;
    failure = reload_failure;
  }
  // Back to the configuration as it was.
  std::string restore_error;
  for (const Saved& s : saved) {
    try {
      if (s.existed) {
        files_->Replace(s.path, s.text);
      } else {
        files_->Remove(s.path);
      }
    } catch (const IOError& e) {
      restore_error += "; cannot restore " + s.path + ": " + e.what();
    }
  }
  Fail(failure + restore_error);
}

void NginxPublisher::Unpublish(int number) {
  struct Saved {
    std::string path;
    std::string text;
  };
  std::vector<Saved> saved;
  const std::string prefix = std::to_string(number) + "-";
  try {
    for (const std::string& entry : files_->List(settings_.sites)) {
      if (entry.compare(0, prefix.size(), prefix) != 0 || entry.size() <= 5 ||
          entry.compare(entry.size() - 5, 5, ".conf") != 0) {
        continue;
      }
      FileVersion version;
      std::string p = JoinPath(settings_.sites, entry);
      saved.push_back({p, files_->ReadFrom(p, 0, &version)});
    }
  } catch (const IOError& e) {
    Fail("Cannot read the server files of site " + std::to_string(number) + ": " + e.what());
  }
  if (saved.empty()) return;
  std::string failure;
  try {
    for (const Saved& s : saved) files_->Remove(s.path);
    if (Run("check", settings_.check, &failure) &&
        Run("reload", settings_.reload, &failure)) {
      return;
    }
  } catch (const IOError& e) {
    failure = "Cannot remove a server file: " + std::string(e.what());
  }
  // Back to the configuration as it was.
  for (const Saved& s : saved) {
    try {
      files_->Replace(s.path, s.text);
    } catch (const IOError& e) {
      failure += "; cannot restore " + s.path + ": " + e.what();
    }
  }
  Fail(failure);
}

}  // namespace dornis
