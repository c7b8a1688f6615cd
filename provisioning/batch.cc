#include "provisioning/batch.h"

#include "fileutil/copy_dir.h"
#include "provisioning/failure_log.h"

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
  }

  context.host->ShowMessage(log.text().empty()
                                ? context.code_page.FromUtf8(kMsgFinished)
                                : log.text());
  return log.text();
}

}  // namespace dornis
