/*
 * Turns a domain's record into "key=value" text and back, and holds one domain while a run works
 * on it. The constructor of the hold takes the lock first and reads the record second, so what it
 * read stays current while the lock is held. Each save formats the whole record and replaces the
 * file, then updates the copy in memory. One table of step keys drives both writing and reading,
 * which keeps the two directions in agreement.
 */
#include "provisioning/site_record.h"

#include <utility>

#include "provisioning/site_job.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"

namespace dornis {

namespace {

struct StepKey {
  const char* key;
  RecordStep TSiteRecord::*step;
};

// A step of TSiteRecord without a row here would be neither written nor read back, so it would
// return as kNone on the next run.
constexpr StepKey kSteps[] = {
    {"site_dir", &TSiteRecord::site_dir},
    {"database", &TSiteRecord::database},
    {"registration", &TSiteRecord::registration},
    {"account", &TSiteRecord::account},
    {"site_user", &TSiteRecord::site_user},
    {"pool", &TSiteRecord::pool},
    {"certificate", &TSiteRecord::certificate},
};

const char* StepText(RecordStep step) {
  switch (step) {
    case RecordStep::kNone:
      return "none";
    case RecordStep::kStarted:
      return "started";
    case RecordStep::kDone:
      return "done";
  }
  return "none";
}

}  // namespace

std::string FormatSiteRecord(const TSiteRecord& record) {
  std::string text = "# What Dornis made for this domain; read by reruns and --remove.\n";
  for (const StepKey& s : kSteps) {
    text += std::string(s.key) + "=" + StepText(record.*s.step) + "\n";
  }
  text += "site_dir_path=" + record.site_dir_path + "\n";
  // Only a record that names an account says so: older versions' readers
  // see the record they know.
  if (record.account != RecordStep::kNone || !record.account_name.empty()) {
    text += "account_name=" + record.account_name + "\n";
  }
  // An optional line left out reads back as an empty string, the field's default, so nothing is
  // lost by omitting it.
  if (!record.account_proof.empty()) text += "account_proof=" + record.account_proof + "\n";
  text += "site_user_name=" + record.site_user_name + "\n";
  if (!record.site_user_mark.empty()) text += "site_user_mark=" + record.site_user_mark + "\n";
  if (record.certificate != RecordStep::kNone || !record.certificate_name.empty()) {
    text += "certificate_name=" + record.certificate_name + "\n";
  }
  if (!record.site_user_ids.empty()) text += "site_user_ids=" + record.site_user_ids + "\n";
  return text;
}

bool ParseSiteRecord(const std::string& text, TSiteRecord* record,
                     std::string* problem) {
  // Filled apart from the caller's record, which stays untouched when a later line fails.
  TSiteRecord parsed;
  for (const std::string& raw : SplitLines(text)) {
    const std::string line = TrimBlanks(raw);
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' separates, so "site_dir_path=/srv/a=b" gives the value "/srv/a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *problem = Compose(kReasonNotRecordLine, {line});
      return false;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "site_dir_path") parsed.site_dir_path = value;
    if (key == "account_name") parsed.account_name = value;
    if (key == "account_proof") parsed.account_proof = value;
    if (key == "site_user_name") parsed.site_user_name = value;
    if (key == "site_user_mark") parsed.site_user_mark = value;
    if (key == "certificate_name") parsed.certificate_name = value;
    if (key == "site_user_ids") parsed.site_user_ids = value;
    // A key that matches no field or step is ignored, while a known step with an unknown value
    // fails the parse. When a key is repeated, the last line wins.
    for (const StepKey& s : kSteps) {
      if (key != s.key) continue;
      if (value == "none") {
        parsed.*s.step = RecordStep::kNone;
      } else if (value == "started") {
        parsed.*s.step = RecordStep::kStarted;
      } else if (value == "done") {
        parsed.*s.step = RecordStep::kDone;
      } else {
        *problem = Compose(kReasonUnknownStep, {line});
        return false;
      }
    }
  }
  *record = parsed;
  return true;
}

SiteRecordHold::SiteRecordHold(const std::string& dir, const std::string& domain,
                               Env* env, std::chrono::milliseconds wait,
                               CodePage code_page)
    : env_(env) {
  // path_ stays empty here, which is what later tells Save to keep the record in memory only.
  if (dir.empty()) return;
  std::string reason;
  if (!env->CreateDirs(dir, &reason)) {
    throw Error(Compose(kReasonCannotMakeRecordDir, {dir, reason}));
  }
  const std::string base = JoinPath(dir, domain);
  try {
    lock_ = FileLock::Acquire(
        JoinPath(dir, DomainLockName(domain, code_page)) + kLockFileSuffix, wait);
  } catch (const IOError&) {
    // Passed on unchanged, so that a lock file that cannot be used is not reported as a busy
    // domain.
    throw;
  } catch (const Error& e) {
    throw DomainBusyError(e.what());
  }
  path_ = base + kRecordFileSuffix;
  std::string why;
  // A missing file is a normal first run: found_ stays false, but path_ is set, so the first Save
  // creates the file.
  switch (env->KindOf(path_, &why)) {
    case FileKind::kMissing:
      return;
    case FileKind::kFile:
      break;
    case FileKind::kUnreadable:
      throw Error(path_ + ": " + why);
    default:
      throw Error(Compose(kReasonRecordNotRegular, {path_}));
  }
  std::string problem;
  if (!ParseSiteRecord(env->ReadFile(path_), &record_, &problem)) {
    throw Error(path_ + ": " + problem);
  }
  found_ = true;
}

void SiteRecordHold::Save(const TSiteRecord& next) {
  // The file goes first: if replacing it throws, record_ and found_ still match what is on disk.
  if (!path_.empty()) env_->ReplaceFile(path_, FormatSiteRecord(next));
  record_ = next;
  found_ = !path_.empty();
}

}  // namespace dornis
