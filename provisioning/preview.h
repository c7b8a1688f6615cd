// The preview of a run: for each domain of the list, what Start would make
// and what it would refuse, found by the run's own checks and without
// changing anything (no file, database, registration or web server file).
#ifndef DORNIS_PROVISIONING_PREVIEW_H_
#define DORNIS_PROVISIONING_PREVIEW_H_

#include <string>

#include "provisioning/batch.h"
#include "provisioning/site_job.h"

namespace dornis {

struct TPreview {
  // Per domain: the domain, then indented its SiteDir, DbName, the
  // configuration file to rewrite with the number of each replacement, the
  // host names to bind, and each line the run would log for it (with its
  // reason in parentheses). In the run's code page, CR LF line breaks.
  std::string text;
  // The lines the run would log, as its failure log would hold them; empty
  // when the run would log nothing that can be known beforehand.
  std::string log;
};

// Previews the job (PrepareJob first: its error is the run's, raised
// here). The host gets each would-be failure line's reason in its detail
// log, and ProcessMessages between domains; it is shown nothing.
//
// The checks are the run's (CheckDomain, the database name, the
// configuration rewrite); beyond them, with database copying on, the
// server is asked, reading only, whether each new database exists. What
// only the run can find (a full disk, a statement the server refuses) is
// not foreseen. A template database directory that does not exist raises
// IOError (PrepareJob's), as in the run.
TPreview PreviewBatch(const TSiteJob& job, const TRunContext& context);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_PREVIEW_H_
