#include "provisioning/database_clone.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"

namespace dornis {

namespace {

// The last name of a directory path ("/var/lib/mysql/tpl/" gives "tpl").
std::string LastName(std::string_view dir) {
  while (EndsWithSeparator(dir)) dir.remove_suffix(1);
  size_t slash = FindLastSeparator(dir);
  return std::string(slash == std::string_view::npos ? dir
                                                     : dir.substr(slash + 1));
}

// The directory a path lies in ("/var/lib/mysql/tpl" gives "/var/lib/mysql").
std::string Parent(std::string_view path) {
  while (path.size() > 1 && EndsWithSeparator(path)) path.remove_suffix(1);
  size_t slash = FindLastSeparator(path);
  if (slash == std::string_view::npos) return "";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && EndsWithSeparator(path)) path.pop_back();
  return path;
}

size_t CharacterCount(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// True when the server's file-name encoding leaves `name` as it is.
bool IsOwnFileName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9') || c == '_';
         });
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The SQL mode of the clone's session.
constexpr char kLoadMode[] = "'NO_AUTO_VALUE_ON_ZERO,NO_ENGINE_SUBSTITUTION'";

// One table of the template.
struct Table {
  std::string name;
  std::string file_name;  // the name in the server's file-name encoding
  std::string type;       // "BASE TABLE", "VIEW", "SEQUENCE", ...
  std::string engine;
  bool partitioned = false;
  bool fulltext = false;
  std::string create;     // SHOW CREATE TABLE, for base tables
  std::string columns;    // the stored columns, quoted, comma-separated
};

// One view, routine, trigger or event of the template.
struct Definition {
  std::string kind;  // "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "EVENT", ...
  std::string name;
};

class Cloner {
 public:
  Cloner(IMySQL& db, const CloneRequest& request, Env* env)
      : db_(db), request_(request), env_(env) {}

  CloneResult Run();

 private:
  // Runs `sql`; on failure keeps the statement and the server's text as the
  // failure and returns false.
  bool Exec(const std::string& sql);
  // Runs `sql` and returns its rows; null (the failure kept) when refused.
  std::shared_ptr<IMySQLQuery> Ask(const std::string& sql);
  bool Fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }
  // A reason of the clone's own, in the request's code page.
  std::string Say(std::string_view pattern,
                  std::initializer_list<std::string_view> args = {}) const {
    return Compose(request_.code_page, pattern, args);
  }

  // The table locks a FLUSH TABLES of the clone took (WITH READ LOCK, FOR
  // EXPORT), held until Release or the end of the scope. They are released
  // whatever happens in between; a release the server refuses (the session
  // lost, say) is the clone's failure, after any failure before it, as the
  // template's tables would stay locked while the session lives.
  class TableLocks {
   public:
    explicit TableLocks(Cloner& cloner) : cloner_(cloner) {}
    TableLocks(const TableLocks&) = delete;
    TableLocks& operator=(const TableLocks&) = delete;
    // Left without Release, the scope ends on a failure: it stays first.
    ~TableLocks() { Release(/*after_failure=*/true); }

    // False when the server refused; the clone's failure then says so,
    // after the one the caller had (`after_failure`).
    bool Release(bool after_failure) {
      if (released_) return true;
      released_ = true;
      const std::string before = cloner_.failure_;
      if (cloner_.Exec("UNLOCK TABLES")) return true;
      cloner_.failure_ = cloner_.Say(
          kReasonLocksKept, {after_failure ? before + "; " + cloner_.failure_ : cloner_.failure_});
      return false;
    }

   private:
    Cloner& cloner_;
    bool released_ = false;
  };

  bool FindTemplate();
  bool ReadTemplateObjects();
  bool ReadTableDetails();
  bool ListTemplateDir();
  bool ReadCollationFromFile();
  bool TemplateFilesAreCopyable();
  bool MakeDatabase();
  bool CopyFiles(bool lock);
  bool CopyThroughServer();
  // Moves the InnoDB tables of `tables` as tablespace files; the names of
  // those that must still get their rows through the server are returned.
  std::vector<const Table*> Transport(const std::vector<const Table*>& tables);
  bool CopyFile(const std::string& name);
  bool CreateDefinitions();
  void DropNewDatabase();

  std::string TemplateRef(const std::string& name) const {
    return QuoteIdentifier(template_name_) + "." + QuoteIdentifier(name);
  }

  IMySQL& db_;
  const CloneRequest& request_;
  Env* env_;
  std::string failure_;
  std::vector<std::string> notes_;

  // The template as the server knows it; empty name when it does not.
  std::string template_name_;
  std::string charset_, collation_;
  std::vector<Table> tables_;
  std::vector<Definition> definitions_;
  std::vector<DirEntry> entries_;  // of the template's directory
  bool has_trigger_files_ = false;

  std::string server_data_dir_;      // as the server reports it
  bool data_dir_is_servers_ = false;  // request_.data_dir is that directory
  std::string new_dir_;  // the new database's directory, once made
  bool created_ = false;
};

bool Cloner::Exec(const std::string& sql) {
  if (db_.Execute(sql)) return true;
  return Fail(sql + ": " + db_.Error());
}

std::shared_ptr<IMySQLQuery> Cloner::Ask(const std::string& sql) {
  std::shared_ptr<IMySQLQuery> rows = db_.Query(sql);
  if (!rows) Fail(sql + ": " + db_.Error());
  return rows;
}

// The server names a database's directory in its file-name encoding; the
// template's directory name is matched in that encoding.
bool Cloner::FindTemplate() {
  std::string real_template, real_data;
  if (!env_->RealPath(request_.template_dir, &real_template) ||
      !env_->RealPath(request_.data_dir, &real_data) ||
      !SamePath(Parent(real_template), WithoutTrailingSeparators(real_data))) {
    return true;  // not a database directory of this data directory
  }
  const std::string dir_name = LastName(real_template);
  // A name of letters, digits and '_' is its own encoding, and the server
  // finds it without encoding every database's name.
  std::shared_ptr<IMySQLQuery> rows = Ask(
      "SELECT SCHEMA_NAME, DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME"
      " FROM information_schema.SCHEMATA WHERE " +
      (IsOwnFileName(dir_name)
           ? "SCHEMA_NAME = " + QuoteString(dir_name)
           : "CAST(CONVERT(SCHEMA_NAME USING filename) AS BINARY) = " +
                 HexLiteral(dir_name)));
  if (!rows) return false;
  if (rows->Next()) {
    template_name_ = rows->Value(0);
    charset_ = rows->Value(1);
    collation_ = rows->Value(2);
  }
  return true;
}

bool Cloner::ReadTemplateObjects() {
  const std::string schema = QuoteString(template_name_);
  std::shared_ptr<IMySQLQuery> rows = Ask(
      "SELECT TABLE_NAME, CAST(CONVERT(TABLE_NAME USING filename) AS BINARY),"
      " TABLE_TYPE, IFNULL(ENGINE, ''), IFNULL(CREATE_OPTIONS, '')"
      " FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + schema +
      " ORDER BY TABLE_NAME");
  if (!rows) return false;
  std::map<std::string, Table*> by_name;
  while (rows->Next()) {
    if (rows->Value(2) == "VIEW") {
      definitions_.push_back({"VIEW", rows->Value(0)});
      continue;
    }
    Table t;
    t.name = rows->Value(0);
    t.file_name = rows->Value(1);
    t.type = rows->Value(2);
    t.engine = rows->Value(3);
    t.partitioned = rows->Value(4).find("partitioned") != std::string::npos;
    tables_.push_back(std::move(t));
  }
  // Routines (a view may call a function) and events; views come from
  // the tables above, triggers with the tables' details.
  if (!(rows = Ask("SELECT ROUTINE_TYPE AS kind, ROUTINE_NAME AS name"
                   " FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " +
                   schema + " UNION ALL SELECT 'EVENT', EVENT_NAME"
                   " FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " + schema +
                   " ORDER BY kind = 'EVENT', kind = 'PACKAGE BODY', name"))) {
    return false;
  }
  while (rows->Next()) definitions_.push_back({rows->Value(0), rows->Value(1)});
  return true;
}

// What only a clone through the server needs: each table's stored columns
// and FULLTEXT indexes, and the triggers (kept in .TRG files beside the
// tables) in the order they fire.
bool Cloner::ReadTableDetails() {
  const std::string schema = QuoteString(template_name_);
  std::map<std::string, Table*> by_name;
  for (Table& t : tables_) by_name[t.name] = &t;
  // Generated columns take no values and invisible ones are left out of
  // SELECT *: the rows move through the stored columns named one by one.
  std::shared_ptr<IMySQLQuery> rows =
      Ask("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS"
          " WHERE TABLE_SCHEMA = " + schema + " AND IS_GENERATED = 'NEVER'"
          " ORDER BY TABLE_NAME, ORDINAL_POSITION");
  if (!rows) return false;
  while (rows->Next()) {
    auto it = by_name.find(rows->Value(0));
    if (it == by_name.end()) continue;
    std::string& columns = it->second->columns;
    if (!columns.empty()) columns += ", ";
    columns += QuoteIdentifier(rows->Value(1));
  }
  if (!(rows = Ask("SELECT DISTINCT TABLE_NAME FROM information_schema.STATISTICS"
                   " WHERE TABLE_SCHEMA = " + schema +
                   " AND INDEX_TYPE = 'FULLTEXT'"))) {
    return false;
  }
  while (rows->Next()) {
    auto it = by_name.find(rows->Value(0));
    if (it != by_name.end()) it->second->fulltext = true;
  }
  if (!has_trigger_files_) return true;
  if (!(rows = Ask("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS"
                   " WHERE TRIGGER_SCHEMA = " + schema +
                   " ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING,"
                   " EVENT_MANIPULATION, ACTION_ORDER"))) {
    return false;
  }
  while (rows->Next()) definitions_.push_back({"TRIGGER", rows->Value(0)});
  return true;
}

// A template directory outside the server's databases keeps its character
// set in db.opt, as the server writes it.
bool Cloner::ReadCollationFromFile() {
  const std::string path = JoinPath(request_.template_dir, "db.opt");
  if (!env_->FileExists(path)) return true;
  std::string text;
  try {
    text = env_->ReadFile(path);
  } catch (const IOError& e) {
    return Fail(e.what());  // names the file
  }
  const std::string key = "default-collation=";
  size_t at = text.find(key);
  if (at != std::string::npos) {
    size_t end = text.find_first_of("\r\n", at);
    collation_ = text.substr(at + key.size(), end == std::string::npos
                                                   ? std::string::npos
                                                   : end - at - key.size());
    // It goes into CREATE DATABASE: a collation's name, or nothing.
    if (!IsOwnFileName(collation_)) collation_.clear();
  }
  return true;
}

// Files can be copied as they are when the directory holds only plain files
// (a table's file behind a link lives elsewhere, and a copy of the link
// would share it) and no InnoDB tablespace (its table is known to the
// server's own dictionary, not only by its files).
bool Cloner::TemplateFilesAreCopyable() {
  for (const DirEntry& e : entries_) {
    if (e.kind != FileKind::kFile) {
      return Fail(Say(kReasonTemplateNotPlainFile, {e.name}));
    }
    if (EndsWith(e.name, ".ibd")) {
      return Fail(Say(kReasonTemplateInnoDbOutside, {e.name, request_.data_dir}));
    }
  }
  return true;
}

bool Cloner::ListTemplateDir() {
  std::string reason;
  if (!env_->ListDir(request_.template_dir, &entries_, &reason)) {
    return Fail(Say(kReasonCannotListTemplate, {request_.template_dir, reason}));
  }
  has_trigger_files_ =
      std::any_of(entries_.begin(), entries_.end(),
                  [](const DirEntry& e) { return EndsWith(e.name, ".TRG"); });
  return true;
}

bool Cloner::MakeDatabase() {
  std::string sql = "CREATE DATABASE " + QuoteIdentifier(request_.name);
  if (!charset_.empty()) sql += " CHARACTER SET " + charset_;
  if (!collation_.empty()) sql += " COLLATE " + collation_;
  if (!Exec(sql)) return false;  // a database of that name exists, say
  created_ = true;
  if (request_.made) {
    std::string reason;
    if (!request_.made(&reason)) return Fail(reason);
  }
  std::string file_name;
  if (!DatabaseFileName(db_, request_.name, &file_name, &failure_)) return false;
  const std::string dir = JoinPath(request_.data_dir, file_name);
  // The directory the server just made shows whether the data directory
  // given is the server's.
  if (data_dir_is_servers_ && env_->DirExists(dir)) new_dir_ = dir;
  return true;
}

bool Cloner::CopyFile(const std::string& name) {
  if (request_.progress) request_.progress();
  const std::string from = JoinPath(request_.template_dir, name);
  const std::string to = JoinPath(new_dir_, name);
  std::string reason;
  if (env_->CopyFile(from, to, /*fail_if_exists=*/true, &reason) ==
      CopyResult::kCopied) {
    return true;
  }
  return Fail(Say(kReasonFileNotCopied, {from, to, reason}));
}

// The template's files, all but its db.opt (the new database has its own),
// under a read lock on its tables so that none is written meanwhile and
// their files are complete.
bool Cloner::CopyFiles(bool lock) {
  std::optional<TableLocks> locks;
  if (lock && !tables_.empty()) {
    std::string sql = "FLUSH TABLES ";
    for (const Table& t : tables_) {
      sql += (&t == &tables_.front() ? "" : ", ") + TemplateRef(t.name);
    }
    if (!Exec(sql + " WITH READ LOCK")) {
      notes_.push_back(Say(kReasonThroughServer, {failure_}));
      return CopyThroughServer();
    }
    locks.emplace(*this);
  }
  bool copied = true;
  for (const DirEntry& e : entries_) {
    if (e.name != "db.opt" && !CopyFile(e.name)) {
      copied = false;
      break;
    }
  }
  return (!locks || locks->Release(/*after_failure=*/!copied)) && copied;
}

std::vector<const Table*> Cloner::Transport(
    const std::vector<const Table*>& tables) {
  std::string export_sql = "FLUSH TABLES ";
  for (const Table* t : tables) {
    export_sql += (t == tables.front() ? "" : ", ") + TemplateRef(t->name);
  }
  export_sql += " FOR EXPORT";
  // Whether the template's tables can be exported is asked before any new
  // table gives up its tablespace: a table without one is slow to make
  // again, and the server may refuse to drop it while another refers to it.
  if (!Exec(export_sql)) {
    notes_.push_back(Say(kReasonThroughServer, {failure_}));
    return tables;
  }
  if (!TableLocks(*this).Release(/*after_failure=*/false)) return {nullptr};

  std::vector<const Table*> through_server, discarded, copied;
  for (const Table* t : tables) {
    // A tablespace kept elsewhere (DATA DIRECTORY) is not in the template's
    // directory.
    if (!env_->FileExists(JoinPath(request_.template_dir, t->file_name + ".ibd"))) {
      through_server.push_back(t);
      continue;
    }
    if (Exec("ALTER TABLE " + QuoteIdentifier(t->name) + " DISCARD TABLESPACE")) {
      discarded.push_back(t);
    } else {
      notes_.push_back(failure_);
      through_server.push_back(t);
    }
  }
  if (discarded.empty()) return through_server;

  std::string sql = "FLUSH TABLES ";
  for (const Table* t : discarded) {
    sql += (t == discarded.front() ? "" : ", ") + TemplateRef(t->name);
  }
  std::vector<const Table*> recreate;
  if (Exec(sql + " FOR EXPORT")) {
    // The files are complete and unchanging until the locks are released.
    TableLocks locks(*this);
    for (const Table* t : discarded) {
      if (CopyFile(t->file_name + ".ibd") && CopyFile(t->file_name + ".cfg")) {
        copied.push_back(t);
      } else {
        notes_.push_back(failure_);
        recreate.push_back(t);
      }
    }
    if (!locks.Release(/*after_failure=*/false)) return {nullptr};
  } else {
    notes_.push_back(failure_);
    recreate = discarded;
  }
  for (const Table* t : copied) {
    if (!Exec("ALTER TABLE " + QuoteIdentifier(t->name) + " IMPORT TABLESPACE")) {
      notes_.push_back(failure_);
      recreate.push_back(t);
    }
  }
  // A table without its tablespace is made again, empty.
  for (const Table* t : recreate) {
    if (Exec("DROP TABLE " + QuoteIdentifier(t->name)) && Exec(t->create)) {
      through_server.push_back(t);
    } else {
      through_server.push_back(nullptr);  // the failure is kept
    }
  }
  if (!recreate.empty()) {
    notes_.push_back(Say(kReasonTablesAboveThroughServer));
  }
  return through_server;
}

bool Cloner::CopyThroughServer() {
  if (!ReadTableDetails() || !Exec("USE " + QuoteIdentifier(request_.name))) {
    return false;
  }

  std::vector<const Table*> movable, through_server;
  for (Table& t : tables_) {
    std::shared_ptr<IMySQLQuery> rows =
        Ask("SHOW CREATE TABLE " + TemplateRef(t.name));
    if (!rows) return false;
    if (!rows->Next() || rows->Value(1).empty()) {
      return Fail(Say(kReasonNoDefinition, {"SHOW CREATE TABLE " + TemplateRef(t.name)}));
    }
    t.create = rows->Value(1);
    if (!Exec(t.create)) return false;
    if (t.engine == "InnoDB" && !t.partitioned && !t.fulltext &&
        t.type == "BASE TABLE" && !new_dir_.empty()) {
      movable.push_back(&t);
    } else {
      through_server.push_back(&t);
    }
  }
  if (new_dir_.empty()) {
    notes_.push_back(Say(kReasonNewDirElsewhere, {request_.data_dir}));
  }
  if (!movable.empty()) {
    for (const Table* t : Transport(movable)) {
      if (!t) return false;
      through_server.push_back(t);
    }
  }
  for (const Table* t : through_server) {
    if (t->columns.empty()) continue;
    if (!Exec("INSERT INTO " + QuoteIdentifier(t->name) + " (" + t->columns +
              ") SELECT " + t->columns + " FROM " + TemplateRef(t->name))) {
      return false;
    }
  }
  return CreateDefinitions();
}

// Each view, routine, trigger and event as the template holds it, made in
// the new database, with its own SQL mode (and an event's time zone).
bool Cloner::CreateDefinitions() {
  struct Pending {
    std::string sql, mode, time_zone;
  };
  std::vector<Pending> views;
  for (const Definition& d : definitions_) {
    std::shared_ptr<IMySQLQuery> rows = Ask(
        "SHOW CREATE " + d.kind + " " + TemplateRef(d.name));
    if (!rows) return false;
    // Where the definition and its modes are in SHOW CREATE's row.
    const bool view = d.kind == "VIEW", event = d.kind == "EVENT";
    const int text_column = view ? 1 : event ? 3 : 2;
    if (!rows->Next() || rows->Value(text_column).empty()) {
      return Fail(
          Say(kReasonNoDefinitionRights, {"SHOW CREATE " + d.kind + " " + TemplateRef(d.name)}));
    }
    Pending p{ReplaceSchemaReferences(rows->Value(text_column), template_name_,
                                      request_.name),
              view ? "" : rows->Value(1), event ? rows->Value(2) : ""};
    if (view) {
      views.push_back(std::move(p));
      continue;
    }
    std::string set = "SET SESSION sql_mode = " + QuoteString(p.mode);
    if (event) set += ", time_zone = " + QuoteString(p.time_zone);
    if (!Exec(set) || !Exec(p.sql)) return false;
  }
  // A view may read another: make those whose tables exist, until no more
  // can be made.
  if (!views.empty() &&
      !Exec("SET SESSION sql_mode = " + std::string(kLoadMode))) {
    return false;
  }
  while (!views.empty()) {
    std::vector<Pending> later;
    std::string last_failure;
    for (Pending& p : views) {
      if (!Exec(p.sql)) {
        last_failure = failure_;
        later.push_back(std::move(p));
      }
    }
    if (later.size() == views.size()) return Fail(last_failure);
    views = std::move(later);
  }
  return true;
}

void Cloner::DropNewDatabase() {
  if (!created_) return;
  if (!db_.Execute("DROP DATABASE " + QuoteIdentifier(request_.name))) {
    failure_ = Say(kReasonUnfinishedNotDropped, {failure_, db_.Error()});
  }
}

CloneResult Cloner::Run() {
  CloneResult result;
  result.reason = DatabaseNameProblem(request_.name, request_.code_page);
  if (!result.reason.empty()) return result;
  if (request_.template_dir.empty()) {
    result.reason = Say(kReasonNoTemplateDbDir);
    return result;
  }
  if (request_.data_dir.empty()) {
    result.reason = Say(kReasonNoDataDir);
    return result;
  }
  // A template directory that is missing or cannot be read is this
  // clone's failure, with the system's reason, before anything is made.
  if (!ListTemplateDir()) {
    result.reason = failure_;
    return result;
  }
  // The new database's directory would lie inside the template.
  std::string real_template, real_data;
  if (env_->RealPath(request_.template_dir, &real_template) &&
      env_->RealPath(request_.data_dir, &real_data) &&
      PathIsSameOrInside(real_data, real_template)) {
    result.reason = Say(kReasonDataDirInsideTemplate, {request_.data_dir});
    return result;
  }

  // The clone runs in a session of known settings: names and values are
  // quoted for an SQL mode without NO_BACKSLASH_ESCAPES, rows load without
  // foreign-key and unique checks (the template's rows hold them already,
  // and table order no longer matters), and a zero in an AUTO_INCREMENT
  // column stays zero. The session is put back afterwards.
  std::shared_ptr<IMySQLQuery> saved = Ask(
      "SELECT @@SESSION.sql_mode, @@SESSION.foreign_key_checks,"
      " @@SESSION.unique_checks, @@SESSION.time_zone, @@datadir");
  if (!saved || !saved->Next()) {
    result.reason = failure_;
    return result;
  }
  struct Restore {
    IMySQL& db;
    std::string sql;
    ~Restore() { db.Execute(sql); }
  } restore{db_, "SET SESSION sql_mode = " + QuoteString(saved->Value(0)) +
                     ", foreign_key_checks = " + saved->Value(1) +
                     ", unique_checks = " + saved->Value(2) +
                     ", time_zone = " + QuoteString(saved->Value(3))};
  if (!Exec("SET SESSION sql_mode = " + std::string(kLoadMode) +
            ", foreign_key_checks = 0, unique_checks = 0")) {
    result.reason = failure_;
    return result;
  }

  // Files are copied only into the data directory of this server.
  server_data_dir_ = saved->Value(4);
  std::string real_server_data;
  data_dir_is_servers_ =
      env_->RealPath(server_data_dir_, &real_server_data) &&
      env_->RealPath(request_.data_dir, &real_data) &&
      SamePath(WithoutTrailingSeparators(real_server_data),
               WithoutTrailingSeparators(real_data));

  bool ok = FindTemplate();
  bool on_server = ok && !template_name_.empty();
  bool by_files = false;
  if (ok && on_server) {
    ok = ReadTemplateObjects();
    by_files = ok && definitions_.empty() && !has_trigger_files_ &&
               std::all_of(tables_.begin(), tables_.end(), [](const Table& t) {
                 // An Aria table's files are complete only once the
                 // server has closed it, which a read lock does not do.
                 return t.type == "BASE TABLE" && !t.partitioned &&
                        t.engine == "MyISAM";
               });
    if (by_files) {
      by_files = TemplateFilesAreCopyable();
      failure_.clear();  // the server copies what the files cannot
    }
  } else if (ok) {
    by_files = true;
    ok = ReadCollationFromFile() && TemplateFilesAreCopyable();
  }
  ok = ok && MakeDatabase();
  if (ok && by_files && new_dir_.empty()) {
    ok = Fail(Say(kReasonDataDirNotServers, {request_.data_dir, server_data_dir_}));
  }
  if (ok) ok = by_files ? CopyFiles(/*lock=*/on_server) : CopyThroughServer();
  result.created = created_;
  if (!ok) {
    DropNewDatabase();
    result.reason = failure_;
    return result;
  }
  result.made = true;
  result.notes = std::move(notes_);
  return result;
}

}  // namespace

std::string DatabaseNameProblem(const std::string& name, CodePage code_page) {
  if (CharacterCount(code_page.ToUtf8(name)) > kMaxDatabaseNameChars) {
    return Compose(code_page, kReasonNameTooLong,
                   {name, std::to_string(kMaxDatabaseNameChars)});
  }
  return {};
}

bool DatabaseFileName(IMySQL& db, const std::string& name, std::string* file_name,
                      std::string* error) {
  if (IsOwnFileName(name)) {
    *file_name = name;
    return true;
  }
  const std::string sql =
      "SELECT CAST(CONVERT(" + QuoteString(name) + " USING filename) AS BINARY)";
  std::shared_ptr<IMySQLQuery> rows = db.Query(sql);
  if (!rows || !rows->Next()) {
    *error = rows ? Compose(kReasonNoRow, {sql}) : sql + ": " + db.Error();
    return false;
  }
  *file_name = rows->Value(0);
  return true;
}

bool DatabaseExists(IMySQL& db, const std::string& name, bool* exists,
                    std::string* error) {
  const std::string sql =
      "SELECT 1 FROM information_schema.SCHEMATA WHERE IF(@@lower_case_table_names = 0,"
      " CAST(SCHEMA_NAME AS BINARY) = CAST(" + QuoteString(name) + " AS BINARY),"
      " LOWER(SCHEMA_NAME) = LOWER(" + QuoteString(name) + "))";
  std::shared_ptr<IMySQLQuery> rows = db.Query(sql);
  if (!rows) {
    *error = sql + ": " + db.Error();
    return false;
  }
  *exists = rows->Next();
  return true;
}

CloneResult CloneDatabase(IMySQL& db, const CloneRequest& request, Env* env) {
  return Cloner(db, request, env).Run();
}

}  // namespace dornis
