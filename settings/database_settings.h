// The [database] section of dornis.ini: a database account per site. Read
// by the window (at each run) and dornis-batch alike, never written.
#ifndef DORNIS_SETTINGS_DATABASE_SETTINGS_H_
#define DORNIS_SETTINGS_DATABASE_SETTINGS_H_

#include <string>

#include "provisioning/site_job.h"

namespace dornis {

inline constexpr char kDatabaseSection[] = "database";

// The keys accounts ("1": on; anything else or absent: off), user-text,
// password-before and password-after of `file`'s [database] section, empty
// when absent (a missing file: the accounts are off).
TDbAccounts LoadDatabaseAccounts(const std::string& file);

}  // namespace dornis

#endif  // DORNIS_SETTINGS_DATABASE_SETTINGS_H_
