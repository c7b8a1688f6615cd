#include "provisioning/database_stage.h"

#include <string>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "platform/reason.h"
#include "provisioning/database_account.h"
#include "provisioning/database_clone.h"
#include "provisioning/reasons.h"
#include "provisioning/site_record.h"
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

bool RunDatabaseStage(const TSiteJob& job, const TDomainNames& names,
                      const TRunContext& context, FailureLog* log,
                      SiteRecordHold* hold, TSiteAccount* account) {
  IMySQL& db = *context.mysql;
  db.SetHost("localhost");
  db.SetPort(3306);
  db.SetUser(job.DbUser);
  db.SetPassword(job.DbPassword);
  OpenConnection open(db);
  SiteRecordHold memory_only({}, names.Domain, context.env);
  if (hold == nullptr) hold = &memory_only;
  auto record = [&](RecordStep step) {
    try {
      hold->Set(&TSiteRecord::database, step);
      return true;
    } catch (const Error& e) {
      log->Add(names.Domain, kMsgDbCopyFailed, {},
               Compose(context.code_page, kReasonCannotWriteRecord, {e.what()}));
      return false;
    }
  };

  // With accounts on, the site's own account, made after the clone and
  // before the statements, which may name it.
  const bool accounts = job.Accounts.enabled;
  TSiteAccount made_account;
  if (account == nullptr) account = &made_account;
  const bool connected = db.Connected();
  if (connected) {
    // What the record says of a database of the name: one Dornis finished
    // is the site's (its statements ran); one it started and did not
    // finish (a run killed mid-clone) is dropped and cloned again; one it
    // did not make is somebody else's, which the clone refuses.
    bool exists = false;
    std::string error;
    if (hold->record().database != RecordStep::kNone &&
        !DatabaseExists(db, names.DbName, &exists, &error)) {
      log->Add(names.Domain, kMsgDbCopyFailed, {}, error);
      return false;
    }
    if (exists && hold->record().database == RecordStep::kDone) {
      log->Detail(Compose(context.code_page, kReasonDatabaseKept, {names.Domain, names.DbName}));
      return !accounts || MakeSiteAccount(db, names, context, log, hold, account);
    }
    if (exists) {
      const std::string drop = "DROP DATABASE " + QuoteIdentifier(names.DbName);
      if (!db.Execute(drop)) {
        log->Add(names.Domain, kMsgDbCopyFailed, {},
                 Compose(context.code_page, kReasonCannotDropUnfinished, {drop, db.Error()}));
        return false;
      }
      log->Detail(
          Compose(context.code_page, kReasonDroppedUnfinished, {names.Domain, names.DbName}));
    }
    // No database of the record is there now (none was, or it has just been
    // dropped): the record names none, so that a run killed before its
    // clone made one leaves no claim on a database of the name that comes
    // later (another domain's whose name gives the same database name).
    if (hold->record().database != RecordStep::kNone && !record(RecordStep::kNone)) return false;
    // Recorded as started once the server has made the database, before
    // anything goes into it; a record that cannot be written fails the
    // clone, which drops the database again.
    auto made = [&](std::string* reason) {
      try {
        hold->Set(&TSiteRecord::database, RecordStep::kStarted);
        return true;
      } catch (const Error& e) {
        *reason = Compose(context.code_page, kReasonCannotWriteRecord, {e.what()});
        return false;
      }
    };
    CloneRequest request{job.DataDir, job.TemplateDbDir, names.DbName,
                         context.code_page,
                         [&context] { context.host->KeepAlive(); }, made};
    CloneResult clone = CloneDatabase(db, request, context.env);
    for (const std::string& note : clone.notes) {
      log->Detail(names.Domain + ": " + note);
    }
    if (!clone.made) {
      // The statements belong to the new database: without it they would
      // run against no database, or against one that was there before.
      log->Add(names.Domain, kMsgDbCopyFailed, {}, clone.reason);
      // A clone that made nothing (a database of the name came meanwhile:
      // another domain's, whose name gives the same database name) recorded
      // nothing; one that made its database and left nothing is no longer
      // Dornis's to remember; one whose database could not even be dropped
      // stays recorded as started, for the rerun to drop.
      bool left = true;
      if (hold->record().database != RecordStep::kNone &&
          DatabaseExists(db, names.DbName, &left, &error) && !left) {
        record(RecordStep::kNone);
      }
      return false;
    }
    // A database without its account is not the site's yet: it stays
    // recorded as started, and the rerun clones it again.
    if (accounts && !MakeSiteAccount(db, names, context, log, hold, account)) return false;
  } else {
    // Every statement is refused below; why is said once.
    log->Add(names.Domain, kMsgDbCopyFailed, {},
             Compose(context.code_page, kReasonCannotConnect, {job.DbUser, db.Error()}));
  }

  db.Execute(" USE " + QuoteIdentifier(names.DbName) + ";");
  const std::string domain_value = "www" + names.Domain;
  const ConnectionText server_text(db.CharacterSet(), context.code_page);
  for (const std::string& line : SplitLines(job.Statements)) {
    std::string statement =
        ReplaceAll(line, kDomainTag, domain_value, context.code_page);
    if (accounts) {
      statement = ReplaceAll(statement, kDbNameTag, names.DbName, context.code_page);
      if (!account->name.empty()) {
        statement = ReplaceAll(statement, kDbUserTag, account->name, context.code_page);
      }
    }
    if (!db.Execute(server_text.To(statement))) {
      log->Append(names.Domain, kMsgStatementFailed, statement,
                  db.Connected() ? server_text.From(db.Error()) : std::string());
    }
    context.host->ProcessMessages();
  }
  // Done once its statements ran: a run killed among them is cut short
  // before the database is the site's, and the rerun clones it again.
  return connected && record(RecordStep::kDone);
}

}  // namespace dornis
