// Taking back what runs provisioned: for each domain of a list, its web
// site, its database and its site directory, each only when it is the one
// a run made for that domain.
#ifndef DORNIS_PROVISIONING_REMOVAL_H_
#define DORNIS_PROVISIONING_REMOVAL_H_

#include <string>

#include "provisioning/batch.h"
#include "provisioning/site_job.h"

namespace dornis {

// The failure messages of a removal (UTF-8), appended to the domain.
inline constexpr char kMsgRemoveFailed[] = "删除失败!";
inline constexpr char kMsgLeftAlone[] = "未删除!";

struct TRemoval {
  // What was removed and what there was not, one line per domain and
  // step, in the run's code page with CR LF: "<domain>: removed web site
  // <n>", "<domain>: dropped database <DbName>", "<domain>: deleted
  // <SiteDir>", "<domain>: 没有可删除的内容" (nothing to remove).
  std::string report;
  // One line per domain and step that failed (kMsgRemoveFailed) or was left
  // alone because the run did not make it for that domain (kMsgLeftAlone),
  // the reason in the host's detail log; empty when everything went.
  std::string log;
};

// Removes, for each domain of job.Domains (lines taken as a run takes
// them), in this order:
//   1. its web site: the one whose comment is the domain, only when its
//      root directory's Path is the domain's SiteDir (its server file goes
//      with it, nginx checked and reloaded once);
//   2. with database copying on, its database DbName, only when the site
//      was registered for it and the database's directory lies in the data
//      directory;
//   3. its SiteDir, only when the site was registered for it; never a link,
//      and links inside are removed as links, never followed.
// A directory or a database without the domain's registered site is left
// alone (kMsgLeftAlone). A step that fails is logged with its reason
// (kMsgRemoveFailed) and the later steps of that domain are not taken, so
// nothing left reachable points at something deleted. A domain with
// nothing left is "没有可删除的内容" (nothing to remove), not a failure. A line that is not a
// usable domain gets kMsgInvalidDomain and nothing is removed for it.
// Only the site root (and, with database copying on, the data directory)
// must be set; relative paths are taken from the current directory. An
// empty one raises Error naming the field.
TRemoval RemoveBatch(const TSiteJob& job, const TRunContext& context);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_REMOVAL_H_
