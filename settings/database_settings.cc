/*
 * Copies one ini section into a TDbAccounts. No value is checked here, so accounts can be on while
 * the texts they need are still empty.
 */
#include "settings/database_settings.h"

#include "platform/profile.h"

namespace dornis {

TDbAccounts LoadDatabaseAccounts(const std::string& file) {
  TDbAccounts a;
  a.enabled = ReadProfileString(file, kDatabaseSection, "accounts", "0") == "1";
  a.UserText = ReadProfileString(file, kDatabaseSection, "user-text", "");
  a.PasswordBefore = ReadProfileString(file, kDatabaseSection, "password-before", "");
  a.PasswordAfter = ReadProfileString(file, kDatabaseSection, "password-after", "");
  return a;
}

}  // namespace dornis
