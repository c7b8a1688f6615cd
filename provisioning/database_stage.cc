#include "provisioning/database_stage.h"

#include <string>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "provisioning/database_clone.h"
#include "provisioning/text_replace.h"

namespace dornis {

namespace {

// Closes the connection once for its Open, also when an error ends the run,
// so the window's connection never stays open behind the operator's back.
class OpenConnection {
 public:
  explicit OpenConnection(IMySQL& db) : db_(db) { db_.Open(); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  ~OpenConnection() { db_.Close(); }

 private:
  IMySQL& db_;
};

}  // namespace

void RunDatabaseStage(const TSiteJob& job, const TDomainNames& names,
                      const TRunContext& context, FailureLog* log) {
  IMySQL& db = *context.mysql;
  db.SetHost("localhost");
  db.SetPort(3306);
  db.SetUser(job.DbUser);
  db.SetPassword(job.DbPassword);
  OpenConnection open(db);

  if (db.Connected()) {
    CloneRequest request{job.DataDir, job.TemplateDbDir, names.DbName,
                         context.code_page,
                         [&context] { context.host->KeepAlive(); }};
    CloneResult clone = CloneDatabase(db, request, context.env);
    for (const std::string& note : clone.notes) {
      log->Detail(names.Domain + ": " + note);
    }
    if (!clone.made) {
      // The statements belong to the new database: without it they would
      // run against no database, or against one that was there before.
      log->Add(names.Domain, kMsgDbCopyFailed, {}, clone.reason);
      return;
    }
  } else {
    // Every statement is refused below; why is said once.
    log->Add(names.Domain, kMsgDbCopyFailed, {},
             "cannot connect to the MySQL server as " + job.DbUser + ": " +
                 db.Error());
  }

  db.Execute(" USE " + QuoteIdentifier(names.DbName) + ";");
  const std::string domain_value = "www" + names.Domain;
  for (const std::string& line : SplitLines(job.Statements)) {
    std::string statement =
        ReplaceAll(line, kDomainTag, domain_value, context.code_page);
    if (!db.Execute(statement)) {
      log->Append(names.Domain, kMsgStatementFailed, statement,
                  db.Connected() ? db.Error() : std::string());
    }
    context.host->ProcessMessages();
  }
}

}  // namespace dornis
