#include "provisioning/site_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "platform/command.h"
#include "platform/file_lock.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "platform/shared_file.h"
#include "provisioning/failure_log.h"
#include "provisioning/reasons.h"
#include "provisioning/removal.h"
#include "provisioning/site_record.h"
#include "webserver/host_name.h"
#include "webserver/nginx_site.h"
#include "webserver/reasons.h"

namespace dornis {

namespace {

// How long useradd, userdel, getent and the reload may take.
constexpr std::chrono::seconds kCommandTimeout{60};
// How long the journal's lock is waited for (another run's reload holds it).
constexpr std::chrono::seconds kJournalLockWait{90};
// How many names are tried for a site's user.
constexpr int kUserNameAttempts = 10;
// How often, and how far apart, userdel is asked while the user's
// processes end.
constexpr int kUserdelAttempts = 40;
constexpr std::chrono::milliseconds kUserdelPause{250};
// The longest path a Unix socket may have.
constexpr size_t kMaxSocketPath = 107;

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Letters, digits and "/._-+" only: safe as a value of the pool file.
bool IsPlainPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return path.find("/../") == std::string::npos;
}

bool IsGroupName(const std::string& name) {
  if (name.empty() || name.size() > kMaxUserNameBytes || name.front() == '-') return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

bool FitsOnALine(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string Hex32(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
  return out;
}

// A user or group as the system's databases know it.
struct Account {
  bool exists = false;
  std::string comment;  // a user's comment (GECOS) field
  std::string ids;      // a user's "uid:gid"
};

// Asks getent about the user or group `name`. False with *error when it
// cannot say.
bool LookUp(const char* database, const std::string& name, Account* account,
            std::string* error) {
  CommandResult r = RunCommand({"getent", database, "--", name}, kCommandTimeout);
  *account = Account();
  if (r.ok()) {
    account->exists = true;
    // name:password:uid:gid:comment:home:shell
    std::string line = r.output.substr(0, r.output.find('\n'));
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(':', at);
      if (at != std::string::npos) ++at;
    }
    if (at != std::string::npos) account->comment = line.substr(at, line.find(':', at) - at);
    const size_t uid = line.find(':', line.find(':') + 1);
    const size_t gid_end = uid == std::string::npos ? uid : line.find(':', line.find(':', uid + 1) + 1);
    if (gid_end != std::string::npos) account->ids = line.substr(uid + 1, gid_end - uid - 1);
    return true;
  }
  if (r.started && !r.timed_out && r.signal == 0 && r.exit_code == 2) return true;
  *error = std::string("getent ") + database + " " + name + ": " + r.Describe();
  return false;
}

struct PoolPlace {
  std::string utf8;       // the domain in UTF-8
  std::string ascii;      // its ASCII host name
  std::string pool_name;  // PoolName
  std::string socket;     // PoolSocket
  std::string file;       // the pool file
  std::string mark;       // the pool file's first line
};

// Where the domain's pool lies; false with *error when the settings or
// the domain cannot make one safely.
bool PlacePool(const TDomainNames& names, const TRunContext& context, PoolPlace* place,
               std::string* error) {
  const NginxSettings& s = context.nginx;
  place->utf8 = context.code_page.ToUtf8(names.Domain);
  std::string why;
  if (!HostNameToAscii(place->utf8, &place->ascii, &why)) {
    *error = Compose(context.code_page, kReasonPoolNotHostName, {why});
    return false;
  }
  place->pool_name = PoolName(place->utf8);
  place->socket = PoolSocket(s, place->utf8);
  if (place->pool_name.empty() || place->socket.empty()) {
    *error = Compose(context.code_page, kReasonNoPoolName);
    return false;
  }
  if (!IsPlainPath(place->socket) || place->socket.size() > kMaxSocketPath) {
    *error = Compose(context.code_page, kReasonSocketNotPlain,
                     {place->socket, std::to_string(kMaxSocketPath)});
    return false;
  }
  if (context.record_dir.empty()) {
    *error = Compose(context.code_page, kReasonPoolsNeedRecordDir);
    return false;
  }
  if (!FitsOnALine(context.record_dir)) {
    *error = Compose(context.code_page, kReasonRecordDirControl);
    return false;
  }
  place->file = JoinPath(s.pools, place->pool_name + ".conf");
  place->mark = "; Dornis pool of " + place->ascii + " for " + context.record_dir + "\n";
  return true;
}

std::unique_ptr<FileLock> LockJournal(const TRunContext& context) {
  return FileLock::Acquire(JoinPath(context.record_dir, kPoolLockName), kJournalLockWait);
}

std::string JournalPath(const TRunContext& context) {
  return JoinPath(context.record_dir, kPoolJournalName);
}

// Notes "<what> <domain>" in the journal (its lock held). Throws IOError.
void Note(const TRunContext& context, char what, const std::string& domain) {
  SharedFile* files = SharedFile::Default();
  const std::string journal = JournalPath(context);
  const std::string line = std::string(1, what) + " " + domain + "\n";
  try {
    files->Append(journal, line);
  } catch (const IOError&) {
    // Made anew only when it is not there: a failed append must not lose
    // what it holds.
    FileVersion version;
    files->ReadFrom(journal, 0, &version);
    if (version.exists) throw;
    files->Replace(journal, line);
  }
}

// Removes what a process killed while replacing `file` left beside it: a
// temporary of that name whose process has ended (Env::RemoveLeftoverTemp)
// and that begins with `mark`, so that nobody else's file goes.
void RemoveLeftoverTemps(Env* env, const std::string& file, const std::string& mark) {
  const size_t slash = FindLastSeparator(file);
  if (slash == std::string::npos) return;
  const std::string dir = file.substr(0, slash);
  const std::string prefix = file.substr(slash + 1) + kTempInfix;
  std::vector<DirEntry> entries;
  if (!env->ListDir(dir, &entries)) return;
  for (const DirEntry& entry : entries) {
    if (entry.kind != FileKind::kFile || !entry.name.starts_with(prefix)) continue;
    const std::string path = JoinPath(dir, entry.name);
    std::string text;
    try {
      text = env->ReadFile(path);
    } catch (const Error&) {
      continue;
    }
    if (text.compare(0, mark.size(), mark) == 0) env->RemoveLeftoverTemp(path);
  }
}

// Whose the file at `path` is: 'm' missing, 'o' Dornis's with `mark`
// (*text its content), 'f' somebody else's. Throws IOError.
char PoolFileState(Env* env, const std::string& path, const std::string& mark,
                   std::string* text) {
  switch (env->KindOf(path)) {
    case FileKind::kMissing:
      return 'm';
    case FileKind::kFile:
      *text = env->ReadFile(path);
      return text->compare(0, mark.size(), mark) == 0 ? 'o' : 'f';
    default:
      return 'f';
  }
}

// The comment the record's user carries: Dornis's for the domain, then the
// record's mark (a record written before marks has none).
std::string MarkedComment(const std::string& ascii, const TSiteRecord& record) {
  return SiteUserComment(ascii) + (record.site_user_mark.empty() ? "" : " " + record.site_user_mark);
}

// True when the user `name`, whose comment is `comment`, is provably the one
// the record's run made: the record names it, and either says it is done or
// holds the mark its comment ends in. (Another installation, or somebody by
// hand, could make a user of the name after the record said "started"; it
// cannot know the mark.)
bool ProvenOurs(const std::string& name, const std::string& comment, const std::string& ascii,
                const TSiteRecord& record) {
  if (record.site_user == RecordStep::kNone || record.site_user_name != name) return false;
  if (record.site_user != RecordStep::kDone && record.site_user_mark.empty()) return false;
  return comment == MarkedComment(ascii, record);
}

// 16 hexadecimal digits from the system's random source. Throws Error.
std::string NewMark(Env* env) {
  unsigned char bytes[8];
  env->RandomBytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string mark;
  for (unsigned char b : bytes) {
    mark += kHex[b >> 4];
    mark += kHex[b & 0xF];
  }
  return mark;
}

// The names the domain's user may have, in the order they are tried: the
// one its record holds, then the prefix's names with their numbers.
bool UserNameCandidates(const PoolPlace& place, const TRunContext& context,
                        const TSiteRecord& made, std::vector<std::string>* candidates,
                        std::string* error) {
  if (made.site_user != RecordStep::kNone && !made.site_user_name.empty()) {
    candidates->push_back(made.site_user_name);
  }
  for (int i = 0; i < kUserNameAttempts; ++i) {
    std::string name = SiteUserName(context.nginx.user_prefix, place.ascii, i);
    if (name.empty()) {
      *error =
          Compose(context.code_page, kReasonNoUserName, {context.nginx.user_prefix, place.ascii});
      return false;
    }
    if (std::find(candidates->begin(), candidates->end(), name) == candidates->end()) {
      candidates->push_back(name);
    }
  }
  return true;
}

// Finds or makes the domain's user; its name in *user.
bool MakeSiteUser(const PoolPlace& place, const TRunContext& context, SiteRecordHold* hold,
                  FailureLog* log, std::string* user, std::string* error) {
  std::vector<std::string> candidates;
  if (!UserNameCandidates(place, context, hold->record(), &candidates, error)) return false;
  std::string taken;
  for (const std::string& name : candidates) {
    Account account;
    if (!LookUp("passwd", name, &account, error)) return false;
    const TSiteRecord& now = hold->record();
    const bool recorded = now.site_user != RecordStep::kNone && now.site_user_name == name;
    if (account.exists) {
      if (ProvenOurs(name, account.comment, place.ascii, now)) {
        if (now.site_user != RecordStep::kDone) {
          hold->Set(&TSiteRecord::site_user, RecordStep::kDone);
        }
        *user = name;
        return true;
      }
      if (recorded) {
        // The record's claim goes: the user is left to whoever made it.
        log->Detail(Compose(context.code_page, kReasonUserNotProvenOurs,
                            {place.utf8, name, account.comment}));
        TSiteRecord next = now;
        next.site_user = RecordStep::kNone;
        next.site_user_name.clear();
        next.site_user_mark.clear();
        next.site_user_ids.clear();
        hold->Save(next);
      }
      taken += (taken.empty() ? "" : ", ") + name;
      continue;  // somebody else's: never taken over
    }
    Account group;
    if (!LookUp("group", name, &group, error)) return false;
    if (group.exists) {
      taken +=
          (taken.empty() ? "" : ", ") + Compose(context.code_page, kReasonUserNameIsGroup, {name});
      continue;
    }
    TSiteRecord next = hold->record();
    next.site_user = RecordStep::kStarted;
    next.site_user_name = name;
    next.site_user_mark = NewMark(context.env);
    hold->Save(next);
    // (An ordinary user: the system range holds fewer than a thousand.)
    CommandResult r = RunCommand({"useradd", "--no-create-home", "--home-dir",
                                  "/nonexistent", "--shell", "/usr/sbin/nologin",
                                  "--user-group", "--comment",
                                  MarkedComment(place.ascii, next), name},
                                 kCommandTimeout);
    if (!r.ok()) {
      // 9: the name was taken meanwhile (by another process).
      if (r.started && !r.timed_out && r.signal == 0 && r.exit_code == 9) {
        taken += (taken.empty() ? "" : ", ") + name;
        continue;
      }
      *error = "useradd " + name + ": " + r.Describe();
      return false;
    }
    hold->Set(&TSiteRecord::site_user, RecordStep::kDone);
    *user = name;
    return true;
  }
  *error = Compose(context.code_page, kReasonUserNamesTaken, {taken});
  return false;
}

}  // namespace

std::string SiteUserName(const std::string& prefix, const std::string& ascii_host,
                         int attempt) {
  if (prefix.empty() || !((prefix.front() >= 'a' && prefix.front() <= 'z') ||
                          prefix.front() == '_')) {
    return "";
  }
  for (char c : prefix) {
    if (!IsNameChar(c)) return "";
  }
  std::string body;
  for (char c : ascii_host) {
    if (c == '.') {
      body += '_';
    } else if (IsNameChar(c)) {
      body += c;
    } else {
      return "";
    }
  }
  const std::string suffix = attempt > 0 ? "-" + std::to_string(attempt + 1) : "";
  if (prefix.size() + body.size() + suffix.size() <= kMaxUserNameBytes) {
    return prefix + body + suffix;
  }
  const std::string hash = "-" + Hex32(ascii_host);
  const size_t fixed = prefix.size() + hash.size() + suffix.size();
  if (fixed + 1 > kMaxUserNameBytes) return "";
  return prefix + body.substr(0, kMaxUserNameBytes - fixed) + hash + suffix;
}

std::string SiteUserComment(const std::string& ascii_host) {
  return "Dornis site " + ascii_host;
}

bool IsPrivateSiteFile(const std::string& relative, const std::string& config_relative) {
  if (relative == config_relative) return true;
  if (relative.size() >= 4) {
    std::string tail = relative.substr(relative.size() - 4);
    for (char& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (tail == ".php") return true;
  }
  size_t start = 0;
  while (start < relative.size()) {
    if (relative[start] == '.') return true;
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

std::string PoolFileText(const std::string& mark, const std::string& pool_name,
                         const std::string& user, const std::string& socket,
                         const std::string& web_group) {
  return mark +
         "; The site's PHP runs as its own user; written by Dornis, removed with the site.\n"
         "[" + pool_name + "]\n"
         "user = " + user + "\n"
         "group = " + user + "\n"
         "listen = " + socket + "\n"
         "listen.owner = " + user + "\n"
         "listen.group = " + web_group + "\n"
         "listen.mode = 0660\n"
         "pm = ondemand\n"
         "pm.max_children = 5\n"
         "pm.process_idle_timeout = 10s\n"
         "chdir = /\n";
}

bool GiveSitePool(const TSiteJob& job, const TDomainNames& names, const TRunContext& context,
                  FailureLog* log, SiteRecordHold* hold) {
  const NginxSettings& s = context.nginx;
  if (!s.pooling()) return true;
  auto fail = [&](const std::string& reason) {
    log->Add(names.Domain, kMsgSiteCreateFailed, {},
             Compose(context.code_page, kReasonSitePool, {reason}));
    return false;
  };
  PoolPlace place;
  std::string error;
  if (!PlacePool(names, context, &place, &error)) return fail(error);
  if (!IsGroupName(s.web_group)) {
    return fail(Compose(context.code_page, kReasonNotGroupName, {s.web_group}));
  }
  if (!context.env->DirExists(s.pools)) {
    return fail(Compose(context.code_page, kReasonNoPoolsDir, {s.pools}));
  }
  // (PHP-FPM would not start a pool whose socket it cannot make.)
  if (!context.env->DirExists(s.sockets)) {
    return fail(Compose(context.code_page, kReasonNoSocketsDir, {s.sockets}));
  }

  try {
    // A pool file of this installation that the record does not name is
    // another site's of the same host (another spelling of the domain):
    // never taken over. (The host's lock keeps every other run of this
    // installation off it meanwhile.)
    if (hold->record().pool == RecordStep::kNone) {
      std::unique_ptr<FileLock> lock = LockJournal(context);
      std::string old;
      if (PoolFileState(context.env, place.file, place.mark, &old) == 'o') {
        return fail(
            Compose(context.code_page, kReasonPoolFileOtherSite, {place.file, place.ascii}));
      }
    }

    // 1. The site's user.
    std::string user;
    if (!MakeSiteUser(place, context, hold, log, &user, &error)) return fail(error);

    // 2. Its files: the site directory and nothing outside it.
    const std::string template_prefix = WithTrailingSeparator(job.TemplateDir);
    const std::string config_relative =
        job.ConfigFile.compare(0, template_prefix.size(), template_prefix) == 0
            ? job.ConfigFile.substr(template_prefix.size())
            : std::string();
    const std::string site_dir = names.SiteDir.substr(0, names.SiteDir.size() - 1);
    if (!context.env->GiveTree(
            site_dir, user, s.web_group, kSiteModes,
            [&](const std::string& relative) {
              return IsPrivateSiteFile(relative, config_relative);
            },
            &error)) {
      return fail(error);
    }

    // 3. Its pool, on its own socket.
    const std::string text =
        PoolFileText(place.mark, place.pool_name, user, place.socket, s.web_group);
    if (hold->record().pool != RecordStep::kDone) {
      hold->Set(&TSiteRecord::pool, RecordStep::kStarted);
    }
    {
      std::unique_ptr<FileLock> lock = LockJournal(context);
      RemoveLeftoverTemps(context.env, place.file, place.mark);
      std::string old;
      switch (PoolFileState(context.env, place.file, place.mark, &old)) {
        case 'f':
          return fail(
              Compose(context.code_page, kReasonPoolFileNotOurs, {place.file, place.ascii}));
        case 'o':
          if (old == text) break;
          [[fallthrough]];
        default:
          // Noted before it is written: a run killed in between has the
          // next one reload all the same.
          Note(context, 'P', names.Domain);
          context.env->ReplaceFile(place.file, text);
      }
    }
    if (hold->record().pool != RecordStep::kDone) {
      hold->Set(&TSiteRecord::pool, RecordStep::kDone);
    }
  } catch (const Error& e) {
    return fail(e.what());
  }
  return true;
}

bool PreviewSitePool(const TDomainNames& names, const TRunContext& context,
                     const SiteRecordHold& hold, FailureLog* log, std::string* user,
                     std::string* pool) {
  if (!context.nginx.pooling()) return true;
  auto fail = [&](const std::string& reason) {
    log->Append(names.Domain, kMsgSiteCreateFailed, {},
                Compose(context.code_page, kReasonSitePool, {reason}));
    return false;
  };
  const auto note = [&](const char* text) { return context.code_page.FromUtf8(text); };
  PoolPlace place;
  std::string error;
  if (!PlacePool(names, context, &place, &error)) return fail(error);
  try {
    const TSiteRecord& made = hold.record();
    std::string old;
    // (As the run: another spelling's pool file is never taken over.)
    if (made.pool == RecordStep::kNone &&
        PoolFileState(context.env, place.file, place.mark, &old) == 'o') {
      return fail(
          Compose(context.code_page, kReasonPoolFileOtherSite, {place.file, place.ascii}));
    }
    std::vector<std::string> candidates;
    if (!UserNameCandidates(place, context, made, &candidates, &error)) return fail(error);
    std::string taken;
    for (const std::string& name : candidates) {
      Account account, group;
      if (!LookUp("passwd", name, &account, &error)) return fail(error);
      if (account.exists && ProvenOurs(name, account.comment, place.ascii, made)) {
        *user = name + note(kNotePreviewUserEarlier);
        break;
      }
      if (!account.exists && !LookUp("group", name, &group, &error)) return fail(error);
      if (!account.exists && !group.exists) {
        *user = name + note(kNotePreviewNew);
        break;
      }
      taken += (taken.empty() ? "" : ", ") + name;
    }
    if (user->empty()) return fail(Compose(context.code_page, kReasonUserNamesTaken, {taken}));
    switch (PoolFileState(context.env, place.file, place.mark, &old)) {
      case 'f':
        return fail(
            Compose(context.code_page, kReasonPoolFileNotOurs, {place.file, place.ascii}));
      case 'o':
        *pool = place.file + " -> " + place.socket + note(kNotePreviewPoolEarlier);
        break;
      default:
        *pool = place.file + " -> " + place.socket + note(kNotePreviewNew);
    }
  } catch (const Error& e) {
    return fail(e.what());
  }
  return true;
}

bool RemoveSitePool(const TDomainNames& names, const TRunContext& context, FailureLog* log,
                    SiteRecordHold* hold, std::string* report) {
  if (hold->record().pool == RecordStep::kNone) return true;
  if (!context.nginx.pooling()) {
    log->Add(names.Domain, kMsgLeftAlone, {}, Compose(context.code_page, kReasonPoolKeptNoPools));
    return true;
  }
  PoolPlace place;
  std::string error;
  try {
    if (!PlacePool(names, context, &place, &error)) {
      log->Add(names.Domain, kMsgRemoveFailed, {},
               Compose(context.code_page, kReasonSitePool, {error}));
      return false;
    }
    {
      std::unique_ptr<FileLock> lock = LockJournal(context);
      RemoveLeftoverTemps(context.env, place.file, place.mark);
      std::string old;
      switch (PoolFileState(context.env, place.file, place.mark, &old)) {
        case 'm':
          break;
        case 'f':
          log->Add(
              names.Domain, kMsgLeftAlone, {},
              Compose(context.code_page, kReasonPoolFileNotWritten, {place.file, place.ascii}));
          break;
        default:
          Note(context, 'R', names.Domain);
          SharedFile::Default()->Remove(place.file);
          *report += names.Domain + ": " +
                     Compose(context.code_page, kReportRemovedPool, {place.pool_name}) + "\r\n";
      }
    }
    hold->Set(&TSiteRecord::pool, RecordStep::kNone);
  } catch (const Error& e) {
    log->Add(names.Domain, kMsgRemoveFailed, {},
             Compose(context.code_page, kReasonSitePool, {e.what()}));
    return false;
  }
  return true;
}

bool RemoveSiteUser(const TDomainNames& names, const TRunContext& context, FailureLog* log,
                    std::string* report) {
  std::unique_ptr<SiteRecordHold> hold =
      HoldDomain(names, context, log, kMsgRemoveFailed, kMsgRemoveFailed);
  if (!hold) return false;
  const TSiteRecord& made = hold->record();
  if (made.site_user == RecordStep::kNone) return true;
  auto fail = [&](const std::string& reason) {
    log->Add(names.Domain, kMsgRemoveFailed, {},
             Compose(context.code_page, kReasonSiteUser, {reason}));
    return false;
  };
  PoolPlace place;
  std::string error;
  try {
    if (made.pool != RecordStep::kNone)
      return fail(Compose(context.code_page, kReasonPoolStillThere));
    if (!PlacePool(names, context, &place, &error)) return fail(error);
    const std::string& name = made.site_user_name;
    Account account;
    if (!name.empty() && !LookUp("passwd", name, &account, &error)) return fail(error);
    const std::string site_dir = names.SiteDir.substr(0, names.SiteDir.size() - 1);
    // Whatever in the site directory (one the removal kept) is still the
    // user's or its group's is handed to root, without following a link.
    auto hand_back = [&](const std::string& owner, const std::string& group) {
      if (context.env->KindOf(site_dir) != FileKind::kDirectory) return true;
      for (const std::string& from : {"--from=" + owner, "--from=:" + group}) {
        const std::string to = from.find(':') == std::string::npos ? "root" : ":root";
        CommandResult r = RunCommand({"chown", "-R", "-P", "-h", from, to, "--", site_dir},
                                     kCommandTimeout);
        if (!r.ok()) {
          return fail("chown -R -P -h " + from + " " + to + " " + site_dir + ": " +
                      r.Describe());
        }
      }
      return true;
    };
    // By the ids "uid:gid" (digits, taken as numbers: no name is looked up).
    auto hand_back_ids = [&](const std::string& ids) {
      const size_t colon = ids.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == ids.size() ||
          ids.find_first_not_of("0123456789:") != std::string::npos ||
          ids.find(':', colon + 1) != std::string::npos) {
        return true;  // (not ids: nothing to go by)
      }
      return hand_back("+" + ids.substr(0, colon), "+" + ids.substr(colon + 1));
    };
    if (account.exists && !ProvenOurs(name, account.comment, place.ascii, made)) {
      log->Add(names.Domain, kMsgLeftAlone, {},
               made.site_user == RecordStep::kDone
                   ? Compose(context.code_page, kReasonUserNotOurs,
                             {name, place.ascii, account.comment})
                   : Compose(context.code_page, kReasonUserNotProvenOurs,
                             {place.utf8, name, account.comment}));
      // A removal of ours cut short after its userdel, the name taken since
      // by somebody else: what our user left goes to root all the same.
      if (!made.site_user_ids.empty() && made.site_user_ids != account.ids &&
          !hand_back_ids(made.site_user_ids)) {
        return false;
      }
    } else if (account.exists) {
      // Nothing may keep the user's ids once it is gone: the next user
      // given them would own it. The pool's socket goes first (PHP-FPM has
      // let the pool go).
      if (context.env->KindOf(place.socket) == FileKind::kOther) {
        SharedFile::Default()->Remove(place.socket);
      }
      // The ids are recorded before userdel: a removal cut short after it
      // still knows, the next time, whose files to hand to root.
      if (made.site_user_ids != account.ids) {
        TSiteRecord next = hold->record();
        next.site_user_ids = account.ids;
        hold->Save(next);
      }
      // By name before userdel; by the former ids after it, for what a
      // process of the user's made in between.
      if (!hand_back(name, name)) return false;
      // Refused while a process of the user still runs (PHP-FPM did not let
      // its pool go): the record keeps it for the next removal.
      // A reload lets the pool's processes go a moment after it returns:
      // while one runs, userdel says so (8) and is asked again.
      CommandResult r;
      for (int attempt = 0; attempt < kUserdelAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kUserdelPause);
        r = RunCommand({"userdel", name}, kCommandTimeout);
        if (r.ok() || r.exit_code != 8) break;
      }
      if (!r.ok()) return fail("userdel " + name + ": " + r.Describe());
      if (!hand_back_ids(account.ids)) return false;
      *report +=
          names.Domain + ": " + Compose(context.code_page, kReportDeletedUser, {name}) + "\r\n";
    } else if (!made.site_user_ids.empty()) {
      // A removal cut short after its userdel: what the user's processes
      // made before it went is handed to root now.
      if (!hand_back_ids(made.site_user_ids)) return false;
    }
    // The socket, when PHP-FPM left it.
    if (context.env->KindOf(place.socket) == FileKind::kOther) {
      SharedFile::Default()->Remove(place.socket);
    }
    TSiteRecord next = hold->record();
    next.site_user = RecordStep::kNone;
    next.site_user_name.clear();
    next.site_user_mark.clear();
    next.site_user_ids.clear();
    hold->Save(next);
  } catch (const Error& e) {
    return fail(e.what());
  }
  return true;
}

bool PoolsSettled(const TRunContext& context) {
  if (!context.nginx.pooling() || context.record_dir.empty()) return true;
  return context.env->KindOf(JournalPath(context)) == FileKind::kMissing;
}

void ReloadPools(const TRunContext& context, FailureLog* log) {
  if (!context.nginx.pooling() || context.record_dir.empty()) return;
  // No record directory yet (an installation's first run): nothing noted.
  if (context.env->KindOf(context.record_dir) == FileKind::kMissing) return;
  try {
    std::unique_ptr<FileLock> lock = LockJournal(context);
    FileVersion version;
    const std::string journal = JournalPath(context);
    const std::string text = SharedFile::Default()->ReadFrom(journal, 0, &version);
    if (!version.exists) return;
    // The whole configuration is checked first: a reload of one PHP-FPM
    // refuses would stop every site's PHP.
    std::string failure;
    for (const auto& [key, line] : {std::pair<const char*, const std::string&>{
                                        "check-php", context.nginx.check_php},
                                    {"reload-php", context.nginx.reload_php}}) {
      if (line.empty()) continue;  // (no check)
      std::vector<std::string> args;
      if (!SplitCommandLine(line, &args) || args.empty()) {
        failure = Compose(context.code_page, kReasonCommandUnreadable, {key, line});
        break;
      }
      CommandResult r = RunCommand(args, kCommandTimeout);
      if (!r.ok()) {
        failure = line + ": " + r.Describe();
        break;
      }
    }
    if (failure.empty()) {
      SharedFile::Default()->Remove(journal);
      return;
    }
    const std::string reason = Compose(context.code_page, kReasonPhpNotReloaded, {failure});
    std::set<std::string> told;
    for (const std::string& line : SplitLines(text)) {
      if (line.size() < 3 || line[0] != 'P' || line[1] != ' ') continue;
      const std::string domain = line.substr(2);
      if (told.insert(domain).second) log->Add(domain, kMsgSiteCreateFailed, {}, reason);
    }
    if (told.empty()) log->Detail(reason);
  } catch (const Error& e) {
    log->Detail(Compose(context.code_page, kReasonPhpPools, {e.what()}));
  }
}

}  // namespace dornis
