// A MySQL account of its own for each site: made after the site's database
// is cloned, allowed everything on that database and nothing else, and
// reached from localhost only. Its password comes from the system's random
// source and goes nowhere but into the site's configuration file: the
// server is given its hash, never the password, and no log holds either.
#ifndef DORNIS_PROVISIONING_DATABASE_ACCOUNT_H_
#define DORNIS_PROVISIONING_DATABASE_ACCOUNT_H_

#include <string>

#include "platform/codepage.h"
#include "platform/env.h"
#include "provisioning/batch.h"
#include "provisioning/failure_log.h"
#include "provisioning/site_job.h"

namespace dornis {

class IMySQL;
class SiteRecordHold;
struct TSiteRecord;

// The longest account name: MySQL 5.7.8 and later, and MariaDB (which takes
// 80 since 10.0), all take 32 characters. MySQL before 5.7.8 takes 16 and
// refuses a longer name with its own error.
inline constexpr size_t kMaxAccountNameChars = 32;
// The site's password: this many characters of A-Z, a-z and 0-9 (about
// 143 bits), none of which needs quoting in a configuration file.
inline constexpr size_t kAccountPasswordChars = 24;
// The host of every site account.
inline constexpr char kAccountHost[] = "localhost";

// The statement tags of the account's name and of the database's name.
inline constexpr char kDbUserTag[] = "^dbuser^";
inline constexpr char kDbNameTag[] = "^dbname^";

// The account name of the site whose database is `db_name` (text of
// `code_page`), always ASCII: the database name itself when it is ASCII and
// at most kMaxAccountNameChars long; otherwise its ASCII letters, digits,
// '-' and '_' cut to 23 characters, then '_' and 8 hexadecimal digits of a
// hash of the whole name (its UTF-8 form, the same on every platform).
std::string AccountNameFor(const std::string& db_name, CodePage code_page);

// A new password from env's random source (RandomBytes), uniformly drawn.
// Throws Error when the source cannot be read.
std::string NewAccountPassword(Env* env);

// 'name'@'localhost' as SQL.
std::string AccountSql(const std::string& name);

// Whether the account `name`@localhost exists on `db` (connected). Reads
// mysql.user. False, with the statement and the server's text in *error,
// when the server does not answer.
bool AccountExists(IMySQL& db, const std::string& name, bool* exists, std::string* error);

// What a record keeps while the site's account is being made: a random
// `salt` from env and the SHA-1 of it and `hash` (the password's hash that
// CREATE USER gives the server), as "<salt>:<digest>" in hexadecimal. It
// holds neither the password nor its hash. Throws Error when the random
// source cannot be read.
std::string NewAccountProof(Env* env, const std::string& hash);

// Whether the account `made.account_name`@localhost, which the record has as
// started, is the one that run made: the server keeps for it the hash the
// record's account_proof was made from (a run killed after its CREATE USER
// and before the record said done). Never for an account somebody made
// under the name since. False, with the statement and the server's text in
// *error, when the server does not answer.
bool AccountProvenOurs(IMySQL& db, const TSiteRecord& made, bool* proven,
                       std::string* error);

// The account a run made or reset for a site, for the configuration
// rewrite. The password is held here only.
struct TSiteAccount {
  std::string name;
  std::string password;
};

// Makes the site's account on `db` (connected; the database DbName made),
// recorded in `hold` as started before CREATE USER and as done once its
// grant is given:
//   - an account of the name the record does not hold (somebody else's, or
//     another domain's whose name gives the same account name) is never
//     touched: the domain gets a kMsgDbAccountFailed line;
//   - one the record holds (an earlier run of the domain made it, finished
//     or not) gets a new password and its grant again, so the site's file,
//     rewritten after this, holds the password of the account that exists;
//   - otherwise it is created; when its grant is refused it is dropped
//     again and the record forgets it.
// False, with a kMsgDbAccountFailed line and the server's text in the
// detail log, when the account cannot be made whole.
bool MakeSiteAccount(IMySQL& db, const TDomainNames& names, const TRunContext& context,
                     FailureLog* log, SiteRecordHold* hold, TSiteAccount* account);

// Drops the account `name`@localhost when it exists. False, with the
// statement and the server's text in *error, when the server refuses.
bool DropAccount(IMySQL& db, const std::string& name, bool* dropped, std::string* error);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_DATABASE_ACCOUNT_H_
