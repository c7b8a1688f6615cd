#include "provisioning/site_tls.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <set>

#include "platform/automation.h"
#include "platform/command.h"
#include "platform/env.h"
#include "platform/reason.h"
#include "provisioning/failure_log.h"
#include "provisioning/reasons.h"
#include "provisioning/site_record.h"
#include "provisioning/web_site.h"
#include "webserver/host_name.h"

namespace dornis {

namespace {

Variant Text(std::string text) { return Variant::Text(std::move(text)); }

// The registered site of `domain` in Dornis's own provider of the web
// server's objects; null with *reason when no site has its name. Throws
// AutomationError.
DispatchPtr FindServer(const std::string& domain, Automation* automation, std::string* reason) {
  DispatchPtr iis = automation->CreateObject("IISNamespace");
  DispatchPtr service =
      iis->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")}).AsObject();
  Variant found = service->CallMethod("FindByComment", {Text(domain)});
  if (!found.is_text()) {
    *reason = Compose(kReasonNoSiteForHttps, {domain});
    return nullptr;
  }
  return service->CallMethod("GetObject", {Text("IIsWebServer"), found}).AsObject();
}

// Gives the registered site of `domain` its secure bindings (port 443,
// both names) and has its server file written again (its root directory
// committed anew), through Dornis's own provider of the web server's
// objects. False with *reason when it cannot.
bool AddSecureBindings(const std::string& domain, Automation* automation, std::string* reason) {
  try {
    DispatchPtr server = FindServer(domain, automation, reason);
    if (!server) return false;
    server->SetProperty("SecureBindings",
                        ByRef(Variant::Array({Text(":443:" + domain), Text(":443:www." + domain)})));
    server->CallMethod("SetInfo");
    try {
      DispatchPtr root =
          server->CallMethod("GetObject", {Text("IIsWebVirtualDir"), Text("Root")}).AsObject();
      root->CallMethod("SetInfo");
    } catch (const AutomationError& e) {
      // Its server file could not be written with HTTPS: the site keeps
      // what it is served with, and no secure bindings that no file has.
      *reason = e.what();
      server->SetProperty("SecureBindings", ByRef(Variant::Array({})));
      server->CallMethod("SetInfo");
      return false;
    }
    return true;
  } catch (const AutomationError& e) {
    if (reason->empty()) *reason = e.what();
    else *reason += std::string("; ") + e.what();
    return false;
  }
}

// Has the registered site of `domain` write its server file again, with
// the run's settings (its root directory committed anew). False with
// *reason when it cannot.
bool RewriteServerFile(const std::string& domain, Automation* automation, std::string* reason) {
  try {
    DispatchPtr server = FindServer(domain, automation, reason);
    if (!server) return false;
    server->CallMethod("GetObject", {Text("IIsWebVirtualDir"), Text("Root")})
        .AsObject()
        ->CallMethod("SetInfo");
    return true;
  } catch (const AutomationError& e) {
    *reason = e.what();
    return false;
  }
}

// Saves `next` as the domain's record; false with the domain's `message`
// line when it cannot be written.
bool Record(SiteRecordHold* hold, const TSiteRecord& next, const std::string& domain,
            const TRunContext& context, FailureLog* log, const char* message) {
  try {
    hold->Save(next);
    return true;
  } catch (const Error& e) {
    log->Add(domain, message, {}, Compose(context.code_page, kReasonCannotWriteRecord, {e.what()}));
    return false;
  }
}

// The client's own arguments (the command of the settings), then `rest`.
std::vector<std::string> ClientCommand(const TlsSettings& tls, std::vector<std::string> rest,
                                       std::string* error) {
  std::vector<std::string> args;
  if (!SplitCommandLine(tls.client, &args) || args.empty()) {
    *error = Compose(kReasonClientUnreadable, {tls.client});
    return {};
  }
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Runs the client on a thread of its own while the run's host is kept
// alive (the window repaints during the seconds a certificate takes).
CommandResult RunClient(const std::vector<std::string>& command, const TRunContext& context,
                        std::chrono::milliseconds timeout) {
  CommandResult result;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    result = RunCommand(command, timeout);
    finished = true;
  });
  while (!finished) {
    context.host->KeepAlive();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  worker.join();
  return result;
}

// What certbot says when another instance (another run, the operator's
// renewal) holds its directories: it allows one at a time.
constexpr char kClientBusy[] = "Another instance of Certbot is already running";

// Runs the client, and while another instance of it is at work, asks
// again every half second, for at most kAcmeClientTimeout in all.
CommandResult RunClientWhenFree(const std::vector<std::string>& command,
                                const TRunContext& context) {
  const auto deadline = std::chrono::steady_clock::now() + kAcmeClientTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    CommandResult result = RunClient(command, context, std::max(left, std::chrono::milliseconds(1000)));
    if (result.ok() || result.output.find(kClientBusy) == std::string::npos) return result;
    for (int i = 0; i < 10; ++i) {
      context.host->KeepAlive();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (std::chrono::steady_clock::now() >= deadline) return result;
  }
}

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  return line;
}

}  // namespace

bool HttpsOn(const TRunContext& context) {
  return context.nginx.tls.https && context.nginx.publishing();
}

std::vector<std::string> CertificateHosts(const std::string& domain, CodePage code_page) {
  std::string ascii;
  if (!HostNameToAscii(code_page.ToUtf8(domain), &ascii) || ascii.empty()) return {};
  return {ascii, "www." + ascii};
}

std::vector<std::string> CertificateCommand(const TlsSettings& tls, const std::string& domain,
                                            const std::string& webroot, CodePage code_page,
                                            std::string* error) {
  const std::vector<std::string> hosts = CertificateHosts(domain, code_page);
  const std::string name = CertificateName(code_page.ToUtf8(domain));
  if (hosts.empty() || name.empty()) {
    *error = Compose(code_page, kReasonNoCertificateName, {domain});
    return {};
  }
  // Non-interactive, its own certificate name (never one it did not ask
  // for), and a certificate that is there and not due for renewal is kept:
  // a rerun does not spend the authority's limit on duplicates.
  std::vector<std::string> rest = {"certonly",        "--non-interactive",
                                   "--agree-tos",     "--keep-until-expiring",
                                   "--config-dir",    tls.certificates,
                                   "--server",        tls.acme_directory,
                                   "--cert-name",     name,
                                   "--webroot",       "--webroot-path",
                                   webroot};
  for (const std::string& host : hosts) rest.insert(rest.end(), {"--domain", host});
  if (tls.email.empty()) {
    rest.push_back("--register-unsafely-without-email");
  } else {
    rest.insert(rest.end(), {"--email", tls.email});
  }
  return ClientCommand(tls, std::move(rest), error);
}

std::string ChallengeRoot(const TDomainNames& names, const TlsSettings& tls) {
  return !tls.challenge.empty() ? tls.challenge
                                : names.SiteDir.substr(0, names.SiteDir.size() - 1);
}

std::string CertificateProblem(const TDomainNames& names, const TSiteRecord& made,
                               const std::string& webroot, const TRunContext& context) {
  const TlsSettings& tls = context.nginx.tls;
  Env* env = context.env;
  // The client writes the challenge as root: never into a site whose
  // files its own user may replace with a link.
  if (tls.challenge.empty() && context.nginx.pooling()) {
    return Compose(context.code_page, kReasonChallengeInSite, {names.Domain});
  }
  // A certificate of the name that no run of this installation asked for
  // is somebody else's: asking under its name would change its host names,
  // and a removal would delete it.
  const std::string name = CertificateName(context.code_page.ToUtf8(names.Domain));
  const bool ours = made.certificate != RecordStep::kNone && made.certificate_name == name;
  if (!name.empty() && !ours) {
    for (const std::string& part : {"renewal/" + name + ".conf", "live/" + name,
                                    "archive/" + name}) {
      const std::string path = JoinPath(tls.certificates, part);
      std::string why;
      const FileKind kind = env->KindOf(path, &why);
      if (kind == FileKind::kUnreadable) return path + ": " + why;
      if (kind != FileKind::kMissing) {
        return Compose(context.code_page, kReasonCertificateNotOurs, {tls.certificates, name});
      }
    }
  }
  // The client writes "<webroot>/.well-known/acme-challenge/<token>" and
  // removes it again: through a link, that would be somewhere else.
  std::string path = webroot;
  for (const char* part : {"", ".well-known", "acme-challenge"}) {
    if (*part != '\0') path = JoinPath(path, part);
    std::string why;
    const FileKind kind = env->KindOf(path, &why);
    if (kind == FileKind::kSymlink && *part != '\0') {
      return Compose(context.code_page, kReasonChallengeThroughLink, {path});
    }
    if (kind == FileKind::kMissing) break;
  }
  return {};
}

std::vector<std::string> SecureSites(const std::vector<TDomainNames>& domains,
                                     const std::set<std::string>& registered,
                                     const TRunContext& context, FailureLog* log) {
  std::vector<std::string> failed;
  if (!HttpsOn(context)) return failed;
  const TlsSettings& tls = context.nginx.tls;
  // Only a site Dornis registered, and has not given HTTPS yet.
  auto wanting = [&](const SiteRecordHold& hold, const std::string& domain) {
    const TSiteRecord& made = hold.record();
    return made.registration == RecordStep::kDone && made.certificate != RecordStep::kDone &&
           FindWebSite(domain, context.automation) == SiteLookup::kRegistered;
  };

  // A site an earlier run registered has the server file of that run's
  // settings: one written without HTTPS (or with another challenge
  // directory) does not serve the challenge where the client writes it.
  // Such files are written again first, with one check and reload for all.
  if (tls.acme()) {
    bool rewritten = false;
    for (const TDomainNames& names : domains) {
      if (registered.contains(names.Domain) ||
          !DomainProblem(names.Domain, context.code_page).empty()) {
        continue;
      }
      try {
        SiteRecordHold hold(context.record_dir, names.Domain, context.env,
                            context.domain_lock_wait, context.code_page);
        if (!wanting(hold, names.Domain)) continue;
        std::string reason;
        if (RewriteServerFile(names.Domain, context.automation, &reason)) {
          rewritten = true;
        } else {
          log->Detail(names.Domain + ": " + reason);
        }
      } catch (const Error&) {
        // Busy or unreadable: the loop below gives the domain its line.
      }
    }
    if (rewritten) {
      const std::vector<std::string> refused = PublishPending(context, log);
      failed.insert(failed.end(), refused.begin(), refused.end());
    }
  }

  std::vector<TDomainNames> secured;
  for (const TDomainNames& names : domains) {
    const std::string& domain = names.Domain;
    if (!DomainProblem(domain, context.code_page).empty()) continue;
    if (std::find(failed.begin(), failed.end(), domain) != failed.end()) continue;
    std::unique_ptr<SiteRecordHold> hold =
        HoldDomain(names, context, log, kMsgDomainBusy, kMsgCertificateFailed);
    if (!hold) {
      failed.push_back(domain);
      continue;
    }
    if (!wanting(*hold, domain)) continue;
    const TSiteRecord& made = hold->record();

    TSiteRecord next = made;
    next.certificate = RecordStep::kStarted;
    if (tls.acme()) {
      next.certificate_name = CertificateName(context.code_page.ToUtf8(domain));
      const std::string webroot = ChallengeRoot(names, tls);
      std::string error = CertificateProblem(names, made, webroot, context);
      if (!error.empty()) {
        log->Add(domain, kMsgCertificateFailed, {}, error);
        failed.push_back(domain);
        continue;
      }
      const std::vector<std::string> command =
          CertificateCommand(tls, domain, webroot, context.code_page, &error);
      if (command.empty()) {
        log->Add(domain, kMsgCertificateFailed, {}, error);
        failed.push_back(domain);
        continue;
      }
      if (!Record(hold.get(), next, domain, context, log, kMsgCertificateFailed)) {
        failed.push_back(domain);
        continue;
      }
      const CommandResult result = RunClientWhenFree(command, context);
      if (!result.ok()) {
        log->Add(domain, kMsgCertificateFailed, {},
                 CommandLine(command) + ": " + result.Describe());
        failed.push_back(domain);
        continue;
      }
    } else if (!Record(hold.get(), next, domain, context, log, kMsgHttpsFailed)) {
      failed.push_back(domain);
      continue;
    }
    std::string reason;
    if (!AddSecureBindings(domain, context.automation, &reason)) {
      log->Add(domain, kMsgHttpsFailed, {}, reason);
      failed.push_back(domain);
      continue;
    }
    secured.push_back(names);
  }
  if (secured.empty()) return failed;

  // One check and reload for every site given HTTPS; a site whose HTTPS
  // nginx refuses keeps being served over HTTP.
  const std::vector<std::string> refused = PublishPending(context, log);
  failed.insert(failed.end(), refused.begin(), refused.end());
  for (const TDomainNames& names : secured) {
    if (std::find(refused.begin(), refused.end(), names.Domain) != refused.end()) continue;
    try {
      SiteRecordHold hold(context.record_dir, names.Domain, context.env,
                          context.domain_lock_wait, context.code_page);
      if (hold.record().certificate == RecordStep::kStarted) {
        hold.Set(&TSiteRecord::certificate, RecordStep::kDone);
      }
    } catch (const Error& e) {
      // Served all the same; the next run finds it started and asks again
      // (a certificate that is there is kept).
      log->Detail(Compose(context.code_page, kReasonHttpsRecordStarted, {names.Domain, e.what()}));
    }
  }
  return failed;
}

bool DeleteCertificate(const TDomainNames& names, const TRunContext& context, FailureLog* log,
                       SiteRecordHold* hold, const char* message) {
  const TSiteRecord& made = hold->record();
  if (made.certificate == RecordStep::kNone) return true;
  if (!made.certificate_name.empty()) {
    // The record's name is Dornis's own: one that is not cannot have come
    // from a run, and is not handed to the client.
    if (made.certificate_name != CertificateName(context.code_page.ToUtf8(names.Domain))) {
      log->Add(names.Domain, message, {},
               Compose(context.code_page, kReasonForeignCertificateName,
                       {made.certificate_name}));
      return false;
    }
    std::string error;
    const std::vector<std::string> command = ClientCommand(
        context.nginx.tls,
        {"delete", "--non-interactive", "--config-dir", context.nginx.tls.certificates,
         "--cert-name", made.certificate_name},
        &error);
    if (command.empty()) {
      log->Add(names.Domain, message, {}, error);
      return false;
    }
    const CommandResult result = RunClientWhenFree(command, context);
    // A certificate the authority never gave (the run that asked was
    // refused) is not there to delete.
    if (!result.ok() && result.output.find("No certificate found with name") == std::string::npos) {
      log->Add(names.Domain, message, {}, CommandLine(command) + ": " + result.Describe());
      return false;
    }
  }
  TSiteRecord next = made;
  next.certificate = RecordStep::kNone;
  next.certificate_name.clear();
  return Record(hold, next, names.Domain, context, log, message);
}

}  // namespace dornis
