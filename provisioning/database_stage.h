// The database stage of a run: the template database's directory is copied
// into the server's data directory under the domain's database name, then
// the operator's statements run against the copy.
#ifndef DORNIS_PROVISIONING_DATABASE_STAGE_H_
#define DORNIS_PROVISIONING_DATABASE_STAGE_H_

#include "provisioning/batch.h"
#include "provisioning/failure_log.h"
#include "provisioning/site_job.h"

namespace dornis {

// The tag in a statement that stands for "www" + the domain.
inline constexpr char kDomainTag[] = "^domain^";

// Runs the stage for one domain on context.mysql (required). A copy that is
// refused or fails adds the database copy line; each statement the server
// refuses adds a statement line. A template database directory that cannot
// be entered raises IOError and ends the run.
void RunDatabaseStage(const TSiteJob& job, const TDomainNames& names,
                      const TRunContext& context, FailureLog* log);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_DATABASE_STAGE_H_
