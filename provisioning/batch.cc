#include "provisioning/batch.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fileutil/copy_dir.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/config_stage.h"
#include "provisioning/database_account.h"
#include "provisioning/database_stage.h"
#include "provisioning/failure_log.h"
#include "provisioning/reasons.h"
#include "provisioning/site_pool.h"
#include "provisioning/site_record.h"
#include "provisioning/site_tls.h"
#include "provisioning/web_site.h"
#include "provisioning/web_site_apphost.h"

namespace dornis {

namespace {

// The fields' labels in the window (UTF-8), by which a job error names them.
const char kLabelSiteRoot[] = "站点根目录";
const char kLabelTemplateDir[] = "选择原始文件目录";
const char kLabelConfigFile[] = "配置文件修改";
const char kLabelDataDir[] = "DATA目录";
const char kLabelTemplateDbDir[] = "原始目录";

class JobChecker {
 public:
  JobChecker(Env* env, CodePage code_page) : env_(env), code_page_(code_page) {}

  void NotEmpty(const std::string& value, const char* label) const {
    if (value.empty()) throw Error(code_page_.FromUtf8(std::string(label) + "不能为空"));
  }

  // Ends the run with "<label>: <reason>" (`reason` in the code page).
  [[noreturn]] void Refuse(const char* label, const std::string& reason) const {
    throw Error(code_page_.FromUtf8(std::string(label) + ": ") + reason);
  }

  // The real path of `path`, which must exist as `kind` (links resolved).
  std::string RealPathOf(const std::string& path, FileKind kind,
                         const char* label) const {
    std::string real, why;
    // The reason names the part of the path the system refused.
    if (!env_->RealPath(path, &real, &why)) Refuse(label, why);
    FileKind found = env_->KindOf(real, &why);
    if (found == FileKind::kMissing) Refuse(label, IOError(2, path).what());
    if (found == FileKind::kUnreadable) Refuse(label, path + ": " + why);
    if (found != kind) Refuse(label, IOError(3, path).what());
    return real;
  }

 private:
  Env* env_;
  CodePage code_page_;
};

}  // namespace

bool CheckDomain(const TSiteJob& job, const std::string& line,
                 const TDomainNames& names, const TRunContext& context,
                 FailureLog* log) {
  // A domain that is not a host name would put the site outside its root,
  // break the statements made from it or bind every host: nothing is made.
  std::string problem = DomainProblem(names.Domain, context.code_page);
  if (!problem.empty()) {
    log->Add(names.Domain.empty() ? line : names.Domain, kMsgInvalidDomain, {},
             line + ": " + problem);
    return false;
  }

  // A registered site is a finished, live one (registration is the last
  // stage): nothing of it is touched. When the web server cannot say, a
  // site directory in place may be live, so it is not touched either; a
  // new one is made, and registering it fails with its line.
  const std::string site_dir = names.SiteDir.substr(0, names.SiteDir.size() - 1);
  std::string reason;
  SiteLookup lookup = FindWebSite(names.Domain, context.automation, &reason);
  // A site registered before domains had one spelling carries the line's
  // own: it is the domain's live site all the same.
  const std::string own = line.starts_with("www.") ? line.substr(4) : line;
  if (lookup == SiteLookup::kAbsent && own != names.Domain) {
    lookup = FindWebSite(own, context.automation, &reason);
  }
  // Nor is a site registered for another spelling of its host (its A-label
  // form, its characters): they name one host.
  for (const std::string& other : OtherSpellings(names.Domain, context.code_page)) {
    if (lookup != SiteLookup::kAbsent) break;
    lookup = FindWebSite(other, context.automation, &reason);
  }
  switch (lookup) {
    case SiteLookup::kAbsent:
      break;
    case SiteLookup::kRegistered:
      log->Add(names.Domain, kMsgSiteExists, {}, reason);
      return false;
    case SiteLookup::kFailed:
      if (context.env->KindOf(site_dir) != FileKind::kMissing) {
        log->Add(names.Domain, kMsgSiteCreateFailed, {}, reason);
        return false;
      }
      break;
  }

  // A site directory inside the template would copy the template into
  // itself and have the later stages rewrite the template; one that is a
  // link (or not a directory) would have them write elsewhere.
  if (IsSameOrInside(names.SiteDir, job.TemplateDir, context.env)) {
    log->Add(names.Domain, kMsgSiteCopyFailed, {},
             Compose(context.code_page, kReasonInsideTemplate, {site_dir, job.TemplateDir}));
    return false;
  }
  std::string why;
  FileKind kind = context.env->KindOf(site_dir, &why);
  if (kind != FileKind::kDirectory && kind != FileKind::kMissing) {
    log->Add(names.Domain, kMsgSiteCopyFailed, {},
             kind == FileKind::kUnreadable ? site_dir + ": " + why
             : kind == FileKind::kSymlink  ? Compose(context.code_page, kReasonIsLink, {site_dir})
                                           : Compose(context.code_page, kReasonNotDirectory, {site_dir}));
    return false;
  }
  return true;
}

bool CheckSiteNotAnothers(const TSiteJob& job, const TDomainNames& names,
                          const TRunContext& context, const SiteRecordHold& hold,
                          FailureLog* log) {
  // A domain this installation has worked on and still holds something of.
  // A record that names nothing (what a removal, or a copy that made no
  // directory, leaves) claims no site directory either.
  if (hold.found() && !hold.record().empty()) return true;
  const std::string prefix = WithTrailingSeparator(job.TemplateDir, context.code_page);
  if (job.ConfigFile.compare(0, prefix.size(), prefix) != 0) return true;
  const std::string config = names.SiteDir + job.ConfigFile.substr(prefix.size());
  // Anything but the template's own text in a plain file is somebody's:
  // a link, a directory, a file that cannot be looked at (the rewrite never
  // writes such a one, so no site of Dornis's has it).
  std::string why;
  switch (context.env->KindOf(config, &why)) {
    case FileKind::kMissing:
      return true;
    case FileKind::kFile:
      try {
        if (context.env->ReadFile(config) == context.env->ReadFile(job.ConfigFile)) return true;
        why = Compose(context.code_page, kReasonAnothersSite, {config});
      } catch (const Error& e) {
        why = e.what();
      }
      break;
    case FileKind::kUnreadable:
      why = config + ": " + why;
      break;
    default:
      why = Compose(context.code_page, kReasonAnothersSite, {config});
      break;
  }
  log->Add(names.Domain, kMsgSiteCopyFailed, {}, why);
  return false;
}

std::unique_ptr<SiteRecordHold> HoldDomain(const TDomainNames& names,
                                           const TRunContext& context, FailureLog* log,
                                           const char* busy_message,
                                           const char* record_message) {
  try {
    return std::make_unique<SiteRecordHold>(context.record_dir, names.Domain, context.env,
                                            context.domain_lock_wait, context.code_page);
  } catch (const DomainBusyError& e) {
    log->Add(names.Domain, busy_message, {}, e.what());
  } catch (const Error& e) {
    log->Add(names.Domain, record_message, {},
             Compose(context.code_page, kReasonCannotHoldRecord, {e.what()}));
  }
  return nullptr;
}

namespace {

// The stages of one domain, in their order. Each failure adds its line and
// the next stage runs all the same, except where going on would write
// outside the site or into a live one. The web site is registered only
// when every stage before it succeeded: a registered site is a finished
// one, which a rerun leaves alone, so an unfinished one stays unregistered
// for the rerun to complete. True when the site was registered.
bool ProvisionDomain(const TSiteJob& job, const std::string& line,
                     const TDomainNames& names, const TRunContext& context,
                     FailureLog* log) {
  // A line that is not a domain names no record: CheckDomain logs it.
  if (!DomainProblem(names.Domain, context.code_page).empty()) {
    CheckDomain(job, line, names, context, log);
    return false;
  }
  // From the checks to the registration no other run works on the domain.
  std::unique_ptr<SiteRecordHold> hold = HoldDomain(names, context, log);
  if (!hold) return false;
  if (!CheckDomain(job, line, names, context, log)) return false;
  if (!CheckSiteNotAnothers(job, names, context, *hold, log)) return false;
  std::string reason;
  std::vector<std::string> unfinished;  // the stages that failed
  // A step is recorded before it is made; a record that cannot be written
  // stops the domain with that stage's line, as nothing may be made that
  // the record does not name.
  auto record = [&](const TSiteRecord& next, const char* message) {
    try {
      hold->Save(next);
      return true;
    } catch (const Error& e) {
      log->Add(names.Domain, message, {},
               Compose(context.code_page, kReasonCannotWriteRecord, {e.what()}));
      return false;
    }
  };

  // Stage 1: the site program. Top-level files already in the site are
  // kept. A site directory that is missing is Dornis's from here on; one
  // that was there before and is not in the record stays somebody else's.
  const std::string site_dir = names.SiteDir.substr(0, names.SiteDir.size() - 1);
  TSiteRecord next = hold->record();
  if (context.env->KindOf(site_dir) == FileKind::kMissing) {
    next.site_dir = RecordStep::kStarted;
    next.site_dir_path = names.SiteDir;
    if (!record(next, kMsgSiteCopyFailed)) return false;
  }
  if (!CopyDir(job.TemplateDir + kPathSeparator, names.SiteDir,
               /*fail_if_exists=*/true, context.env,
               [&context] { context.host->KeepAlive(); }, &reason)) {
    log->Add(names.Domain, kMsgSiteCopyFailed, {}, reason);
    unfinished.push_back(kStageSiteCopy);
    // A copy that made no directory leaves none to claim: one made there
    // later by somebody else is theirs, never completed or removed as
    // Dornis's.
    if (hold->record().site_dir == RecordStep::kStarted &&
        hold->record().site_dir_path == names.SiteDir &&
        context.env->KindOf(site_dir) == FileKind::kMissing) {
      next = hold->record();
      next.site_dir = RecordStep::kNone;
      next.site_dir_path.clear();
      if (!record(next, kMsgSiteCopyFailed)) return false;
    }
  } else if (hold->record().site_dir == RecordStep::kStarted &&
             hold->record().site_dir_path == names.SiteDir) {
    next = hold->record();
    next.site_dir = RecordStep::kDone;
    if (!record(next, kMsgSiteCopyFailed)) return false;
  }

  // Stage 2: the site's own database, cloned from the template, and the
  // operator's statements run against it; with accounts on, the site's own
  // account, whose password only the configuration file will hold.
  TSiteAccount account;
  if (job.CopyDatabase &&
      !RunDatabaseStage(job, names, context, log, hold.get(), &account)) {
    unfinished.push_back(kStageDatabaseClone);
  }

  // Stage 3: the site's configuration file names its database and domain
  // (and its account, when one was made).
  if (!RewriteSiteConfig(job, names, context, log,
                         account.password.empty() ? nullptr : &account)) {
    unfinished.push_back(kStageConfigFile);
  }

  if (!unfinished.empty()) {
    std::string stages;
    for (const std::string& stage : unfinished) {
      stages += (stages.empty() ? "" : kStageSeparator) + stage;
    }
    log->Detail(Compose(context.code_page, kReasonNotRegistered,
                        {names.Domain, context.code_page.FromUtf8(stages)}));
    return false;
  }

  // With pools on: the site's user, its files' owners and its PHP pool.
  if (!GiveSitePool(job, names, context, log, hold.get())) return false;

  // Stage 4: the web site, bound to the domain and served from SiteDir.
  next = hold->record();
  next.registration = RecordStep::kStarted;
  // A certificate an earlier site of the domain had stays Dornis's (a
  // removal that could not delete it keeps its name), but the new site
  // has no HTTPS yet: the run gives it.
  if (next.certificate == RecordStep::kDone) next.certificate = RecordStep::kStarted;
  if (!record(next, kMsgSiteCreateFailed)) return false;
  reason.clear();
  std::string https_note;
  const bool created = CreateWebSite(names.Domain, names.SiteDir, context.automation,
                                     context.code_page, &reason, context.tls, &https_note);
  if (!https_note.empty()) log->DetailOnce(https_note);
  if (!created) {
    log->Add(names.Domain, kMsgSiteCreateFailed, {}, reason);
    return false;
  }
  // The site is registered and finished; a record left at "started" still
  // names it as Dornis's, so a failure here is only told.
  next.registration = RecordStep::kDone;
  try {
    hold->Save(next);
  } catch (const Error& e) {
    log->Detail(Compose(context.code_page, kReasonRecordStillStarted, {names.Domain, e.what()}));
  }
  return true;
}

}  // namespace

TSiteJob PrepareJob(const TSiteJob& input, Env* env, CodePage code_page) {
  const JobChecker check(env, code_page);
  check.NotEmpty(input.SiteRoot, kLabelSiteRoot);
  check.NotEmpty(input.TemplateDir, kLabelTemplateDir);
  check.NotEmpty(input.ConfigFile, kLabelConfigFile);
  if (input.CopyDatabase) {
    check.NotEmpty(input.DataDir, kLabelDataDir);
    check.NotEmpty(input.TemplateDbDir, kLabelTemplateDbDir);
  }
  // A site account is useless unless its name and password reach the
  // site's file: the section's texts must be there before anything is made.
  if (input.CopyDatabase && input.Accounts.enabled) {
    check.NotEmpty(input.Accounts.UserText, "[database] user-text ");
    check.NotEmpty(input.Accounts.PasswordBefore, "[database] password-before ");
    check.NotEmpty(input.Accounts.PasswordAfter, "[database] password-after ");
  }

  TSiteJob job = input;
  for (std::string* path : {&job.SiteRoot, &job.TemplateDir, &job.ConfigFile,
                            &job.DataDir, &job.TemplateDbDir}) {
    *path = AbsolutePath(*path, env);
  }

  // The configuration file is found in each copy where it is in the
  // template, so it must be a file of the template itself: one outside it
  // (or reached through a link out of it) would be rewritten for every
  // domain.
  const std::string real_template =
      check.RealPathOf(job.TemplateDir, FileKind::kDirectory, kLabelTemplateDir);
  const std::string real_config =
      check.RealPathOf(job.ConfigFile, FileKind::kFile, kLabelConfigFile);
  const std::string prefix = WithTrailingSeparator(real_template, code_page);
  if (!PathIsSameOrInside(real_config, real_template, code_page) ||
      real_config.size() <= prefix.size()) {
    check.Refuse(kLabelConfigFile,
                 job.ConfigFile + code_page.FromUtf8(" 不在原始文件目录 ") +
                     job.TemplateDir + code_page.FromUtf8(" 之内"));
  }
  job.ConfigFile =
      JoinPath(job.TemplateDir, real_config.substr(prefix.size()), code_page);
  // A template database that is not there ends the run before anything is
  // made (the clone itself gives it as its reason, should it go meanwhile).
  // One the system will not let Dornis look at is not a missing one.
  if (job.CopyDatabase) {
    std::string real, why;
    if (!env->RealPath(job.TemplateDbDir, &real, &why)) check.Refuse(kLabelTemplateDbDir, why);
    switch (env->KindOf(real, &why)) {
      case FileKind::kDirectory:
        break;
      case FileKind::kMissing:
        throw IOError(2, job.TemplateDbDir);
      case FileKind::kUnreadable:
        check.Refuse(kLabelTemplateDbDir, job.TemplateDbDir + ": " + why);
      default:
        throw IOError(3, job.TemplateDbDir);
    }
  }
  return job;
}

std::vector<std::string> DomainLines(const std::string& domains) {
  // A blank line names nothing and is skipped.
  std::vector<std::string> lines = SplitLines(domains);
  for (std::string& line : lines) line = TrimBlanks(line);
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return lines;
}

namespace {

// A site the web server refused was taken back: its record no longer says
// Dornis registered it, so a removal does not look for it and the record
// tells what there is. A domain another run holds meanwhile keeps its
// record; that run writes its own.
void ForgetRegistration(const std::string& domain, const TRunContext& context) {
  if (context.record_dir.empty()) return;
  // The site's comment names the record's file: one edited by hand into
  // something that is not a domain must not name a file elsewhere.
  if (!DomainProblem(domain, context.code_page).empty()) return;
  try {
    SiteRecordHold hold(context.record_dir, domain, context.env, context.domain_lock_wait,
                        context.code_page);
    if (hold.record().registration != RecordStep::kNone) {
      hold.Set(&TSiteRecord::registration, RecordStep::kNone);
    }
  } catch (const Error& e) {
    context.host->LogDetail(
        Compose(context.code_page, kReasonRecordNamesRefused, {domain, e.what()}));
  }
}

}  // namespace

std::vector<std::string> PublishPending(const TRunContext& context, FailureLog* log) {
  std::vector<std::string> taken_back;
  std::vector<RefusedSite> refused;
  std::string error;
  // The sites' pools first, so nginx passes PHP to pools that run.
  ReloadPools(context, log);
  if (!PublishPendingSites(context.automation, &refused, &error)) {
    context.host->LogDetail(error);
  }
  for (const RefusedSite& site : refused) {
    if (site.domain.empty()) {
      context.host->LogDetail(Compose(context.code_page, kReasonNginxNotReloaded, {site.reason}));
    } else if (site.https_only) {
      // Served over HTTP as before; the record keeps its HTTPS started,
      // so the next run tries again.
      log->Add(site.domain, kMsgHttpsFailed, {}, site.reason);
      taken_back.push_back(site.domain);
    } else {
      log->Add(site.domain, kMsgSiteCreateFailed, {}, site.reason);
      ForgetRegistration(site.domain, context);
      taken_back.push_back(site.domain);
    }
  }
  return taken_back;
}

void CheckHttpsSettings(const TRunContext& context) {
  const std::string problem = HttpsSettingsProblem(context.tls, context.code_page);
  if (!problem.empty()) throw Error(problem);
}

std::string RunBatch(const TSiteJob& input, const TRunContext& context) {
  const TSiteJob job = PrepareJob(input, context.env, context.code_page);
  CheckHttpsSettings(context);
  FailureLog log(context.code_page, context.host);
  const std::vector<TListedDomain> lines = ListDomains(job.Domains, context.code_page);
  size_t started = 0;
  std::set<std::string> done;  // the domains EndDomain counted as done
  std::vector<TDomainNames> provisioned;  // each domain of the list once
  std::set<std::string> registered;       // the sites this run registered
  bool stopped = false;                   // the operator asked to stop
  try {
    // What a run that ended early left is put right first.
    PublishPending(context, &log);
    while (started < lines.size()) {
      const size_t i = started++;
      // A domain the list names again is taken in its first line's spelling.
      const bool repeat = lines[i].repeat_of != TListedDomain::kFirst;
      const std::string& line = lines[repeat ? lines[i].repeat_of : i].line;
      TDomainNames names = DeriveNames(job, line, context.code_page);
      context.host->BeginDomain(i, lines.size(), names.Domain);
      const size_t log_size = log.text().size();
      if (!repeat) {
        if (ProvisionDomain(job, line, names, context, &log)) registered.insert(names.Domain);
        provisioned.push_back(names);
      } else if (CheckDomain(job, line, names, context, &log)) {
        // Never provisioned twice: its first line's failures stand for it.
        log.Detail(RepeatNote(lines[i], lines[lines[i].repeat_of], context.code_page));
      }
      const bool failed = log.text().size() != log_size;
      context.host->EndDomain(failed);
      if (!failed && !repeat) done.insert(names.Domain);
      context.host->ProcessMessages();
      if (context.host->StopRequested()) {
        stopped = true;
        break;
      }
    }
    for (const std::string& domain : PublishPending(context, &log)) {
      if (done.erase(domain) != 0) context.host->DomainFailedLater();
    }
    // Served over HTTP now: HTTPS for the sites that do not have it yet
    // (a run the operator stopped leaves it to the next).
    if (!stopped) {
      for (const std::string& domain : SecureSites(provisioned, registered, context, &log)) {
        if (done.erase(domain) != 0) context.host->DomainFailedLater();
      }
    }
  } catch (...) {
    // The error is shown by the caller; the lines so far are not lost.
    try {
      PublishPending(context, &log);
    } catch (...) {
    }
    if (!log.text().empty()) context.host->ShowMessage(log.text());
    throw;
  }

  std::string message = log.text();
  if (started < lines.size()) {
    message += context.code_page.FromUtf8(kMsgStoppedPrefix) +
               std::to_string(lines.size() - started) +
               context.code_page.FromUtf8(kMsgNotStarted) + "\r\n";
  }
  context.host->ShowMessage(message.empty()
                                ? context.code_page.FromUtf8(kMsgFinished)
                                : message);
  return log.text();
}

}  // namespace dornis
