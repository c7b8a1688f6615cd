#include "provisioning/database_stage.h"

#include <string_view>
#include <vector>

#include "fileutil/copy_dir.h"
#include "mysql/MySQLClasses.h"
#include "platform/path.h"
#include "provisioning/text_replace.h"

namespace dornis {

namespace {

// `name` as a quoted identifier: in backquotes, a backquote inside doubled.
std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

// `text` as a string literal. A doubled quote and a doubled backslash keep
// their meaning in every SQL mode the server may run in.
std::string QuoteString(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += c;
    quoted += c;
  }
  return quoted + "'";
}

// The last name of a directory path ("/var/lib/mysql/tpl/" gives "tpl").
std::string LastName(std::string_view dir) {
  while (EndsWithSeparator(dir)) dir.remove_suffix(1);
  size_t slash = FindLastSeparator(dir);
  return std::string(slash == std::string_view::npos ? dir : dir.substr(slash + 1));
}

// True when the template holds InnoDB tables. Their files live in the
// server's shared tablespace as well as in the directory, so a copy of the
// directory gives tables the server cannot open, and the orphaned .ibd files
// then block DROP DATABASE.
bool HasInnoDbTables(const std::string& template_dir, Env* env, IMySQL& db) {
  std::vector<DirEntry> entries;
  if (env->ListDir(template_dir, &entries)) {
    for (const DirEntry& e : entries) {
      if (e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".ibd") == 0) {
        return true;
      }
    }
  }
  std::shared_ptr<IMySQLQuery> rows = db.Query(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE ENGINE = 'InnoDB'"
      " AND TABLE_SCHEMA = " + QuoteString(LastName(template_dir)));
  return rows && rows->Next(-1) && rows->Value(0) != "0";
}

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
  const std::string db_dir =
      job.DataDir + kPathSeparator + names.DbName + kPathSeparator;

  db.SetHost("localhost");
  db.SetPort(3306);
  db.SetUser(job.DbUser);
  db.SetPassword(job.DbPassword);
  // Connected before the copy: tables written since the server last flushed
  // them would be copied incomplete (the copy is then marked as crashed, or
  // loses rows). A refused flush leaves the copy as good as it can be.
  OpenConnection open(db);
  db.Execute("FLUSH TABLES");

  // An empty template directory would make the source the file system's
  // root; a database directory inside the template is refused by CopyDir.
  bool copied = !job.TemplateDbDir.empty() &&
                !HasInnoDbTables(job.TemplateDbDir, context.env, db) &&
                CopyDir(job.TemplateDbDir + kPathSeparator, db_dir,
                        /*fail_if_exists=*/true, context.env);
  if (!copied) log->Add(names.Domain, kMsgDbCopyFailed);

  db.Execute(" USE " + QuoteIdentifier(names.DbName) + ";");
  const std::string domain_value = "www" + names.Domain;
  for (const std::string& line : SplitLines(job.Statements)) {
    std::string statement =
        ReplaceAll(line, kDomainTag, domain_value, context.code_page);
    if (!db.Execute(statement)) {
      log->Append(names.Domain, kMsgStatementFailed, statement);
    }
    context.host->ProcessMessages();
  }
}

}  // namespace dornis
