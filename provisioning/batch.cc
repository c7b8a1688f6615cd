#include "provisioning/batch.h"

#include <string>
#include <vector>

#include "fileutil/copy_dir.h"
#include "provisioning/config_stage.h"
#include "provisioning/database_stage.h"
#include "provisioning/failure_log.h"
#include "provisioning/web_site.h"

namespace dornis {

namespace {

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The stages of one domain, in their order. Each failure adds its line and
// the next stage runs all the same.
void ProvisionDomain(const TSiteJob& job, const TDomainNames& names,
                     const TRunContext& context, FailureLog* log) {
  // A domain that is not a host name would put the site outside its root,
  // break the statements made from it or bind every host: nothing is made.
  if (!IsSafeDomain(names.Domain)) {
    log->Add(names.Domain, kMsgInvalidDomain);
    return;
  }

  // Stage 1: the site program. Top-level files already in the site are
  // kept; a site directory inside the template is refused by CopyDir.
  if (!CopyDir(job.TemplateDir + kPathSeparator, names.SiteDir,
               /*fail_if_exists=*/true, context.env,
               [&context] { context.host->ProcessMessages(); })) {
    log->Add(names.Domain, kMsgSiteCopyFailed);
  }

  // Stage 2: the site's own database, cloned from the template, and the
  // operator's statements run against it.
  if (job.CopyDatabase) RunDatabaseStage(job, names, context, log);

  // Stage 3: the site's configuration file names its database and domain.
  RewriteSiteConfig(job, names, context, log);

  // Stage 4: the web site, bound to the domain and served from SiteDir.
  std::string reason;
  if (!CreateWebSite(names.Domain, names.SiteDir, context.automation,
                     context.code_page, &reason)) {
    log->Add(names.Domain, kMsgSiteCreateFailed, {}, reason);
  }
}

}  // namespace

std::string RunBatch(const TSiteJob& job, const TRunContext& context) {
  FailureLog log(context.code_page, context.host);
  // A blank line names nothing and is skipped.
  std::vector<std::string> lines = SplitLines(job.Domains);
  std::erase_if(lines, IsBlankLine);
  size_t started = 0;
  while (started < lines.size()) {
    const size_t i = started++;
    TDomainNames names = DeriveNames(job, lines[i], context.code_page);
    context.host->BeginDomain(i, lines.size(), names.Domain);
    const size_t log_size = log.text().size();
    ProvisionDomain(job, names, context, &log);
    context.host->EndDomain(log.text().size() != log_size);
    context.host->ProcessMessages();
    if (context.host->StopRequested()) break;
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
