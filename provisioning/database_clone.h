// Making a site's database as a copy of the template database, on the MySQL
// server the connection reaches, whose data directory this process can
// read and write.
#ifndef DORNIS_PROVISIONING_DATABASE_CLONE_H_
#define DORNIS_PROVISIONING_DATABASE_CLONE_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/env.h"

namespace dornis {

class IMySQL;

// The longest database name the server takes, in characters.
inline constexpr size_t kMaxDatabaseNameChars = 64;

// Why the server cannot take `name` (in `code_page`) as a database name, or
// empty: it is longer than kMaxDatabaseNameChars characters.
std::string DatabaseNameProblem(const std::string& name, CodePage code_page);

// The name of database `name`'s directory in the server's file-name
// encoding ("my-site" is "my@002dsite"), asked of `db` (connected) unless
// the name is its own encoding. False, with the statement and the server's
// text in *error, when the server does not answer.
bool DatabaseFileName(IMySQL& db, const std::string& name, std::string* file_name,
                      std::string* error);

// Whether database `name` exists on `db` (connected), compared as the
// server compares database names (exactly, or case-blind when
// lower_case_table_names is set). Reads only. False, with *error, when the server
// does not answer.
bool DatabaseExists(IMySQL& db, const std::string& name, bool* exists,
                    std::string* error);

struct CloneRequest {
  std::string data_dir;      // the server's data directory
  std::string template_dir;  // the template database's directory
  std::string name;          // the new database's name, in the code page
  CodePage code_page{CodePage::kUtf8};
  std::function<void()> progress;  // called between files while copying
  // Called once the server has made the new database, before anything goes
  // into it; false (with why in `reason`) fails the clone, which drops the
  // database again.
  std::function<bool(std::string* reason)> made;
};

struct CloneResult {
  bool made = false;  // the new database exists, whole
  bool created = false;  // the clone made a database (whole or not)
  // Why it was not made; empty when it was. When the stage made the database
  // and could not finish it, it has been dropped again (the reason says so
  // when even that failed).
  std::string reason;
  // What the operator may want to know of a clone that succeeded all the
  // same (a faster method that was refused, say).
  std::vector<std::string> notes;
};

// Makes database request.name on `db` (connected) as a copy of the template,
// the database whose directory is request.template_dir:
//   - its default character set and collation, every table with its
//     definition, rows and AUTO_INCREMENT counter, its views, routines,
//     triggers and events, with references to the template database inside
//     their definitions made references to the new one;
//   - InnoDB tables move as tablespace files (exported from the template,
//     imported into the new tables), other tables' rows through the server;
//     a template of only MyISAM tables and nothing else is copied file by
//     file under a read lock;
//   - a template directory that is not a database of this server (outside
//     the data directory) is copied file by file, when it holds no InnoDB
//     tablespace.
// The template is read, never changed; other clients may read it meanwhile
// and write it, but for the moment its files are copied.
// A database that already exists is never touched, and a name over
// kMaxDatabaseNameChars characters is refused before anything is made.
// The connection's session settings are as before when the call returns,
// and every table lock the clone took is released (a release the server
// refuses is the clone's failure). A template directory that is missing or
// cannot be listed is a failure like any other, with the system's reason.
CloneResult CloneDatabase(IMySQL& db, const CloneRequest& request, Env* env);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_DATABASE_CLONE_H_
