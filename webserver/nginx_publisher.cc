/*
 * Keeps nginx's server files in step with the registered sites, in two phases joined by a journal.
 * Write and Remove look up the site's present files with OwnFiles, record the site with Note and
 * only then change the directory. Later, Pending reads the records back, Check and Reload run the
 * configured commands, SiteNamedIn traces a refusal to one site, and Clear ends the cycle. An
 * IOError caught here becomes an AutomationError, except in SiteNamedIn, which passes over the
 * site.
 */
#include "webserver/nginx_publisher.h"

#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/command.h"
#include "platform/env.h"
#include "platform/reason.h"
#include "webserver/reasons.h"

namespace dornis {

namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw AutomationError(AutomationError::kFail, message);
}

// Runs a command of the settings; the failure with its output otherwise.
bool Run(const std::string& what, const std::string& line, std::string* failure) {
  std::vector<std::string> args;
  // An empty command line counts as a failure, not as a step to leave out.
  if (!SplitCommandLine(line, &args) || args.empty()) {
    *failure = Compose(kReasonCommandUnreadable, {what, line});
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
  // The cast lets the bytes of UTF-8 text through: as signed chars they would be negative and so
  // below 0x20.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// journal_ is built from the member installation_, as the parameter has been moved from by then.
// This relies on installation_ being declared before journal_.
NginxPublisher::NginxPublisher(NginxSettings settings, SharedFile* files,
                               std::string installation)
    : settings_(std::move(settings)),
      files_(files),
      installation_(std::move(installation)),
      journal_(installation_ + kNginxJournalSuffix) {}

// The line break belongs to the mark: comparing it as a prefix then matches the whole first line,
// and a metabase path that merely begins with this one does not match. With another wording, files
// written earlier would no longer be recognised.
std::string NginxPublisher::Mark(int number) const {
  return "# Dornis site " + std::to_string(number) + " of " + installation_ + "\n";
}

std::vector<NginxPublisher::Saved> NginxPublisher::OwnFiles(int number, const std::string& name,
                                                            bool* foreign) {
  std::vector<Saved> own;
  *foreign = false;
  const std::string mark = Mark(number);
  for (const std::string& entry : files_->List(settings_.sites)) {
    // A temporary one of the site's files that a process killed while
    // writing it left: gone once that process has ended.
    const size_t temp = entry.rfind(kTempInfix);
    const bool leftover = temp != std::string::npos && TempNameProcess(entry) != 0 &&
                          MayBeOfSite(entry.substr(0, temp), number);
    if (!leftover && entry != name && !MayBeOfSite(entry, number)) continue;
    FileVersion version;
    std::string path = JoinPath(settings_.sites, entry);
    std::string text = files_->ReadFrom(path, 0, &version);
    if (leftover) {
      // A temporary file cut off before the end of its mark fails this comparison and stays, since
      // nothing in it tells whose it is.
      if (version.exists && text.compare(0, mark.size(), mark) == 0) {
        Env::Default()->RemoveLeftoverTemp(path);
      }
      continue;
    }
    if (version.exists && text.compare(0, mark.size(), mark) == 0) {
      // Ownership rests on the first line alone; a matching file name only makes the file worth
      // reading.
      own.push_back({path, std::move(text), true});
    } else if (entry == name) {
      *foreign = true;
    }
  }
  return own;
}

void NginxPublisher::Note(char what, int number) {
  const std::string line = std::string(1, what) + " " + std::to_string(number) + "\n";
  try {
    try {
      files_->Append(journal_, line);
    } catch (const IOError&) {
      // Made anew only when it is not there (an append that failed for
      // another reason must not lose what the journal holds).
      FileVersion version;
      // The rethrow below, and an IOError from this read, both leave the inner try and end in the
      // outer catch.
      files_->ReadFrom(journal_, 0, &version);
      if (version.exists) throw;
      files_->Replace(journal_, line);
    }
  } catch (const IOError& e) {
    Fail(Compose(kReasonCannotNote, {journal_, e.what()}));
  }
}

void NginxPublisher::Write(const NginxSite& site) {
  std::string text, error;
  if (!ServerBlock(site, settings_, &text, &error)) {
    Fail(Compose(kReasonServerFileNotWritten, {error}));
  }
  // ServerBlock has checked its own values, but the installation enters through Mark. A line break
  // in it would end the comment line, and nginx would read the rest as directives.
  if (!FitsOnALine(installation_)) {
    Fail(Compose(kReasonMetabasePathControl, {installation_}));
  }
  text = Mark(site.number) + text;
  const std::string name = ServerFileName(site);
  const std::string path = JoinPath(settings_.sites, name);
  try {
    bool foreign = false;
    // (Files an earlier site of the same number left go: a site replaced
    // after its run was killed.)
    std::vector<Saved> own = OwnFiles(site.number, name, &foreign);
    if (foreign) {
      Fail(Compose(kReasonServerFileNotOurs, {path, std::to_string(site.number), installation_}));
    }
    // Noted before the file changes: a kill in between costs a needless check and reload, while
    // the other order could leave a new file that no journal line mentions.
    Note('P', site.number);
    files_->Replace(path, text);
    // The old files go last, so a site moving from 7-a.com.conf to 7-b.com.conf is never without
    // one. `own` may also hold the file just replaced, which must stay.
    for (const Saved& s : own) {
      if (s.path != path) files_->Remove(s.path);
    }
  } catch (const IOError& e) {
    Fail(Compose(kReasonCannotWriteServerFile, {path, e.what()}));
  }
}

void NginxPublisher::Remove(int number, bool note) {
  try {
    bool foreign = false;
    std::vector<Saved> own = OwnFiles(number, std::string(), &foreign);
    // Nothing to remove means nothing is noted, so the journal does not ask for a reload without
    // cause.
    if (own.empty()) return;
    if (note) Note('R', number);
    for (const Saved& s : own) files_->Remove(s.path);
  } catch (const IOError& e) {
    Fail(Compose(kReasonCannotRemoveServerFiles, {std::to_string(number), e.what()}));
  }
}

std::set<int> NginxPublisher::Pending(bool* any) {
  std::string text;
  try {
    FileVersion version;
    text = files_->ReadFrom(journal_, 0, &version);
  } catch (const IOError& e) {
    Fail(Compose(kReasonCannotReadJournal, {journal_, e.what()}));
  }
  std::set<int> written;
  *any = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // (a line cut short by a kill)
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // At most 11 characters leave nine digits after "P ", and 999999999 fits an int, so std::stoi
    // cannot overflow.
    if (line.size() < 3 || line[1] != ' ' ||
        line.find_first_not_of("0123456789", 2) != std::string::npos || line.size() > 11) {
      continue;
    }
    *any = true;
    // Removals only set *any. A later "R 5" does not take back an earlier "P 5", so a number in
    // the set may have no file left.
    if (line[0] == 'P') written.insert(std::stoi(line.substr(2)));
  }
  *any = *any || !text.empty();
  return written;
}

bool NginxPublisher::Check(std::string* output) {
  return Run("check", settings_.check, output);
}

bool NginxPublisher::Reload(std::string* output) {
  return Run("reload", settings_.reload, output);
}

int NginxPublisher::SiteNamedIn(const std::string& output, const std::set<int>& sites) {
  // nginx names the file as its include found it: "... in <dir>/<file>:<line>".
  for (int number : sites) {
    bool foreign = false;
    std::vector<Saved> own;
    try {
      own = OwnFiles(number, std::string(), &foreign);
    } catch (const IOError&) {
      continue;
    }
    for (const Saved& s : own) {
      // The slash and the colon enclose the whole name: "/1-a.com.conf:" is not found in
      // ".../11-a.com.conf:3".
      const std::string name = "/" + s.path.substr(s.path.find_last_of('/') + 1) + ":";
      if (output.find(name) != std::string::npos) return number;
    }
  }
  return 0;
}

// Call it only once a reload has passed: the journal is the only record here that files may still
// await one.
void NginxPublisher::Clear() {
  try {
    files_->Remove(journal_);
  } catch (const IOError& e) {
    Fail(Compose(kReasonCannotClearJournal, {journal_, e.what()}));
  }
}

}  // namespace dornis
