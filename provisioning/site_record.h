// What Dornis made for a domain, and the lock that keeps two runs off one
// domain. Both are files of their own in the record directory
// (TRunContext::record_dir): "<domain>.record" and "<host>.lock", the lock
// named by the domain's ASCII form, which its two spellings
// ("bücher.test", "xn--bcher-kva.test") share.
//
// A step is recorded as started before Dornis makes anything of it and as
// done once it is whole, each time by writing the whole record anew beside
// it and giving it the record's name, so a process killed at any moment
// leaves the old record or the new one. A step started and never done is
// Dornis's all the same: the run that made it was cut short; except a
// database account or a system user, which somebody else may make under
// the recorded name after "started": an account is Dornis's only when done
// (recorded the moment its CREATE USER succeeds) or when the server keeps
// for it the password hash that the record's account_proof was made from, a
// user only when done or when its comment ends in the record's
// site_user_mark. What the
// record does not name (a directory or database of the domain's names that
// was there before) is somebody else's, and neither a rerun nor a removal
// touches it.
#ifndef DORNIS_PROVISIONING_SITE_RECORD_H_
#define DORNIS_PROVISIONING_SITE_RECORD_H_

#include <chrono>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/file_lock.h"

namespace dornis {

// The record's files' endings, after the domain.
inline constexpr char kRecordFileSuffix[] = ".record";
inline constexpr char kLockFileSuffix[] = ".lock";

// Another process held the domain's lock for the whole wait.
class DomainBusyError : public Error {
 public:
  using Error::Error;
};

enum class RecordStep {
  kNone,     // Dornis has not made it
  kStarted,  // Dornis was making it; the run ended before it was whole
  kDone,     // Dornis made it, whole
};

struct TSiteRecord {
  RecordStep site_dir = RecordStep::kNone;      // the site directory,
  std::string site_dir_path;                    // this one (SiteDir)
  RecordStep database = RecordStep::kNone;      // the database DbName
  RecordStep registration = RecordStep::kNone;  // the web site
  RecordStep account = RecordStep::kNone;       // the site's MySQL account,
  std::string account_name;                     // this one, from localhost
  // While the account is started: "<salt>:<SHA-1 of salt and the hash the
  // CREATE USER gave the server>", so that an account the killed run made
  // is told from one somebody made under the name since (who cannot know
  // the hash of a password nobody kept).
  std::string account_proof;
  RecordStep site_user = RecordStep::kNone;     // the site's system user,
  std::string site_user_name;                   // this one,
  std::string site_user_mark;                   // its comment ending in this
  std::string site_user_ids;                    // "uid:gid", while a removal deletes it
  RecordStep pool = RecordStep::kNone;          // the site's PHP-FPM pool file
  // The site's HTTPS: started before its certificate is asked for, done
  // once nginx serves it; the certificate the ACME client keeps for it
  // under this name (empty: the operator's own certificate, nothing to
  // delete).
  RecordStep certificate = RecordStep::kNone;
  std::string certificate_name;

  bool empty() const {
    return site_dir == RecordStep::kNone && database == RecordStep::kNone &&
           registration == RecordStep::kNone && account == RecordStep::kNone &&
           site_user == RecordStep::kNone && pool == RecordStep::kNone &&
           certificate == RecordStep::kNone;
  }
};

// The record's text and back. ParseSiteRecord is false, with *problem, for
// a text that is not a record (an unknown step, a line without '=').
std::string FormatSiteRecord(const TSiteRecord& record);
bool ParseSiteRecord(const std::string& text, TSiteRecord* record,
                     std::string* problem);

// One domain held: its lock taken and its record read, for as long as the
// object lives. With an empty record directory there is neither lock nor
// record file: the record starts empty and is kept in memory only.
class SiteRecordHold {
 public:
  // Makes the record directory when missing, takes the domain's lock
  // (waiting at most `wait` for another holder; `domain` is text of
  // `code_page`) and reads its record.
  // Throws DomainBusyError naming the lock file when another process still
  // holds it after the wait, and Error or IOError (with its file) when the
  // directory cannot be made or the record cannot be read.
  SiteRecordHold(const std::string& dir, const std::string& domain, Env* env,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                 CodePage code_page = CodePage::System());

  // True when a record file was there.
  bool found() const { return found_; }
  const TSiteRecord& record() const { return record_; }
  const std::string& path() const { return path_; }

  // Writes `next` as the record at once, whole. Throws IOError (with the
  // record's file); the record and its file are then as before.
  void Save(const TSiteRecord& next);
  // Save with one step set.
  void Set(RecordStep TSiteRecord::*step, RecordStep value) {
    TSiteRecord next = record_;
    next.*step = value;
    Save(next);
  }

 private:
  Env* env_;
  std::string path_;  // empty: the record is kept in memory only
  std::unique_ptr<FileLock> lock_;
  TSiteRecord record_;
  bool found_ = false;
};

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_SITE_RECORD_H_
