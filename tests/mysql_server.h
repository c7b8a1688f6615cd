// The private MariaDB server that the tests labelled "mysql" run against,
// started by `bash scripts/test-mariadb.sh start`.  That script writes the
// credentials file that this header reads: $DORNIS_MARIADB_DIR/credentials,
// by default /tmp/dornis-mariadb/credentials.
//
// In a test body or a fixture's SetUp:
//
//   dornis::test::MySQLServer server;
//   DORNIS_REQUIRE_MYSQL_SERVER(server);  // fails the test when it is absent
//   std::shared_ptr<dornis::IMySQL> db = dornis::TMySQL::Create();
//   server.ConfigureTestUser(*db);        // then db->Open()
//
// The test target must link dornis_mysql (directly or through a library).
//
// The server keeps to a socket and a port of its own.  The program under
// test connects to "localhost", which the client library takes through the
// socket MYSQL_UNIX_PORT names; the library reads it once, when it starts,
// so this header sets it from the credentials file before main() of every
// test that includes it (and the programs such a test starts inherit it).
// Under Windows "localhost" is TCP on port 3306: scripts/test-windows.sh
// runs the tests where that port leads to the server, and sets
// DORNIS_MARIADB_PORT to what they are to use.
#ifndef DORNIS_TESTS_MYSQL_SERVER_H_
#define DORNIS_TESTS_MYSQL_SERVER_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "provisioning/site_job.h"

namespace dornis::test {

struct MySQLServer {
  std::string root_password;
  std::string test_user;      // has all privileges, from localhost and 127.0.0.1
  std::string test_password;
  std::string data_dir;       // absolute, ends in '/'
  std::string socket;         // where "localhost" connects
  int port = 3306;            // where 127.0.0.1 connects

  // Sets `db` (not connected) to the test user on "localhost", the server's
  // port, no database.
  void ConfigureTestUser(IMySQL& db) const {
    Configure(db, test_user, test_password);
  }
  // The same for root.
  void ConfigureRoot(IMySQL& db) const { Configure(db, "root", root_password); }

  // Turns `job`'s database stage on: the test user, this server's data
  // directory and its database `template_db` as the template.
  void CloneFrom(const std::string& template_db, TSiteJob* job) const {
    job->DbUser = test_user;
    job->DbPassword = test_password;
    job->DataDir = data_dir;
    job->TemplateDbDir = data_dir + template_db;
    job->CopyDatabase = true;
  }

 private:
  void Configure(IMySQL& db, const std::string& user,
                 const std::string& password) const {
    db.SetHost("localhost");
    db.SetPort(port);
    db.SetUser(user);
    db.SetPassword(password);
    db.SetDatabase("");
  }
};

// The directory the start script uses.
inline std::string MySQLServerDir() {
  const char* dir = ::getenv("DORNIS_MARIADB_DIR");
  return dir && *dir ? dir : "/tmp/dornis-mariadb";
}

// The KEY=VALUE lines of the credentials file; empty when it cannot be read.
inline std::map<std::string, std::string> ReadMySQLCredentials(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::string::size_type eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

#ifndef _WIN32
// Points the client library's "localhost" at the server's socket, before
// main() and so before the library starts.
inline const bool kMySQLSocketSet = [] {
  const std::string socket = ReadMySQLCredentials(MySQLServerDir() + "/credentials")["SOCKET"];
  return !socket.empty() && ::setenv("MYSQL_UNIX_PORT", socket.c_str(), 1) == 0;
}();
#endif

// Reads the credentials and checks that the test user gets an answer to
// SELECT 1.  On failure returns false and sets `error` to the reason and how
// to start the server.
inline bool FindMySQLServer(MySQLServer* server, std::string* error) {
  const std::string how =
      "; start it with `bash scripts/test-mariadb.sh start`";
  const std::string path = MySQLServerDir() + "/credentials";
  if (!std::ifstream(path)) {
    *error = "the test MariaDB server is not running (no " + path + ")" + how;
    return false;
  }
  std::map<std::string, std::string> values = ReadMySQLCredentials(path);
  for (const char* key :
       {"ROOT_PASSWORD", "TEST_USER", "TEST_PASSWORD", "DATA_DIR", "SOCKET"}) {
    if (values[key].empty()) {
      *error = path + " has no " + key + how;
      return false;
    }
  }
  server->root_password = values["ROOT_PASSWORD"];
  server->test_user = values["TEST_USER"];
  server->test_password = values["TEST_PASSWORD"];
  server->data_dir = values["DATA_DIR"];
  server->socket = values["SOCKET"];
  // PORT is missing from the files of servers started before it was written.
  const char* port = ::getenv("DORNIS_MARIADB_PORT");
  const std::string port_text = port && *port ? port : values["PORT"];
  if (!port_text.empty()) server->port = std::atoi(port_text.c_str());
#ifndef _WIN32
  const char* reached = ::getenv("MYSQL_UNIX_PORT");
  if (!reached || server->socket != reached) {
    *error = "the client library reaches \"localhost\" through " +
             std::string(reached ? reached : "its default socket") + ", not through " +
             server->socket + " (the credentials changed while the test ran?)" + how;
    return false;
  }
#endif

  std::shared_ptr<IMySQL> db = TMySQL::Create();
  server->ConfigureTestUser(*db);
  if (!db->Open()) {
    *error = "the test MariaDB server does not answer (" + db->Error() + ")" + how;
    return false;
  }
  std::shared_ptr<IMySQLQuery> answer = db->Query("SELECT 1");
  if (!answer || !answer->Next() || answer->Value(0) != "1") {
    *error = "the test MariaDB server does not answer SELECT 1 (" +
             db->Error() + ")" + how;
    return false;
  }
  return true;
}

// The databases on the server whose names hold `tag` (a test's own
// suffix), in name order, each followed by ",".
inline std::string DatabasesWith(IMySQL& admin, const std::string& tag) {
  std::shared_ptr<IMySQLQuery> q = admin.Query(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE " +
      QuoteString("%" + tag + "%") + " ORDER BY SCHEMA_NAME");
  if (!q) return "<error " + admin.Error() + ">";
  std::string out;
  while (q->Next(-1)) out += q->Value(0) + ",";
  return out;
}

// Drops every database whose name holds `tag`.
inline void DropDatabasesWith(IMySQL& admin, const std::string& tag) {
  std::shared_ptr<IMySQLQuery> q = admin.Query(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE " +
      QuoteString("%" + tag + "%"));
  std::vector<std::string> names;
  while (q && q->Next(-1)) names.push_back(q->Value(0));
  for (const std::string& n : names) admin.Execute("DROP DATABASE " + QuoteIdentifier(n));
}

}  // namespace dornis::test

// Fills `server` (a dornis::test::MySQLServer), or fails the current test and
// returns from the enclosing void function (test body or SetUp).
#define DORNIS_REQUIRE_MYSQL_SERVER(server)                            \
  do {                                                                 \
    std::string dornis_mysql_error_;                                   \
    if (!::dornis::test::FindMySQLServer(&(server), &dornis_mysql_error_)) \
      GTEST_FAIL() << dornis_mysql_error_;                             \
  } while (0)

#endif  // DORNIS_TESTS_MYSQL_SERVER_H_
