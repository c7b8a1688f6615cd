// The database stage of a run: the template database is cloned on the
// server under the domain's database name, then the operator's statements
// run against the copy.
#ifndef DORNIS_PROVISIONING_DATABASE_STAGE_H_
#define DORNIS_PROVISIONING_DATABASE_STAGE_H_

#include "provisioning/batch.h"
#include "provisioning/failure_log.h"
#include "provisioning/site_job.h"

namespace dornis {

class SiteRecordHold;
struct TSiteAccount;

// The tag in a statement that stands for "www" + the domain.
inline constexpr char kDomainTag[] = "^domain^";

// Runs the stage for one domain on context.mysql (required).
// A clone that is refused or fails adds the database copy line, its reason
// in the detail log; nothing of the new database is left, and a database
// that existed before is never touched. The statements then run only when
// the connection could not be opened at all: each is refused and logged,
// with the connection's failure once in the detail log. After a clone, each
// statement the server refuses adds a statement line, the server's text in
// the detail log. A template database directory that does not exist raises
// IOError and ends the run. True when the database was made (whatever its
// statements did: a refused statement is the operator's, not the stage's).
//
// `hold` (may be null: nothing recorded) is the domain's record: the
// database is recorded as started before it is made and done once its
// statements ran. A database the record has as done is kept and the stage
// succeeds without running the statements again; one it has as started (a
// run killed mid-clone) is dropped and cloned again. A database the record
// does not name is never touched.
//
// With job.Accounts on, the site's account (database_account.h) is made
// once the database is there (cloned, or kept as done), before the
// statements: they may name it (kDbUserTag) and the database (kDbNameTag).
// An account that cannot be made fails the stage, and the statements do
// not run. *account (may be null) gets the account made.
bool RunDatabaseStage(const TSiteJob& job, const TDomainNames& names,
                      const TRunContext& context, FailureLog* log,
                      SiteRecordHold* hold = nullptr, TSiteAccount* account = nullptr);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_DATABASE_STAGE_H_
