#include "provisioning/removal.h"

#include <memory>
#include <vector>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/database_account.h"
#include "provisioning/database_clone.h"
#include "provisioning/failure_log.h"
#include "provisioning/reasons.h"
#include "provisioning/web_site_apphost.h"
#include "provisioning/site_pool.h"
#include "provisioning/site_tls.h"
#include "provisioning/site_record.h"
#include "provisioning/web_site.h"

namespace dornis {

namespace {

Variant Text(std::string text) { return Variant::Text(std::move(text)); }

// The registered site whose comment is the domain.
struct TFoundSite {
  bool found = false;
  std::string number;
  std::string path;  // its root directory's Path; empty when it has none
  bool removed = false;
};

// Finds the site as the run's lookup does (a walk over the site numbers
// from 1, up to the first number without a site), and deletes the domain's site when its root
// directory's Path is `site_dir`. The lookup and the deletion are one
// session of the web server's objects (with Dornis's provider: one hold of
// the registry's lock), so the number deleted is the number found. Throws
// AutomationError when the web server cannot be asked or refuses.
TFoundSite RemoveSite(const std::string& domain, const std::string& site_dir,
                      Automation* automation) {
  DispatchPtr iis;
  try {
    iis = automation->CreateObject("IISNamespace");
  } catch (const AutomationError& e) {
    if (e.code() != AutomationError::kClassNotRegistered) throw;
    // IIS 7 to 10 without the IIS 6 objects: the site a run registered
    // through the configuration API, by its name.
    try {
      AppHostSite site = RemoveWebSiteInAppHost(domain, site_dir, automation);
      return {site.found, site.id, site.path, site.removed};
    } catch (const AutomationError& apphost) {
      throw AutomationError(apphost.code(), std::string(e.what()) + "; " + apphost.what());
    }
  }
  DispatchPtr service =
      iis->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
          .AsObject();
  TFoundSite found;
  // Dornis's own provider names the site in one call; IIS does not know the
  // method, and whatever refuses it, the walk asks again.
  Variant named;
  int first = 1;
  if (service->TryInvoke("FindByComment", InvokeKind::kMethod, {Text(domain)}, &named) == 0 &&
      (named.is_empty() || named.is_text())) {
    if (named.is_empty()) return found;
    first = std::stoi(named.AsText());
  }
  for (int n = first; !found.found; ++n) {
    const std::string number = std::to_string(n);
    DispatchPtr site;
    try {
      site = service->CallMethod("GetObject", {Text("IIsWebServer"), Text(number)})
                 .AsObject();
    } catch (const AutomationError& e) {
      if (e.code() == AutomationError::kPathNotFound) return {};
      throw;
    }
    site->CallMethod("GetInfo");
    Variant comment = site->GetProperty("ServerComment");
    if (!comment.is_text() || comment.AsText() != domain) continue;
    found.found = true;
    found.number = number;
    try {
      DispatchPtr root =
          site->CallMethod("GetObject", {Text("IIsWebVirtualDir"), Text("Root")}).AsObject();
      root->CallMethod("GetInfo");
      Variant path = root->GetProperty("Path");
      if (path.is_text()) found.path = path.AsText();
    } catch (const AutomationError& e) {
      if (e.code() != AutomationError::kPathNotFound) throw;
    }
  }
  if (found.path == site_dir) {
    service->CallMethod("Delete", {Text("IIsWebServer"), Text(found.number)});
    found.removed = true;
  }
  return found;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && EndsWithSeparator(path)) path.pop_back();
  return path;
}

class Remover {
 public:
  Remover(const TSiteJob& job, const TRunContext& context, FailureLog* log,
          std::string* report)
      : job_(job), context_(context), log_(log), report_(report) {}

  void Domain(const std::string& line) {
    const TDomainNames names = DeriveNames(job_, line, context_.code_page);
    const std::string& domain = names.Domain;
    std::string problem = DomainProblem(domain, context_.code_page);
    if (!problem.empty()) {
      log_->Add(domain.empty() ? line : domain, kMsgInvalidDomain, {}, line + ": " + problem);
      return;
    }
    // No run works on the domain meanwhile.
    std::unique_ptr<SiteRecordHold> hold = HoldDomain(names, context_, log_, kMsgRemoveFailed, kMsgRemoveFailed);
    if (!hold) return;
    const std::string site_dir = WithoutTrailingSeparator(names.SiteDir);
    const bool dir_there = context_.env->KindOf(site_dir) != FileKind::kMissing;
    const TSiteRecord& made = hold->record();
    auto record = [&](const TSiteRecord& next) {
      try {
        hold->Save(next);
        return true;
      } catch (const Error& e) {
        log_->Add(domain, kMsgRemoveFailed, {},
                  Compose(context_.code_page, kReasonCannotWriteRecord, {e.what()}));
        return false;
      }
    };
    const size_t lines_before = log_->text().size();
    const size_t report_before = report_->size();
    const std::string not_made =
        hold->found() ? Compose(context_.code_page, kReasonNotMadeByDornis, {hold->path()})
                      : Compose(context_.code_page, kReasonNoRecord);

    // 1. The registration: the site stops being served first.
    if (made.registration != RecordStep::kNone) {
      TFoundSite site;
      try {
        site = RemoveSite(domain, names.SiteDir, context_.automation);
      } catch (const AutomationError& e) {
        log_->Add(domain, kMsgRemoveFailed, {},
                  (site.number.empty()
                       ? ""
                       : Compose(context_.code_page, kReasonSitePrefix, {site.number})) +
                      e.what());
        return;
      }
      if (site.found && !site.removed) {
        log_->Add(domain, kMsgLeftAlone, {},
                  Compose(context_.code_page, kReasonSiteServesOther,
                          {site.number, site.path, names.SiteDir}));
        return;
      }
      if (site.removed) Report(domain, Compose(context_.code_page, kReportRemovedSite, {site.number}));
      TSiteRecord next = made;
      next.registration = RecordStep::kNone;
      if (!record(next)) return;
    } else {
      // A site Dornis did not register keeps what it serves.
      std::string detail;
      switch (FindWebSite(domain, context_.automation, &detail)) {
        case SiteLookup::kAbsent:
          break;
        case SiteLookup::kRegistered:
          log_->Add(domain, kMsgLeftAlone, {}, detail + not_made);
          return;
        case SiteLookup::kFailed:
          log_->Add(domain, kMsgRemoveFailed, {}, detail);
          return;
      }
    }

    // The site's PHP pool: nothing reaches it once its site is gone.
    if (!RemoveSitePool(names, context_, log_, hold.get(), report_)) return;

    // The certificate the ACME client got for it (its HTTPS went with the
    // server file).
    if (made.certificate != RecordStep::kNone) {
      const std::string name = made.certificate_name;
      if (!DeleteCertificate(names, context_, log_, hold.get(), kMsgRemoveFailed)) return;
      if (!name.empty()) {
        Report(domain, Compose(context_.code_page, kReportDeletedCertificate, {name}));
      }
    }

    // 2. The site's account (nothing reaches the database through it any
    // more), then the database.
    // Whether the account `name` is on the server (no name: only the
    // connection); false with the domain's line and the reason when that
    // cannot be known.
    auto account_there = [&](const std::string& name, bool* there) {
      std::string error;
      if (Connect() && (name.empty() || AccountExists(Db(), name, there, &error))) return true;
      log_->Add(domain, kMsgRemoveFailed, {},
                error.empty() ? Compose(context_.code_page, kReasonCannotConnect,
                                        {job_.DbUser, Db().Error()})
                              : error);
      return false;
    };
    if (job_.CopyDatabase && made.account == RecordStep::kStarted) {
      // A run saved "started" and ended before its CREATE USER was known
      // to succeed: an account of the name is Dornis's only when the server
      // keeps the hash the record's proof was made from. Otherwise told,
      // never dropped; the record lets it go.
      bool there = false;
      if (!account_there(made.account_name, &there)) return;
      bool proven = false;
      std::string error;
      if (there && !AccountProvenOurs(Db(), made, &proven, &error)) {
        log_->Add(domain, kMsgRemoveFailed, {}, error);
        return;
      }
      if (proven) {
        if (!RemoveAccount(domain, made.account_name)) return;
      } else if (there) {
        log_->Add(domain, kMsgLeftAlone, {},
                  Compose(context_.code_page, kReasonAccountNotProvenOurs,
                          {AccountSql(made.account_name)}));
      }
      TSiteRecord next = made;
      next.account = RecordStep::kNone;
      next.account_name.clear();
      next.account_proof.clear();
      if (!record(next)) return;
    } else if (job_.CopyDatabase && made.account != RecordStep::kNone) {
      if (!RemoveAccount(domain, made.account_name)) return;
      TSiteRecord next = made;
      next.account = RecordStep::kNone;
      next.account_name.clear();
      next.account_proof.clear();
      if (!record(next)) return;
    } else if (made.account != RecordStep::kNone) {
      log_->Add(
          domain, kMsgLeftAlone, {},
          Compose(context_.code_page, kReasonAccountKeptCopyOff, {AccountSql(made.account_name)}));
    } else if (job_.CopyDatabase && job_.Accounts.enabled) {
      // An account of the site's name that the record does not hold is
      // somebody else's: told, never dropped.
      const std::string name = AccountNameFor(names.DbName, context_.code_page);
      bool there = false;
      if (!account_there(name, &there)) return;
      if (there)
        log_->Add(domain, kMsgLeftAlone, {},
                  Compose(context_.code_page, kReasonTheAccount, {AccountSql(name)}) + not_made);
    }
    if (job_.CopyDatabase) {
      if (made.database != RecordStep::kNone) {
        if (!RemoveDatabase(names)) return;
        TSiteRecord next = made;
        next.database = RecordStep::kNone;
        if (!record(next)) return;
      } else {
        // Whether a database is there must be known to say there is nothing.
        bool db_there = false;
        if (!Connect()) {
          log_->Add(domain, kMsgRemoveFailed, {},
                    Compose(context_.code_page, kReasonCannotConnect, {job_.DbUser, Db().Error()}));
          return;
        }
        if (!DatabaseExists(Db(), names.DbName, &db_there, &problem)) {
          log_->Add(domain, kMsgRemoveFailed, {}, problem);
          return;
        }
        if (db_there) {
          log_->Add(domain, kMsgLeftAlone, {},
                    Compose(context_.code_page, kReasonTheDatabase, {names.DbName}) + not_made);
        }
      }
    } else if (made.database != RecordStep::kNone) {
      // Dornis made it, but without the server's fields it is not dropped:
      // the record keeps it for a removal with database copying on.
      log_->Add(domain, kMsgLeftAlone, {},
                Compose(context_.code_page, kReasonDatabaseKeptCopyOff, {names.DbName}));
    }

    // 3. The directory, never through a link.
    const bool dir_made =
        made.site_dir != RecordStep::kNone && made.site_dir_path == names.SiteDir;
    if (!dir_made) {
      if (dir_there) log_->Add(domain, kMsgLeftAlone, {}, site_dir + not_made);
    } else {
      std::string why;
      switch (context_.env->KindOf(site_dir, &why)) {
        case FileKind::kMissing:
          break;
        case FileKind::kDirectory: {
          std::string reason;
          if (!context_.env->RemoveTree(site_dir, &reason)) {
            log_->Add(domain, kMsgRemoveFailed, {}, reason);
            return;
          }
          Report(domain, Compose(context_.code_page, kReportDeleted, {names.SiteDir}));
          break;
        }
        case FileKind::kUnreadable:
          log_->Add(domain, kMsgRemoveFailed, {}, site_dir + ": " + why);
          return;
        default:
          log_->Add(domain, kMsgLeftAlone, {},
                    Compose(context_.code_page, kReasonNotDirectoryLink, {site_dir}));
          return;
      }
      TSiteRecord next = made;
      next.site_dir = RecordStep::kNone;
      next.site_dir_path.clear();
      if (!record(next)) return;
    }
    // The site's user goes last, once PHP-FPM has let its pool go
    // (DeleteUsers).
    if (made.site_user != RecordStep::kNone) {
      users_.push_back(names);
      return;
    }
    if (log_->text().size() == lines_before && report_->size() == report_before) {
      Report(domain, Compose(context_.code_page, kReportNothing));
    }
  }

  // Deletes the users of the domains taken back, after the run's reload of
  // PHP-FPM: while it still runs their pools, they stay in the records for
  // the next removal.
  void DeleteUsers() {
    const bool settled = PoolsSettled(context_);
    // (Without pools set the pool stays, told as left alone: so does its user.)
    if (!context_.nginx.pooling()) users_.clear();
    for (const TDomainNames& names : users_) {
      if (!settled) {
        log_->Add(names.Domain, kMsgRemoveFailed, {},
                  Compose(context_.code_page, kReasonUserKeptNotReloaded));
        continue;
      }
      RemoveSiteUser(names, context_, log_, report_);
    }
    users_.clear();
  }

  ~Remover() {
    if (opened_) context_.mysql->Close();
  }

 private:
  IMySQL& Db() { return *context_.mysql; }

  // Opens the connection once for the whole removal.
  bool Connect() {
    if (!opened_) {
      IMySQL& db = Db();
      db.SetHost("localhost");
      db.SetPort(3306);
      db.SetUser(job_.DbUser);
      db.SetPassword(job_.DbPassword);
      db.Open();
      opened_ = true;
    }
    return Db().Connected();
  }

  // Drops the account `name`@localhost when it is there. False when a
  // failure stops the domain.
  bool RemoveAccount(const std::string& domain, const std::string& name) {
    if (!Connect()) {
      log_->Add(domain, kMsgRemoveFailed, {},
                Compose(context_.code_page, kReasonCannotConnect, {job_.DbUser, Db().Error()}));
      return false;
    }
    std::string error;
    bool dropped = false;
    if (name.empty() || !DropAccount(Db(), name, &dropped, &error)) {
      log_->Add(domain, kMsgRemoveFailed, {},
                name.empty() ? Compose(context_.code_page, kReasonRecordNamesNoAccount) : error);
      return false;
    }
    if (dropped)
      Report(domain, Compose(context_.code_page, kReportDroppedAccount, {AccountSql(name)}));
    return true;
  }

  // Drops DbName when it is there and its directory lies in the data
  // directory. False when a failure stops the domain.
  bool RemoveDatabase(const TDomainNames& names) {
    const std::string& domain = names.Domain;
    if (!Connect()) {
      log_->Add(domain, kMsgRemoveFailed, {},
                Compose(context_.code_page, kReasonCannotConnect, {job_.DbUser, Db().Error()}));
      return false;
    }
    std::string error;
    bool exists = false;
    if (!DatabaseExists(Db(), names.DbName, &exists, &error)) {
      log_->Add(domain, kMsgRemoveFailed, {}, error);
      return false;
    }
    if (!exists) return true;
    std::string file_name;
    if (!DatabaseFileName(Db(), names.DbName, &file_name, &error)) {
      log_->Add(domain, kMsgRemoveFailed, {}, error);
      return false;
    }
    const std::string dir = JoinPath(job_.DataDir, file_name, context_.code_page);
    std::string real_dir, real_data;
    if (context_.env->KindOf(dir) != FileKind::kDirectory ||
        !context_.env->RealPath(dir, &real_dir) ||
        !context_.env->RealPath(job_.DataDir, &real_data) ||
        !SamePath(WithoutTrailingSeparator(real_data),
                  real_dir.substr(0, FindLastSeparator(real_dir)))) {
      log_->Add(domain, kMsgLeftAlone, {},
                Compose(context_.code_page, kReasonNoDatabaseDir, {names.DbName, dir}));
      return false;
    }
    const std::string sql = "DROP DATABASE " + QuoteIdentifier(names.DbName);
    if (!Db().Execute(sql)) {
      log_->Add(domain, kMsgRemoveFailed, {}, sql + ": " + Db().Error());
      return false;
    }
    Report(domain, Compose(context_.code_page, kReportDroppedDatabase, {names.DbName}));
    return true;
  }

  void Report(const std::string& domain, const std::string& what) {
    *report_ += domain + ": " + what + "\r\n";
  }

  const TSiteJob& job_;
  const TRunContext& context_;
  FailureLog* log_;
  std::string* report_;
  bool opened_ = false;
  std::vector<TDomainNames> users_;  // whose users DeleteUsers deletes
};

}  // namespace

TRemoval RemoveBatch(const TSiteJob& input, const TRunContext& context) {
  TSiteJob job = input;
  const CodePage cp = context.code_page;
  if (job.SiteRoot.empty()) throw Error(cp.FromUtf8("站点根目录不能为空"));
  if (job.CopyDatabase && job.DataDir.empty()) throw Error(cp.FromUtf8("DATA目录不能为空"));
  job.SiteRoot = AbsolutePath(job.SiteRoot, context.env);
  if (!job.DataDir.empty()) job.DataDir = AbsolutePath(job.DataDir, context.env);

  TRemoval removal;
  FailureLog log(cp, context.host);
  {
    Remover remover(job, context, &log, &removal.report);
    PublishPending(context, &log);
    const std::vector<std::string> lines = DomainLines(job.Domains);
    for (size_t i = 0; i < lines.size(); ++i) {
      context.host->BeginDomain(i, lines.size(), lines[i]);
      const size_t before = log.text().size();
      remover.Domain(lines[i]);
      context.host->EndDomain(log.text().size() != before);
      context.host->ProcessMessages();
    }
    PublishPending(context, &log);
    remover.DeleteUsers();
  }
  removal.log = log.text();
  return removal;
}

}  // namespace dornis
