#include "provisioning/preview.h"

#include <map>
#include <memory>
#include <vector>

#include "mysql/MySQLClasses.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/config_stage.h"
#include "provisioning/database_account.h"
#include "provisioning/database_clone.h"
#include "provisioning/database_stage.h"
#include "provisioning/failure_log.h"
#include "provisioning/reasons.h"
#include "provisioning/site_pool.h"
#include "provisioning/site_record.h"
#include "provisioning/site_tls.h"
#include "provisioning/text_replace.h"
#include "webserver/host_name.h"

namespace dornis {

namespace {

Variant Text(std::string text) { return Variant::Text(std::move(text)); }

// Passes the run's host what it asks for and keeps each detail entry, so
// that the preview shows every line with its reason.
class PreviewHost final : public IRunHost {
 public:
  explicit PreviewHost(IRunHost* host) : host_(host) {}

  void ProcessMessages() override { host_->ProcessMessages(); }
  void ShowMessage(const std::string&) override {}
  void LogDetail(const std::string& entry) override {
    details_.push_back(entry);
    host_->LogDetail(entry);
  }

  std::vector<std::string> TakeDetails() { return std::move(details_); }

 private:
  IRunHost* host_;
  std::vector<std::string> details_;
};

// The connection for the whole preview, opened once when the job copies
// databases and closed at the end.
class PreviewConnection {
 public:
  PreviewConnection(const TSiteJob& job, const TRunContext& context) {
    if (!job.CopyDatabase) return;
    db_ = context.mysql.get();
    db_->SetHost("localhost");
    db_->SetPort(3306);
    db_->SetUser(job.DbUser);
    db_->SetPassword(job.DbPassword);
    db_->Open();
    if (!db_->Connected()) {
      error_ = Compose(context.code_page, kReasonCannotConnect, {job.DbUser, db_->Error()});
    }
  }
  PreviewConnection(const PreviewConnection&) = delete;
  PreviewConnection& operator=(const PreviewConnection&) = delete;
  ~PreviewConnection() {
    if (db_ != nullptr) db_->Close();
  }

  IMySQL* db() const { return db_; }
  const std::string& error() const { return error_; }

 private:
  IMySQL* db_ = nullptr;
  std::string error_;
};

// What the database stage would log for one domain, whose record says
// `made` of its database; what the run would do with a database an earlier
// run made in *note (for the DbName line).
void PreviewDatabase(const TSiteJob& job, const TDomainNames& names,
                     const TRunContext& context, const PreviewConnection& connection,
                     RecordStep made, FailureLog* log, std::string* note) {
  if (!connection.error().empty()) {
    // The run logs the failed connection, then every statement as refused.
    log->Append(names.Domain, kMsgDbCopyFailed, {}, connection.error());
    const std::string domain_value = "www" + names.Domain;
    for (const std::string& line : SplitLines(job.Statements)) {
      std::string statement = ReplaceAll(line, kDomainTag, domain_value, context.code_page);
      if (job.Accounts.enabled) {
        statement = ReplaceAll(statement, kDbNameTag, names.DbName, context.code_page);
      }
      log->Append(names.Domain, kMsgStatementFailed, statement);
    }
    return;
  }
  std::string problem = DatabaseNameProblem(names.DbName, context.code_page);
  if (problem.empty()) {
    bool exists = false;
    if (!DatabaseExists(*connection.db(), names.DbName, &exists, &problem)) {
      problem = Compose(context.code_page, kReasonCannotAskExists, {problem});
    } else if (exists && made != RecordStep::kNone) {
      // The run keeps the one an earlier run finished and clones anew the
      // one a killed run left unfinished.
      *note = Compose(context.code_page, made == RecordStep::kDone ? kNotePreviewDatabaseKept
                                                                    : kNotePreviewDatabaseRedone);
    } else if (exists) {
      problem = Compose(context.code_page, kReasonDatabaseExists, {names.DbName});
    }
  }
  // The clone refuses it, and the statements do not run.
  if (!problem.empty()) log->Append(names.Domain, kMsgDbCopyFailed, {}, problem);
}

// The site account the run would make or reset, for the DbUser line, and
// what the account step would log: an account of the name that the record
// does not hold is somebody else's. Empty when the server cannot be asked.
std::string PreviewAccount(const TDomainNames& names, const TRunContext& context,
                           const PreviewConnection& connection, const SiteRecordHold& hold,
                           FailureLog* log) {
  const TSiteRecord& made = hold.record();
  const bool claimed = made.account != RecordStep::kNone && !made.account_name.empty();
  const bool ours = claimed && made.account == RecordStep::kDone;
  const std::string name =
      claimed ? made.account_name : AccountNameFor(names.DbName, context.code_page);
  if (!connection.error().empty()) return name;
  bool exists = false;
  std::string error;
  if (!AccountExists(*connection.db(), name, &exists, &error)) {
    log->Append(names.Domain, kMsgDbAccountFailed, {}, error);
    return name;
  }
  bool proven = false;
  if (exists && claimed && !ours &&
      !AccountProvenOurs(*connection.db(), made, &proven, &error)) {
    log->Append(names.Domain, kMsgDbAccountFailed, {}, error);
    return name;
  }
  if (exists && !ours && !proven) {
    log->Append(names.Domain, kMsgDbAccountFailed, {},
                Compose(context.code_page,
                        claimed ? kReasonAccountNotProvenOurs : kReasonAccountNotOurs,
                        {AccountSql(name)}));
    return name;
  }
  return name + Compose(context.code_page, exists ? kNotePreviewAccountEarlier : kNotePreviewNew);
}

// The configuration file the run would rewrite, with the number of each
// replacement, found on the template's copy of the file; what the stage
// would log for it.
std::string PreviewConfig(const TSiteJob& job, const TDomainNames& names,
                          const TRunContext& context, FailureLog* log,
                          const std::string& account_name) {
  const CodePage code_page = context.code_page;
  const std::string path = ConfigPathFor(job, names, code_page);
  auto fail = [&](const std::string& what) {
    log->Append(names.Domain, kMsgConfigFailed, {}, path + ": " + what);
  };
  if (!PathIsSameOrInside(path, names.SiteDir, code_page)) {
    fail(Compose(code_page, kReasonOutsideSiteDir, {names.SiteDir}));
    return path;
  }
  // The stage rewrites the template's file into the site; a file directly
  // in an existing site is only checked not to be a link.
  const std::string source = job.ConfigFile;
  const std::string_view rest = std::string_view(path).substr(names.SiteDir.size());
  if (FindLastSeparator(rest) == std::string_view::npos) {
    std::string why;
    const FileKind in_site = context.env->KindOf(path, &why);
    if (in_site == FileKind::kUnreadable) {
      fail(why);
      return path;
    }
    if (in_site == FileKind::kSymlink) {
      std::string real_path, real_site;
      if (!context.env->RealPath(path, &real_path, &why) ||
          !context.env->RealPath(names.SiteDir, &real_site, &why)) {
        log->Append(names.Domain, kMsgConfigFailed, {}, why);
      } else if (!real_path.starts_with(WithTrailingSeparator(real_site))) {
        fail(Compose(code_page, kReasonOutsideSiteDir, {names.SiteDir}));
      } else {
        fail(Compose(code_page, kReasonLinkNotWritten));
      }
      return path;
    }
  }
  std::string content;
  try {
    content = context.env->ReadFile(source);
  } catch (const IOError& e) {
    log->Append(names.Domain, kMsgConfigFailed, {}, e.what());
    return path;
  }
  std::string rewritten, problem;
  TReplaceCounts counts;
  // The password is the run's to draw: a stand-in is counted in its place
  // and never shown.
  TSiteAccount account{account_name, "x"};
  if (!RewriteConfigText(content, job, names, code_page, &rewritten, &counts, &problem,
                         account_name.empty() ? nullptr : &account)) {
    fail(problem);
    return path;
  }
  std::string text = path + " (" + job.DbNameField + " -> " + names.DbName + ": " +
                     std::to_string(counts.db_name) + ", " + job.DomainField + " -> www." +
                     names.Domain + ": " + std::to_string(counts.domain);
  if (!account_name.empty()) {
    text += ", " + job.Accounts.UserText + " -> " + account_name + ": " +
            std::to_string(counts.user) + Compose(code_page, kNotePreviewPassword) +
            std::to_string(counts.password);
  }
  return text + ")";
}

// The host names the web server binds already, in their ASCII form, each
// with the site that holds it ("site 3 (a.com)"), read once through the
// administration objects as the run's look before a domain walks them.
// Empty when the web server cannot be asked: the run's checks say so.
class HeldBindings {
 public:
  HeldBindings(Automation* automation, CodePage code_page) : code_page_(code_page) {
    try {
      DispatchPtr iis = automation->CreateObject("IISNamespace");
      DispatchPtr service =
          iis->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
              .AsObject();
      const std::vector<Arg> none;
      for (int n = 1;; ++n) {
        Variant site, comment, bindings;
        std::string message;
        if (service->TryInvoke("GetObject", InvokeKind::kMethod,
                               {Text("IIsWebServer"), Text(std::to_string(n))}, &site,
                               &message) != 0 ||
            !site.is_object()) {
          break;  // the first free number: the run's search ends there too
        }
        if (site.AsObject()->TryInvoke("ServerBindings", InvokeKind::kPropertyGet, none,
                                       &bindings, &message) != 0 ||
            !bindings.is_array()) {
          continue;  // a site without properties binds nothing
        }
        std::string holder = Compose(code_page, kReasonSiteHolder, {std::to_string(n)});
        if (site.AsObject()->TryInvoke("ServerComment", InvokeKind::kPropertyGet, none,
                                       &comment, &message) == 0 &&
            comment.is_text()) {
          holder += " (" + comment.AsText() + ")";
          if (Abandoned(service, site.AsObject(), n, comment.AsText())) continue;
        }
        for (const Variant& b : bindings.AsArray()) {
          if (!b.is_text()) continue;
          // ip:port:host
          const std::string& text = b.AsText();
          const size_t colon = text.find(':', text.find(':') + 1);
          if (colon != std::string::npos) Hold(text.substr(colon + 1), holder);
        }
      }
    } catch (const AutomationError&) {
      // Not asked: CheckDomain reports what the web server said.
    }
  }

  // Whether site `n`, whose comment is `comment`, is one a run killed
  // before its root directory left: it has none, and Dornis's provider
  // names another site (or none) for its comment, as the run's lookup
  // skips it. Such a site binds nothing: the run's site replaces it. IIS
  // has no FindByComment: there every site holds its bindings.
  static bool Abandoned(const DispatchPtr& service, const DispatchPtr& site, int n,
                        const std::string& comment) {
    Variant root, found;
    std::string message;
    if (site->TryInvoke("GetObject", InvokeKind::kMethod,
                        {Text("IIsWebVirtualDir"), Text("Root")}, &root, &message) == 0) {
      return false;
    }
    if (service->TryInvoke("FindByComment", InvokeKind::kMethod, {Text(comment)}, &found,
                           &message) != 0) {
      return false;
    }
    return !(found.is_text() && found.AsText() == std::to_string(n));
  }

  // The holder of `host`, or empty.
  std::string HolderOf(const std::string& host) const {
    auto it = held_.find(Key(host));
    return it == held_.end() ? std::string() : it->second;
  }
  void Hold(const std::string& host, const std::string& holder) {
    if (!host.empty()) held_.try_emplace(Key(host), holder);
  }

 private:
  std::string Key(const std::string& host) const {
    std::string ascii;
    if (HostNameToAscii(code_page_.ToUtf8(host), &ascii)) return ascii;
    return LowerAscii(host, code_page_);
  }

  CodePage code_page_;
  std::map<std::string, std::string> held_;
};

// What the web-site stage would log for one domain: a host name it would
// bind that a site holds already, or that a domain earlier in the list
// would bind. The run's domain takes its hosts either way.
void PreviewBindings(const TDomainNames& names, CodePage code_page, HeldBindings* held,
                     FailureLog* log) {
  for (const std::string& host : {names.Domain, "www." + names.Domain}) {
    const std::string holder = held->HolderOf(host);
    if (!holder.empty()) {
      log->Append(names.Domain, kMsgSiteCreateFailed, {},
                  Compose(code_page, kReasonHostBound, {host, holder}));
      return;
    }
  }
  for (const std::string& host : {names.Domain, "www." + names.Domain}) {
    held->Hold(host, Compose(code_page, kReasonMadeEarlier, {names.Domain}));
  }
}

}  // namespace

TPreview PreviewBatch(const TSiteJob& input, const TRunContext& run_context) {
  const TSiteJob job = PrepareJob(input, run_context.env, run_context.code_page);
  CheckHttpsSettings(run_context);
  PreviewHost host(run_context.host);
  TRunContext context = run_context;
  context.host = &host;
  PreviewConnection connection(job, context);
  FailureLog log(context.code_page, &host);

  TPreview preview;
  auto put = [&preview, &context](const char* label, const std::string& value) {
    preview.text += "  " + context.code_page.FromUtf8(label) + ": " + value + "\r\n";
  };
  HeldBindings held(context.automation, context.code_page);
  const std::vector<TListedDomain> listed = ListDomains(job.Domains, context.code_page);
  std::vector<bool> logs_nothing(listed.size(), false);
  for (size_t i = 0; i < listed.size(); ++i) {
    const TListedDomain& entry = listed[i];
    const bool repeat = entry.repeat_of != TListedDomain::kFirst;
    const std::string& line = repeat ? listed[entry.repeat_of].line : entry.line;
    const TDomainNames names = DeriveNames(job, line, context.code_page);
    const size_t log_size = log.text().size();
    if (repeat) {
      // As in the run: checked in its first line's spelling, never made
      // again. The site that line would register is there by then.
      preview.text += entry.line + "\r\n";
      if (CheckDomain(job, line, names, context, &log)) {
        const TListedDomain& first = listed[entry.repeat_of];
        if (logs_nothing[entry.repeat_of]) {
          log.Append(names.Domain, kMsgSiteExists, {},
                     Compose(context.code_page, kReasonRegisteredEarlier,
                             {std::to_string(first.number), first.line}));
        } else {
          const std::string note = RepeatNote(entry, first, context.code_page);
          log.Detail(note);
          put(kLabelPreviewSkipped, note);
        }
      }
    } else {
      preview.text += (names.Domain.empty() ? line : names.Domain) + "\r\n";
    }
    // A domain another run is working on is waited for, as the run does.
    std::unique_ptr<SiteRecordHold> hold;
    const bool usable = DomainProblem(names.Domain, context.code_page).empty();
    if (!repeat && usable) hold = HoldDomain(names, context, &log);
    const bool fresh =
        !repeat && (hold || !usable) && CheckDomain(job, line, names, context, &log) &&
        (!hold || CheckSiteNotAnothers(job, names, context, *hold, &log));
    if (fresh) {
      const FileKind kind = context.env->KindOf(names.SiteDir);
      put(kLabelPreviewSiteDir,
          names.SiteDir + context.code_page.FromUtf8(kind == FileKind::kMissing
                                                         ? kNotePreviewNew
                                                         : kNotePreviewExists));
      std::string account_name;
      if (job.CopyDatabase) {
        std::string note;
        PreviewDatabase(job, names, context, connection, hold->record().database, &log, &note);
        put(kLabelPreviewDbName, names.DbName + note);
        if (job.Accounts.enabled) {
          const std::string shown = PreviewAccount(names, context, connection, *hold, &log);
          account_name = shown.substr(0, shown.find(' '));
          put(kLabelPreviewDbUser, shown);
        }
      }
      put(kLabelPreviewConfigFile, PreviewConfig(job, names, context, &log, account_name));
      put(kLabelPreviewBindings, ":80:" + names.Domain + " :80:www." + names.Domain);
      PreviewBindings(names, context.code_page, &held, &log);
      std::string user, pool;
      if (hold && PreviewSitePool(names, context, *hold, &log, &user, &pool) &&
          !user.empty()) {
        put(kLabelPreviewSiteUser, user);
        put(kLabelPreviewPool, pool);
      }
    }
    // The names that would get a certificate: a new site's, or a site an
    // earlier run registered and left without HTTPS (the run asks again).
    if (usable && hold && HttpsOn(context) &&
        (fresh || (hold->record().registration == RecordStep::kDone &&
                   hold->record().certificate != RecordStep::kDone))) {
      std::string hosts;
      for (const std::string& host : CertificateHosts(names.Domain, context.code_page)) {
        hosts += (hosts.empty() ? "" : " ") + host;
      }
      if (!context.nginx.tls.acme()) hosts += context.code_page.FromUtf8(kNotePreviewOwnCertificate);
      put(kLabelPreviewCertificate, hosts);
      if (context.nginx.tls.acme()) {
        // What would keep the client from being asked. A new site's
        // challenge files go where its copy of the template will have them.
        std::string webroot = ChallengeRoot(names, context.nginx.tls);
        if (context.nginx.tls.challenge.empty() &&
            context.env->KindOf(webroot) == FileKind::kMissing) {
          webroot = job.TemplateDir;
        }
        const std::string problem =
            CertificateProblem(names, hold->record(), webroot, context);
        if (!problem.empty()) log.Add(names.Domain, kMsgCertificateFailed, {}, problem);
      }
    }
    // Each line with its reason, as the detail log has it.
    std::vector<std::string> details = host.TakeDetails();
    const std::string lines = log.text().substr(log_size);
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find("\r\n", start);
      std::string shown = lines.substr(start, end - start);
      for (const std::string& d : details) {
        if (d.starts_with(shown + " (")) {
          shown = d;
          break;
        }
      }
      put(kLabelPreviewLog, shown);
      start = end + 2;
    }
    logs_nothing[i] = lines.empty();
    context.host->ProcessMessages();
  }
  preview.log = log.text();
  return preview;
}

}  // namespace dornis
