// A PHP-FPM pool and a system user per site (Linux), when the [nginx]
// section's `pools` is set: each site's PHP runs as a user of its own, which
// owns the site's files, on a socket of its own, so one site's scripts
// cannot read another site's files.
//
// The user is made with useradd (no shell, no home to log in to), its name
// derived from the domain and marked as Dornis's by its comment; a name
// that is taken (by a user or a group) is never taken over: the next
// candidate is tried. The pool file is written whole, marked as Dornis's by
// its first line, and never replaces a file without that line.
//
// The pool files written or removed are noted first in a journal in the
// record directory, under its lock; PHP-FPM is reloaded once, when a run
// settles what the journal notes (ReloadPools), which a run does before its
// first domain and after its last, so a killed run's pools are loaded by
// the next one.
#ifndef DORNIS_PROVISIONING_SITE_POOL_H_
#define DORNIS_PROVISIONING_SITE_POOL_H_

#include <string>
#include <vector>

#include "platform/env.h"
#include "provisioning/batch.h"
#include "provisioning/site_job.h"

namespace dornis {

class FailureLog;
class SiteRecordHold;

// The journal and its lock, in the record directory. (Upper-case names: a
// domain's files are named in lower case.)
inline constexpr char kPoolJournalName[] = "PHP-FPM.pending";
inline constexpr char kPoolLockName[] = "PHP-FPM.lock";

// The longest user name Linux takes.
inline constexpr size_t kMaxUserNameBytes = 32;

// The modes of a site's files with a pool of its own: the site's user owns
// them, the web server's group may enter every directory and read the
// files nginx serves as they are; scripts, the configuration file and
// hidden files (nginx never serves them) are the site user's alone.
// Directories keep the web server's group for what the site writes later.
inline constexpr TreeModes kSiteModes{02750, 0640, 0600};

// Candidate `attempt` (from 0) for the user name of the domain whose ASCII
// host name is `ascii_host`: `prefix` followed by the name with '.' made
// '_' (cut, with a hash of the whole, to kMaxUserNameBytes), then
// "-<attempt + 1>" for attempt 1 and later. Empty when `prefix` is not a
// valid beginning of a user name (a lower-case letter or '_', then lower-case
// letters, digits, '_' or '-') or leaves no room.
std::string SiteUserName(const std::string& prefix, const std::string& ascii_host,
                         int attempt);

// The comment that marks a user as Dornis's, for the domain `ascii_host`;
// a user Dornis makes carries it followed by a blank and the mark its
// record holds (random, written to the record before useradd), so a run
// killed at useradd leaves a user the next run can prove to be its own.
std::string SiteUserComment(const std::string& ascii_host);

// True when the file below the site directory, `relative` ('/'-separated),
// is the site user's alone: a script (".php"), the configuration file
// (`config_relative`) or anything hidden (a name starting with '.').
bool IsPrivateSiteFile(const std::string& relative, const std::string& config_relative);

// The text of the pool file: its first line is `mark`.
std::string PoolFileText(const std::string& mark, const std::string& pool_name,
                         const std::string& user, const std::string& socket,
                         const std::string& web_group);

// Gives the domain its user, its files' owners and modes, and its pool
// file, each recorded in `hold` as started before it is made and done
// once whole. False with a kMsgSiteCreateFailed line (the reason in the
// detail log) when any of it fails; a rerun completes it.
// Nothing is done when context.nginx.pools is empty.
bool GiveSitePool(const TSiteJob& job, const TDomainNames& names, const TRunContext& context,
                  FailureLog* log, SiteRecordHold* hold);

// What GiveSitePool would make, for the preview, looked at and never
// changed: in *user the user's name with a note (new, or made by an
// earlier run), in *pool the pool file and its socket with a note. False
// with a kMsgSiteCreateFailed line in `log`, as the run would give it, when
// the settings or the domain allow no pool, no name is free, or the pool
// file is somebody else's. Nothing is done when context.nginx.pools is
// empty.
bool PreviewSitePool(const TDomainNames& names, const TRunContext& context,
                     const SiteRecordHold& hold, FailureLog* log, std::string* user,
                     std::string* pool);

// Removes the domain's pool file when the record names it and the file is
// Dornis's for the domain, noted in the journal; the record then no longer
// names it. False with a line of `failed` when a step fails.
bool RemoveSitePool(const TDomainNames& names, const TRunContext& context, FailureLog* log,
                    SiteRecordHold* hold, std::string* report);

// Deletes the domain's user (after PHP-FPM has let its pool go: userdel
// refuses a user whose processes still run) and the pool's socket, when
// the record names the user and the user carries Dornis's comment for the
// domain. Holds the domain itself. False with a line when it fails.
bool RemoveSiteUser(const TDomainNames& names, const TRunContext& context, FailureLog* log,
                    std::string* report);

// Has PHP-FPM take what the journal notes: runs context.nginx.check_php
// (when set), then reload_php, once when the journal notes anything, then
// clears it. When either fails, the journal stays (the next run tries again) and each domain whose
// pool was written gets a kMsgSiteCreateFailed line with the command's
// output. Nothing happens when pools are off.
void ReloadPools(const TRunContext& context, FailureLog* log);

// True when the journal notes nothing (PHP-FPM has taken every pool file
// written or removed), or pools are off.
bool PoolsSettled(const TRunContext& context);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_SITE_POOL_H_
