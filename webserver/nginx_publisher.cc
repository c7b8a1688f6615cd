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

// `entry` may be a server file of site `number`: "<n>.conf" or
// "<n>-<host>.conf", as ServerFileName makes them.
bool MayBeOfSite(const std::string& entry, int number) {
  const std::string n = std::to_string(number);
  if (entry.size() <= n.size() + 5 || entry.compare(0, n.size(), n) != 0) return false;
  if (entry.compare(entry.size() - 5, 5, ".conf") != 0) return false;
  return entry[n.size()] == '-' || entry.size() == n.size() + 5;
}

// Writable on one comment line.
bool FitsOnALine(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

NginxPublisher::NginxPublisher(NginxSettings settings, SharedFile* files,
                               std::string installation)
    : settings_(std::move(settings)), files_(files), installation_(std::move(installation)) {}

std::string NginxPublisher::Mark(int number) const {
  return "# Dornis site " + std::to_string(number) + " of " + installation_ + "\n";
}

std::vector<NginxPublisher::Saved> NginxPublisher::OwnFiles(int number, const std::string& name,
                                                            bool* foreign) {
  std::vector<Saved> own;
  *foreign = false;
  const std::string mark = Mark(number);
  for (const std::string& entry : files_->List(settings_.sites)) {
    if (entry != name && !MayBeOfSite(entry, number)) continue;
    FileVersion version;
    std::string path = JoinPath(settings_.sites, entry);
    std::string text = files_->ReadFrom(path, 0, &version);
    if (version.exists && text.compare(0, mark.size(), mark) == 0) {
      own.push_back({path, std::move(text), true});
    } else if (entry == name) {
      *foreign = true;
    }
  }
  return own;
}

void NginxPublisher::Publish(const NginxSite& site) {
  std::string text, error;
  if (!ServerBlock(site, settings_, &text, &error)) {
    Fail("The site's server file cannot be written: " + error);
  }
  if (!FitsOnALine(installation_)) {
    Fail("The site's server file cannot be written: the metabase's path " + installation_ +
         " holds a control character");
  }
  text = Mark(site.number) + text;
  const std::string name = ServerFileName(site);
  const std::string path = JoinPath(settings_.sites, name);
  // What the change replaces, to be put back when the check refuses it:
  // this site's file, and the files an earlier site of the same number
  // left (a site replaced after its run was killed).
  std::vector<Saved> saved;
  try {
    bool foreign = false;
    saved = OwnFiles(site.number, name, &foreign);
    if (foreign) {
      Fail("The server file " + path + " exists and was not written for site " +
           std::to_string(site.number) + " of " + installation_ + ": it is left alone");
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
  std::vector<Saved> saved;
  try {
    bool foreign = false;
    saved = OwnFiles(number, std::string(), &foreign);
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
