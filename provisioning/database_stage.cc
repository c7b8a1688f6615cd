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

// Text between the run's code page and the connection's character set:
// a statement reaches the server as text of the character set the
// connection declared, whatever the code page; what the server says comes
// back into the code page. A character set without a code page here takes
// the text as it is.
class ConnectionText {
 public:
  ConnectionText(const std::string& charset, CodePage code_page)
      : code_page_(code_page), server_(CodePageOfCharacterSet(charset)) {}

  std::string To(const std::string& text) const {
    if (!Converts()) return text;
    return server_.FromUtf8(code_page_.ToUtf8(text));
  }
  std::string From(const std::string& text) const {
    if (!Converts()) return text;
    return code_page_.FromUtf8(server_.ToUtf8(text));
  }

 private:
  bool Converts() const { return server_.id() != 0 && !(server_ == code_page_); }

  CodePage code_page_;
  CodePage server_;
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
  const ConnectionText server_text(db.CharacterSet(), context.code_page);
  for (const std::string& line : SplitLines(job.Statements)) {
    std::string statement =
        ReplaceAll(line, kDomainTag, domain_value, context.code_page);
    if (!db.Execute(server_text.To(statement))) {
      log->Append(names.Domain, kMsgStatementFailed, statement,
                  db.Connected() ? server_text.From(db.Error()) : std::string());
    }
    context.host->ProcessMessages();
  }
}

}  // namespace dornis
