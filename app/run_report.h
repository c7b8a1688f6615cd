// The report file of dornis-batch (--report): per domain of the list, what
// the run made, which domains failed with their lines, which it left
// untouched, as one JSON object in UTF-8 for scripts and fleet tools.
#ifndef DORNIS_APP_RUN_REPORT_H_
#define DORNIS_APP_RUN_REPORT_H_

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace dornis {

enum class ReportMode { kRun, kPreview, kRemoval };

struct TRunReportInput {
  ReportMode mode = ReportMode::kRun;
  // The domains in the spelling the lines carry (the derived domain, or the
  // line itself when none could be derived), one for each list line, in
  // list order: for a run the lines it finished (an error may end it
  // before the rest), for a preview or a removal the whole list.
  std::vector<std::string> domains;
  std::string log;     // the failure log (CR LF or LF lines), in `code_page`
  std::string report;  // a removal's report of what it removed
  int exit_status = 0;
  std::string error;   // the text of the error that ended the run, if any
  CodePage code_page = CodePage::System();
};

// The report:
//   {"mode": "run"|"preview"|"removal", "exit": N, "error": TEXT|null,
//    "made": [...], "removed": [...], "untouched": [...],
//    "failed": {DOMAIN: [LINE, ...], ...}}
// "made" (run; preview: would be made): domains whose every line is a
// statement the server refused (none at all, mostly): their sites are
// registered. "removed" (removal): domains something was removed of.
// "untouched": domains whose every list line got 站点已存在! and nothing
// else (a removal's: "没有可删除的内容", nothing to remove). "failed": every domain with
// other lines, with them (the 站点已存在! of a later line of a domain an
// earlier line made is left out: that is the site just made); a domain
// with refused statements is in "made" and in "failed". A line that
// names no listed domain is kept under the key "". Text that is not valid
// UTF-8 after conversion has its bad bytes as U+FFFD.
std::string RunReportJson(const TRunReportInput& input);

}  // namespace dornis

#endif  // DORNIS_APP_RUN_REPORT_H_
