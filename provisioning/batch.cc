#include "provisioning/batch.h"

#include "fileutil/copy_dir.h"
#include "provisioning/config_stage.h"
#include "provisioning/failure_log.h"
#include "provisioning/web_site.h"

namespace dornis {

namespace {

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

std::string RunBatch(const TSiteJob& job, const TRunContext& context) {
  FailureLog log(context.code_page, context.host);
  for (const std::string& line : SplitLines(job.Domains)) {
    // A blank line names nothing; one that is not a host name would put the
    // site outside its root or bind every host, so no stage runs for it.
    if (IsBlankLine(line)) continue;
    TDomainNames names = DeriveNames(job, line, context.code_page);
    if (!IsSafeDomain(names.Domain)) {
      log.Add(names.Domain, kMsgInvalidDomain);
      continue;
    }

    // Stage 1: the site program. Top-level files already in the site are
    // kept; a site directory inside the template is refused by CopyDir.
    if (!CopyDir(job.TemplateDir + kPathSeparator, names.SiteDir,
                 /*fail_if_exists=*/true, context.env)) {
      log.Add(names.Domain, kMsgSiteCopyFailed);
    }

    // Stage 3: the site's configuration file names its database and domain.
    RewriteSiteConfig(job, names, context, &log);

    // Stage 4: the web site, bound to the domain and served from SiteDir.
    if (!CreateWebSite(names.Domain, names.SiteDir, context.automation,
                       context.code_page)) {
      log.Add(names.Domain, kMsgSiteCreateFailed);
    }
  }

  context.host->ShowMessage(log.text().empty()
                                ? context.code_page.FromUtf8(kMsgFinished)
                                : log.text());
  return log.text();
}

}  // namespace dornis
