// The database stage end to end: template databases on the private MariaDB
// server (MyISAM and Aria ones by their files, InnoDB ones through the
// server and their tablespaces) are cloned under each domain's database
// name, and the operator's statements run against the copies.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "provisioning/batch.h"
#include "provisioning/database_clone.h"
#include "provisioning/database_stage.h"
#include "provisioning/failure_log.h"
#include "provisioning/removal.h"
#include "provisioning/web_site.h"
#include "tests/database_fixture.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::RecordingHost;
using test::TempDir;

const CodePage kUtf8(CodePage::kUtf8);
// The detail entry of a site left unregistered, after its domain.
const std::string kNotRegistered = ": 站点未注册, 因为数据库复制失败; 重新运行该域名即可完成";

class DatabaseStageTest : public test::DatabaseFixture {
 protected:
  void SetUp() override {
    SetUpDatabases("tpl", {"a", "b"}, "db=test;host=www.example.com", connection_);
    if (HasFatalFailure()) return;
    Admin("CREATE TABLE " + template_db_ +
          ".post (id INT PRIMARY KEY, title VARCHAR(64)) ENGINE=Aria");
    Admin("INSERT INTO " + template_db_ + ".post VALUES (1, 'hello'), (2, 'world')");
  }

  void TearDown() override {
    DatabaseFixture::TearDown();
    // The window's connection is closed after every domain.
    EXPECT_FALSE(connection_->Connected());
  }

  std::string Failed(size_t i, const std::string& statement) const {
    return domains_[i] + kMsgStatementFailed + statement + "\r\n";
  }

  std::string Checksum(const std::string& db, const std::string& table) {
    std::shared_ptr<IMySQLQuery> q =
        admin_->Query("CHECKSUM TABLE " + QuoteIdentifier(db) + "." + table);
    if (!q || !q->Next()) return "<error " + admin_->Error() + ">";
    return q->Value(1);
  }

  // An InnoDB template (with one MyISAM table) that holds one of everything
  // a database can hold; `name` is dropped at the end of the test.
  void MakeInnoDbTemplate(const std::string& name) {
    extra_dbs_.push_back(name);
    const std::string db = QuoteIdentifier(name);
    Admin("CREATE DATABASE " + db + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    Admin("CREATE TABLE " + db + ".author (id INT AUTO_INCREMENT PRIMARY KEY,"
          " name VARCHAR(64)) ENGINE=InnoDB");
    Admin("CREATE TABLE " + db + ".post (id INT AUTO_INCREMENT PRIMARY KEY,"
          " author_id INT NOT NULL, title VARCHAR(191), body LONGBLOB, KEY (title),"
          " CONSTRAINT post_author FOREIGN KEY (author_id) REFERENCES author (id))"
          " ENGINE=InnoDB");
    Admin("CREATE TABLE " + db + ".audit (id INT AUTO_INCREMENT PRIMARY KEY,"
          " post_id INT, note VARCHAR(64)) ENGINE=MyISAM");
    Admin("INSERT INTO " + db + ".author VALUES (1, 'Ann'), (2, '\xF0\x9F\x98\x80 Bob \xE6\xB5\x8B')");
    // Binary data with zero bytes, 4-byte UTF-8, a NULL, and a gap before
    // the AUTO_INCREMENT counter.
    Admin("INSERT INTO " + db + ".post VALUES (1, 1, 'first', UNHEX('00FF0010')),"
          " (2, 2, '\xF0\x9F\x98\x80', NULL), (10, 1, 'tenth', UNHEX('DEADBEEF00'))");
    Admin("ALTER TABLE " + db + ".post AUTO_INCREMENT = 20");
    Admin("INSERT INTO " + db + ".audit (post_id, note) VALUES (1, 'old')");
    // A table whose file name the server encodes.
    Admin("CREATE TABLE " + db + ".`post-meta` (k VARCHAR(32) PRIMARY KEY, v INT) ENGINE=InnoDB");
    Admin("INSERT INTO " + db + ".`post-meta` VALUES ('views', 7)");
    Admin("CREATE TRIGGER " + db + ".post_added AFTER INSERT ON " + db +
          ".post FOR EACH ROW INSERT INTO audit (post_id, note) VALUES (NEW.id, 'added')");
    Admin("CREATE VIEW " + db + ".post_titles AS SELECT p.id, p.title, a.name FROM " +
          db + ".post p JOIN " + db + ".author a ON a.id = p.author_id");
    Admin("CREATE PROCEDURE " + db + ".add_post(t VARCHAR(191))"
          " INSERT INTO post (author_id, title) VALUES (1, t)");
    Admin("CREATE FUNCTION " + db + ".post_count() RETURNS INT READS SQL DATA"
          " RETURN (SELECT COUNT(*) FROM " + db + ".post)");
    Admin("CREATE EVENT " + db + ".tidy ON SCHEDULE EVERY 1 DAY DISABLE"
          " DO DELETE FROM " + db + ".audit WHERE note = 'old'");
  }

  std::shared_ptr<IMySQL> connection_ = TMySQL::Create();
};

TEST_F(DatabaseStageTest, EachDomainGetsACopyWithItsOwnStatements) {
  job_.Statements =
      "INSERT INTO site VALUES ('^domain^')\r\n"
      "UPDATE post SET title = CONCAT(title, ' ^domain^') WHERE id = 2\r\n";
  ASSERT_EQ(RunBatch(job_, context_), "");
  EXPECT_EQ(host_.messages, std::vector<std::string>{kMsgFinished});

  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(domains_[i]);
    const std::string db = DbName(i);
    EXPECT_EQ(Values("SELECT name FROM " + db + ".site ORDER BY name"),
              "template,www" + domains_[i]);
    EXPECT_EQ(Values("SELECT title FROM " + db + ".post ORDER BY id"),
              "hello,world www" + domains_[i]);
    EXPECT_EQ(GetFile(dir_ / "sites/" + domains_[i] + "/conn.php"),
              "db=" + db + ";host=www." + domains_[i]);
  }
  // The template is as it was: every domain started from it again.
  EXPECT_EQ(Values("SELECT name FROM " + template_db_ + ".site"), "template");
}

// Statements held in code page 936 reach the server as text of the
// connection's character set: their Chinese is stored as the characters it
// stands for, and the server's reason comes back into the code page.
TEST_F(DatabaseStageTest, StatementsReachTheServerInTheConnectionsCharacterSet) {
  const CodePage gbk(CodePage::kGbk);
  context_.code_page = gbk;
  job_.Domains = domains_[0];
  const std::string refused = gbk.FromUtf8("INSERT INTO 表 VALUES (1)");
  job_.Statements = gbk.FromUtf8(
      "CREATE TABLE note (t VARCHAR(32)) CHARACTER SET utf8mb4\r\n"
      "INSERT INTO note VALUES ('表能 ^domain^')\r\n") + refused + "\r\n";
  EXPECT_EQ(RunBatch(job_, context_),
            domains_[0] + gbk.FromUtf8(kMsgStatementFailed) + refused + "\r\n");
  EXPECT_EQ(Values("SELECT t FROM " + DbName(0) + ".note"), "表能 www" + domains_[0]);
  ASSERT_FALSE(host_.details.empty());
  EXPECT_NE(host_.details.back().find(gbk.FromUtf8("表' doesn't exist")), std::string::npos)
      << host_.details.back();
}

TEST_F(DatabaseStageTest, RefusedStatementsAreLoggedAndRowsDoNotBlockTheRest) {
  job_.Domains = domains_[0];
  job_.Statements =
      "SELECT * FROM site\n"
      "SELEKT nothing\n"
      "\n"
      "INSERT INTO site VALUES ('^domain^')\n";
  EXPECT_EQ(RunBatch(job_, context_),
            Failed(0, "SELEKT nothing") + Failed(0, ""));
  EXPECT_EQ(Values("SELECT name FROM " + DbName(0) + ".site ORDER BY name"),
            "template,www" + domains_[0]);
  // Each failure line's reason is the server's own text.
  ASSERT_EQ(host_.details.size(), 2u);
  EXPECT_EQ(host_.details[0].rfind(Failed(0, "SELEKT nothing").substr(0, 30), 0), 0u);
  EXPECT_NE(host_.details[0].find("(You have an error in your SQL syntax"),
            std::string::npos) << host_.details[0];
  EXPECT_NE(host_.details[1].find("(Query was empty)"), std::string::npos)
      << host_.details[1];
  // The window may breathe after every statement, failed or not.
  EXPECT_GE(host_.process_calls, 4);
}

TEST_F(DatabaseStageTest, WithoutAConnectionEveryStatementIsLoggedAndWhyOnce) {
  job_.DbPassword = "wrong";
  job_.Statements = "INSERT INTO site VALUES ('^domain^')\nDO 1\n";
  std::string expected;
  for (size_t i = 0; i < 2; ++i) {
    expected += domains_[i] + kMsgDbCopyFailed + "\r\n" +
                Failed(i, "INSERT INTO site VALUES ('www" + domains_[i] + "')") +
                Failed(i, "DO 1");
  }
  EXPECT_EQ(RunBatch(job_, context_), expected);
  // One entry per domain says why: the server's refusal; then why the
  // site was not registered.
  ASSERT_EQ(host_.details.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& why = host_.details[2 * i];
    EXPECT_EQ(why.rfind(domains_[i] + kMsgDbCopyFailed + " (", 0), 0u);
    EXPECT_NE(why.find("Access denied for user '" + server_.test_user + "'"),
              std::string::npos) << why;
    EXPECT_EQ(host_.details[2 * i + 1], domains_[i] + kNotRegistered);
    EXPECT_FALSE(DatabaseExists(DbName(i)));
  }
}

// A template of MyISAM tables only is copied by its files.
TEST_F(DatabaseStageTest, UnflushedTemplateRowsArriveWhole) {
  Admin("DROP TABLE " + template_db_ + ".post");
  // Rows written just before the run sit in the server's caches, not yet in
  // the table files.
  for (int i = 0; i < 199; ++i) {
    Admin("INSERT INTO " + template_db_ + ".site VALUES ('fresh')");
  }
  job_.Domains = domains_[0];
  ASSERT_EQ(RunBatch(job_, context_), "");
  EXPECT_EQ(Values("SELECT COUNT(*) FROM " + DbName(0) + ".site"), "200");
  EXPECT_EQ(host_.details, std::vector<std::string>{});
}

TEST_F(DatabaseStageTest, RefusedCopiesGetTheCopyLineWithTheirReason) {
  const std::string copy_failed = domains_[0] + kMsgDbCopyFailed;
  // An InnoDB tablespace in a directory that is not a database of the
  // server: its table lives in the server's dictionary as well.
  PutFile(dir_ / "outside/t.ibd", "not a tablespace");
  PutFile(dir_ / "outside/t.frm", "");
  // MyISAM files outside the server, for a data directory that is not the
  // server's: the copy would go where the server never looks.
  PutFile(dir_ / "myisam/t.frm", "");
  fs::create_directories(dir_ / ("fake/" + DbName(0)));
  struct Case {
    const char* name;
    std::string data_dir;
    std::string template_dir;
    const char* reason;
  } cases[] = {
      {"innodb outside", server_.data_dir, dir_ / "outside", "模板数据库含有 InnoDB 表 (t.ibd)"},
      {"not the server's data directory", dir_ / "fake", dir_ / "myisam",
       "不是服务器的数据目录"},
      // The copy would land inside its own source.
      {"inside", job_.TemplateDbDir, job_.TemplateDbDir, "位于模板数据库目录之内"},
  };
  job_.Domains = domains_[0];
  job_.Statements = "DO 1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.DataDir = c.data_dir;
    job_.TemplateDbDir = c.template_dir;
    host_.details.clear();
    fs::remove(dir_ / "metabase.txt");  // each case registers the site anew
    // No statement runs without the database.
    EXPECT_EQ(RunBatch(job_, context_), copy_failed + "\r\n");
    ASSERT_EQ(host_.details.size(), 2u);
    EXPECT_EQ(host_.details[1], domains_[0] + kNotRegistered);
    EXPECT_EQ(host_.details[0].rfind(copy_failed + " (", 0), 0u);
    EXPECT_NE(host_.details[0].find(c.reason), std::string::npos) << host_.details[0];
    EXPECT_FALSE(DatabaseExists(DbName(0)));
    EXPECT_FALSE(fs::exists(server_.data_dir + DbName(0)));
  }
  EXPECT_TRUE(fs::is_empty(dir_ / ("fake/" + DbName(0))));
  // An empty template directory would copy the file system's root: the
  // run refuses the job before the first domain.
  job_.TemplateDbDir = "";
  EXPECT_THROW(RunBatch(job_, context_), Error);
  EXPECT_FALSE(DatabaseExists(DbName(0)));
}

// A site whose clone failed is not registered (its lines are the stage's
// own, the reason for not registering in the detail log); once the cause
// is gone, the rerun clones the database, runs the statements and
// registers the site. A failed statement is the operator's: its site is
// registered all the same.
TEST_F(DatabaseStageTest, ASiteIsRegisteredOnlyWithItsDatabase) {
  const std::string copy_failed = domains_[0] + kMsgDbCopyFailed + "\r\n";
  struct Case {
    const char* name;
    std::function<void()> break_it;
    std::string first_log;  // the first run's lines
    std::function<void()> mend;
  } cases[] = {
      {"a database of the name that is somebody else's",
       [&] { Admin("CREATE DATABASE " + QuoteIdentifier(DbName(0))); }, copy_failed,
       [&] { Admin("DROP DATABASE " + QuoteIdentifier(DbName(0))); }},
      {"the server refuses the user", [&] { job_.DbPassword = "wrong"; },
       copy_failed + Failed(0, "INSERT INTO site VALUES ('www" + domains_[0] + "')"),
       [&] { job_.DbPassword = server_.test_password; }},
  };
  job_.Domains = domains_[0];
  job_.Statements = "INSERT INTO site VALUES ('^domain^')";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.break_it();
    host_ = RecordingHost();
    EXPECT_EQ(RunBatch(job_, context_), c.first_log);
    std::string detail;
    EXPECT_EQ(FindWebSite(domains_[0], &iis_, &detail), SiteLookup::kAbsent) << detail;
    ASSERT_FALSE(host_.details.empty());
    EXPECT_EQ(host_.details.back(), domains_[0] + kNotRegistered);
    c.mend();
    host_ = RecordingHost();
    EXPECT_EQ(RunBatch(job_, context_), "");
    EXPECT_EQ(FindWebSite(domains_[0], &iis_, &detail), SiteLookup::kRegistered);
    EXPECT_EQ(Values("SELECT name FROM " + QuoteIdentifier(DbName(0)) + ".site ORDER BY name"),
              "template,www" + domains_[0]);
    Admin("DROP DATABASE " + QuoteIdentifier(DbName(0)));
    fs::remove(dir_ / "metabase.txt");
  }

  // A statement the server refuses does not keep the site unregistered.
  job_.Statements = "INSERT INTO no_such_table VALUES (1)";
  host_ = RecordingHost();
  EXPECT_EQ(RunBatch(job_, context_), Failed(0, job_.Statements));
  std::string detail;
  EXPECT_EQ(FindWebSite(domains_[0], &iis_, &detail), SiteLookup::kRegistered);
}

// A run killed mid-clone (kill -9) leaves a database Dornis made and did
// not finish: the rerun recognises it by the record, drops it, clones it
// again and registers the site. A database of the name the record does not
// name is never dropped (AnExistingDatabaseIsNeverTouched).
TEST_F(DatabaseStageTest, ARunKilledMidCloneIsCompletedByTheRerun) {
  // A template of MyISAM tables only is copied file by file, with the
  // clone's progress between files.
  Admin("DROP TABLE " + template_db_ + ".post");
  Admin("CREATE TABLE " + template_db_ + ".post (id INT PRIMARY KEY, title VARCHAR(64)) "
        "ENGINE=MyISAM");
  Admin("INSERT INTO " + template_db_ + ".post VALUES (1, 'hello'), (2, 'world')");
  job_.Domains = domains_[0];
  job_.Statements = "INSERT INTO site VALUES ('^domain^')";
  const std::string new_dir = server_.data_dir + DbName(0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Dies as the clone copies its first file into the new database.
    class KillingHost : public RecordingHost {
     public:
      explicit KillingHost(std::string dir) : dir_(std::move(dir)) {}
      void KeepAlive() override {
        if (fs::exists(dir_)) ::raise(SIGKILL);
      }

     private:
      std::string dir_;
    } host(new_dir);
    TRunContext context = context_;
    context.host = &host;
    context.mysql = TMySQL::Create();
    RunBatch(job_, context);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(DatabaseExists(DbName(0)));
  std::string detail;
  EXPECT_EQ(FindWebSite(domains_[0], &iis_, &detail), SiteLookup::kAbsent);

  host_ = RecordingHost();
  EXPECT_EQ(RunBatch(job_, context_), "");
  EXPECT_EQ(FindWebSite(domains_[0], &iis_, &detail), SiteLookup::kRegistered);
  EXPECT_EQ(Values("SELECT name FROM " + QuoteIdentifier(DbName(0)) + ".site ORDER BY name"),
            "template,www" + domains_[0]);
  EXPECT_EQ(Values("SELECT title FROM " + QuoteIdentifier(DbName(0)) + ".post ORDER BY id"),
            "hello,world");
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d == domains_[0] + ": 已删除先前运行未完成的数据库 " + DbName(0) + ", 重新复制";
  }));
}

// A run killed -9 after the clone began and before it made the database
// (as it reads the template) made nothing: a database of the name that
// comes later (another domain's whose name gives the same database name)
// is neither dropped and cloned again by the rerun nor dropped by a removal.
TEST_F(DatabaseStageTest, ARunKilledBeforeItsDatabaseWasMadeClaimsNone) {
  job_.Domains = domains_[0];
  pid_t pid = ::fork();
  if (pid == 0) {
    class KillingEnv : public test::EnvWrapper {
     public:
      explicit KillingEnv(std::string dir) : dir_(std::move(dir)) {}
      bool ListDir(const std::string& d, std::vector<DirEntry>* e, std::string* r) override {
        if (d == dir_) ::raise(SIGKILL);
        return EnvWrapper::ListDir(d, e, r);
      }

     private:
      std::string dir_;
    } env(job_.TemplateDbDir);
    TRunContext context = context_;
    context.env = &env;
    context.mysql = TMySQL::Create();
    RunBatch(job_, context);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_FALSE(DatabaseExists(DbName(0)));

  Admin("CREATE DATABASE " + DbName(0));
  Admin("CREATE TABLE " + DbName(0) + ".live (v VARCHAR(64)) ENGINE=InnoDB");
  Admin("INSERT INTO " + DbName(0) + ".live VALUES ('the other site')");
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbCopyFailed + "\r\n");
  EXPECT_EQ(Values("SELECT v FROM " + DbName(0) + ".live"), "the other site");

  TRemoval removal = RemoveBatch(job_, context_);
  EXPECT_EQ(removal.report.find("数据库"), std::string::npos) << removal.report;
  EXPECT_EQ(Values("SELECT v FROM " + DbName(0) + ".live"), "the other site");
}

// A record that cannot take the new database (a full disk) fails the clone,
// which drops the database again: none is left that no record names.
TEST_F(DatabaseStageTest, ADatabaseItsRecordCannotTakeIsDroppedAgain) {
  class FullDiskEnv : public test::EnvWrapper {
   public:
    void ReplaceFile(const std::string& p, std::string_view d) override {
      if (d.find("database=started") != std::string_view::npos) {
        throw IOError(28, p, "No space left on device");
      }
      EnvWrapper::ReplaceFile(p, d);
    }
  } env;
  job_.Domains = domains_[0];
  context_.env = &env;
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbCopyFailed + "\r\n");
  context_.env = Env::Default();
  EXPECT_FALSE(DatabaseExists(DbName(0)));
  ASSERT_FALSE(host_.details.empty());
  EXPECT_NE(host_.details[0].find("No space left on device"), std::string::npos)
      << host_.details[0];
}

TEST_F(DatabaseStageTest, TooLongANameIsRefusedBeforeAnythingIsMade) {
  // 65 characters: one over the server's limit.
  std::string domain = std::string(30, 'l') + "." + std::string(34 - suffix_.size() - 5, 'm') +
                       suffix_ + ".test";
  ASSERT_EQ(domain.size(), 65u);
  std::string name = domain;
  for (char& c : name) c = c == '.' ? '_' : c;
  job_.Domains = domain;
  EXPECT_EQ(RunBatch(job_, context_), domain + kMsgDbCopyFailed + "\r\n");
  ASSERT_EQ(host_.details.size(), 2u);
  EXPECT_NE(host_.details[0].find("超过 64 个字符"), std::string::npos);
  EXPECT_EQ(host_.details[1], domain + kNotRegistered);
  EXPECT_EQ(Values("SELECT COUNT(*) FROM information_schema.SCHEMATA"
                   " WHERE SCHEMA_NAME LIKE 'llll%" + suffix_ + "%'"), "0");
  // The other stages went on.
  EXPECT_EQ(GetFile(dir_ / "sites/" + domain + "/conn.php"),
            "db=" + name + ";host=www." + domain);
}

// A copy of a MyISAM database's directory kept outside the server is copied
// by its files, with the collation its db.opt names: a collation's name,
// nothing else.
TEST_F(DatabaseStageTest, TemplateOutsideTheServerIsCopiedByItsFiles) {
  Admin("DROP TABLE " + template_db_ + ".post");
  Admin("FLUSH TABLES");
  fs::copy(server_.data_dir + template_db_, dir_ / "kept");
  struct Case {
    std::string db_opt;
    std::string collation, comment;
  } cases[] = {
      {"default-character-set=latin1\ndefault-collation=latin1_bin\n", "latin1_bin", ""},
      {"default-collation=latin1_bin COMMENT 'injected'\n",
       Values("SELECT @@collation_server"), ""},
  };
  job_.TemplateDbDir = dir_ / "kept";
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].db_opt);
    PutFile(dir_ / "kept/db.opt", cases[i].db_opt);
    job_.Domains = domains_[i];
    ASSERT_EQ(RunBatch(job_, context_), "");
    EXPECT_EQ(Values("SELECT name FROM " + DbName(i) + ".site"), "template");
    EXPECT_EQ(Values("SELECT CONCAT(DEFAULT_COLLATION_NAME, '|', SCHEMA_COMMENT)"
                     " FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                     DbName(i) + "'"),
              cases[i].collation + "|" + cases[i].comment);
  }
}

// A database of the domain's name that exists already (a run cut short, or
// somebody else's) is neither copied into nor given the statements.
TEST_F(DatabaseStageTest, AnExistingDatabaseIsNeverTouched) {
  Admin("CREATE DATABASE " + DbName(0));
  Admin("CREATE TABLE " + DbName(0) + ".live (v VARCHAR(64)) ENGINE=InnoDB");
  Admin("INSERT INTO " + DbName(0) + ".live VALUES ('operator data')");
  job_.Statements = "INSERT INTO site VALUES ('^domain^')\nDROP TABLE IF EXISTS live\n";
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbCopyFailed + "\r\n");
  ASSERT_EQ(host_.details.size(), 2u);
  EXPECT_NE(host_.details[0].find("database exists"), std::string::npos)
      << host_.details[0];
  EXPECT_EQ(host_.details[1], domains_[0] + kNotRegistered);
  EXPECT_EQ(Values("SELECT TABLE_NAME FROM information_schema.TABLES"
                   " WHERE TABLE_SCHEMA = '" + DbName(0) + "'"), "live");
  EXPECT_EQ(Values("SELECT v FROM " + DbName(0) + ".live"), "operator data");
  // The other stages went on, and the next domain got its database.
  EXPECT_EQ(GetFile(dir_ / "sites/" + domains_[0] + "/conn.php"),
            "db=" + DbName(0) + ";host=www." + domains_[0]);
  EXPECT_EQ(Values("SELECT name FROM " + DbName(1) + ".site ORDER BY name"),
            "template,www" + domains_[1]);
}

// A database of the name made after the run looked (another run's domain
// whose name gives the same database name) is not the run's: neither the
// rerun nor a removal takes it for an unfinished clone.
TEST_F(DatabaseStageTest, ADatabaseOfTheNameMadeMeanwhileIsNeverTheRunsOwn) {
  class MakingEnv : public test::EnvWrapper {
   public:
    MakingEnv(std::string dir, std::function<void()> make)
        : dir_(std::move(dir)), make_(std::move(make)) {}
    // As the clone reads the template database's directory.
    bool ListDir(const std::string& d, std::vector<DirEntry>* e, std::string* r) override {
      if (d == dir_ && make_) std::exchange(make_, nullptr)();
      return EnvWrapper::ListDir(d, e, r);
    }

   private:
    std::string dir_;
    std::function<void()> make_;
  } env(job_.TemplateDbDir, [&] {
    Admin("CREATE DATABASE " + DbName(0));
    Admin("CREATE TABLE " + DbName(0) + ".live (v INT)");
  });
  job_.Domains = domains_[0];
  context_.env = &env;
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbCopyFailed + "\r\n");
  context_.env = Env::Default();

  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbCopyFailed + "\r\n");
  EXPECT_EQ(Values("SELECT TABLE_NAME FROM information_schema.TABLES"
                   " WHERE TABLE_SCHEMA = '" + DbName(0) + "'"), "live");
}

TEST_F(DatabaseStageTest, MissingTemplateEndsTheRunAndClosesTheConnection) {
  job_.TemplateDbDir = server_.data_dir + "no_such_template";
  EXPECT_THROW(RunBatch(job_, context_), IOError);
  EXPECT_TRUE(host_.messages.empty());
}

// The clone itself reports a template directory that is gone (or cannot be
// read) as its reason, with the system's text, and makes nothing; and a
// table lock it cannot release (its session killed while it copies the
// files under the lock) is reported, after what it was doing.
TEST_F(DatabaseStageTest, TheCloneSaysWhyItFailedEvenWhenItCannotUnlock) {
  connection_->SetHost("localhost");
  connection_->SetPort(3306);
  connection_->SetUser(job_.DbUser);
  connection_->SetPassword(job_.DbPassword);
  ASSERT_TRUE(connection_->Open()) << connection_->Error();
  struct CloseAtEnd {
    IMySQL& db;
    ~CloseAtEnd() { db.Close(); }
  } close_at_end{*connection_};

  const std::string missing = server_.data_dir + "no_such_template_" + suffix_;
  CloneResult result = CloneDatabase(
      *connection_, {job_.DataDir, missing, DbName(0), kUtf8, {}, {}}, Env::Default());
  EXPECT_FALSE(result.made);
  EXPECT_FALSE(result.created);
  EXPECT_EQ(result.reason, missing + ": 无法列出模板数据库目录: No such file or directory");
  EXPECT_FALSE(DatabaseExists(DbName(0)));

  // A template of MyISAM tables only is copied by its files under a read
  // lock; the session is killed as the first file is copied.
  Admin("DROP TABLE " + template_db_ + ".post");
  std::shared_ptr<IMySQLQuery> id = connection_->Query("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id && id->Next());
  const std::string session = id->Value(0);
  bool killed = false;
  CloneRequest request{job_.DataDir, job_.TemplateDbDir, DbName(0), kUtf8, [&] {
                         if (!killed) Admin("KILL CONNECTION " + session);
                         killed = true;
                       }, {}};
  result = CloneDatabase(*connection_, request, Env::Default());
  ASSERT_TRUE(killed);
  EXPECT_FALSE(result.made);
  EXPECT_TRUE(result.created);
  EXPECT_TRUE(result.reason.starts_with("UNLOCK TABLES: ")) << result.reason;
  EXPECT_NE(result.reason.find("; 模板的表锁未能释放"), std::string::npos) << result.reason;
  // The unfinished database could not be dropped either, and says so.
  EXPECT_NE(result.reason.find("; 无法删除未完成的数据库: "), std::string::npos) << result.reason;
  // The template's tables are not left locked: the server ended the session.
  Admin("INSERT INTO " + template_db_ + ".site VALUES ('written after')");
}

// The new database's name is quoted as an identifier everywhere, backquotes
// inside it doubled, and its directory is the name in the server's file-name
// encoding.
TEST_F(DatabaseStageTest, TheNameIsQuotedEverywhere) {
  const std::string odd = "odd`name_" + suffix_;
  extra_dbs_.push_back(odd);
  TSiteJob job = job_;
  job.Statements = "INSERT INTO site VALUES ('^domain^')";
  TDomainNames names{"x", "", odd};
  FailureLog log(kUtf8, &host_);
  RunDatabaseStage(job, names, context_, &log);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(Values("SELECT name FROM `odd``name_" + suffix_ + "`.site ORDER BY name"),
            "template,wwwx");
  EXPECT_TRUE(fs::is_directory(server_.data_dir + "odd@0060name_" + suffix_));
}

TEST_F(DatabaseStageTest, InnoDbTemplateIsClonedWhole) {
  const std::string tpl = "dornis_inno_" + suffix_;
  MakeInnoDbTemplate(tpl);
  const std::vector<std::string> tables = {"author", "post", "audit", "`post-meta`"};
  std::vector<std::string> sums;
  for (const std::string& t : tables) sums.push_back(Checksum(tpl, t));
  job_.TemplateDbDir = server_.data_dir + tpl;
  job_.Statements = "CREATE TABLE site_domain AS SELECT '^domain^' AS name\n";

  // The first domain as a user with every right; the second as one with
  // only those the clone needs (no RELOAD to export tablespaces, so the
  // rows go through the server). The result must be the same.
  job_.Domains = domains_[0];
  ASSERT_EQ(RunBatch(job_, context_), "");
  EXPECT_EQ(host_.details, std::vector<std::string>{});
  job_.DbUser = MakeUser("clone", "SELECT, INSERT, CREATE, DROP, ALTER, INDEX,"
                         " REFERENCES, CREATE VIEW, SHOW VIEW, CREATE ROUTINE,"
                         " ALTER ROUTINE, EXECUTE, TRIGGER, EVENT, SET USER");
  job_.DbPassword = "pw";
  job_.Domains = domains_[1];
  host_.details.clear();
  ASSERT_EQ(RunBatch(job_, context_), "") << ::testing::PrintToString(host_.details);
  ASSERT_FALSE(host_.details.empty());
  EXPECT_NE(host_.details[0].find("RELOAD"), std::string::npos) << host_.details[0];
  EXPECT_TRUE(fs::exists(server_.data_dir + DbName(0) + "/post.cfg"));
  EXPECT_TRUE(fs::exists(server_.data_dir + DbName(0) + "/post@002dmeta.cfg"));
  EXPECT_FALSE(fs::exists(server_.data_dir + DbName(1) + "/post.cfg"));

  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(domains_[i]);
    const std::string db = DbName(i);
    for (size_t t = 0; t < tables.size(); ++t) {
      EXPECT_EQ(Checksum(db, tables[t]), sums[t]) << tables[t];
    }
    EXPECT_EQ(Values("SELECT name FROM " + db + ".site_domain"), "www" + domains_[i]);
    EXPECT_EQ(Values("SELECT CONCAT(DEFAULT_CHARACTER_SET_NAME, ' ', DEFAULT_COLLATION_NAME)"
                     " FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + db + "'"),
              "utf8mb4 utf8mb4_unicode_ci");
    // The next counter value after the gap, and the copy's trigger writes
    // into the copy's table.
    Admin("INSERT INTO " + db + ".post (author_id, title) VALUES (2, 'new')");
    EXPECT_EQ(Values("SELECT LAST_INSERT_ID()"), "20");
    EXPECT_EQ(Values("SELECT CONCAT(post_id, note) FROM " + db + ".audit ORDER BY id"),
              "1old,20added");
    // The view and the function read the copy.
    EXPECT_EQ(Values("SELECT title FROM " + db + ".post_titles ORDER BY id"),
                     "first,\xF0\x9F\x98\x80,tenth,new");
    EXPECT_EQ(Values("SELECT " + db + ".post_count()"), "4");
    Admin("CALL " + db + ".add_post('called')");
    EXPECT_EQ(Values("SELECT " + db + ".post_count()"), "5");
    // The foreign key holds.
    EXPECT_FALSE(admin_->Execute("INSERT INTO " + db +
                                 ".post (author_id, title) VALUES (99, 'orphan')"));
    EXPECT_EQ(admin_->ErrNo(), 1452) << admin_->Error();
    // The event exists and acts on the copy.
    EXPECT_EQ(Values("SELECT CONCAT(EVENT_NAME, ' ', STATUS, ' ', EVENT_DEFINITION)"
                     " FROM information_schema.EVENTS WHERE EVENT_SCHEMA = '" + db + "'"),
              "tidy DISABLED DELETE FROM `" + db + "`.audit WHERE note = 'old'");
  }
  // The template is as it was.
  for (size_t t = 0; t < tables.size(); ++t) {
    EXPECT_EQ(Checksum(tpl, tables[t]), sums[t]) << tables[t];
  }
  EXPECT_EQ(Values("SELECT AUTO_INCREMENT FROM information_schema.TABLES"
                   " WHERE TABLE_SCHEMA = '" + tpl + "' AND TABLE_NAME = 'post'"), "20");
  EXPECT_EQ(Values("SELECT " + tpl + ".post_count()"), "3");
  EXPECT_EQ(Values("SELECT EVENT_DEFINITION FROM information_schema.EVENTS"
                   " WHERE EVENT_SCHEMA = '" + tpl + "'"),
            "DELETE FROM `" + tpl + "`.audit WHERE note = 'old'");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(server_.data_dir + tpl)) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"audit.MYD", "audit.MYI", "audit.frm",
                                            "author.frm", "author.ibd", "db.opt",
                                            "post.TRG", "post.frm", "post.ibd",
                                            "post@002dmeta.frm", "post@002dmeta.ibd",
                                            "post_added.TRN", "post_titles.frm"}));
}

// Domains with a hyphen or beyond ASCII get a database of exactly their
// name, whatever the template's engine.
TEST_F(DatabaseStageTest, NamesBeyondLettersAndDigitsGetTheirDatabase) {
  const std::string inno = "dornis_inno_" + suffix_;
  MakeInnoDbTemplate(inno);
  struct Case {
    std::string domain;
    std::string directory;  // in the server's file-name encoding
  } cases[] = {
      {"my-site" + suffix_ + ".test", "my@002dsite" + suffix_ + "_test"},
      {"\xE6\xB5\x8B\xE8\xAF\x95" + suffix_ + ".test", "@6d4b@8bd5" + suffix_ + "_test"},
  };
  // Of MyISAM only (copied by its files), of MyISAM and Aria, and InnoDB.
  const std::string myisam = "dornis_myisam_" + suffix_;
  extra_dbs_.push_back(myisam);
  Admin("CREATE DATABASE " + myisam);
  Admin("CREATE TABLE " + myisam + ".site (name VARCHAR(64)) ENGINE=MyISAM");
  Admin("INSERT INTO " + myisam + ".site VALUES ('template')");
  job_.Statements = "CREATE TABLE site_domain AS SELECT '^domain^' AS name\n";
  for (const std::string& tpl : {myisam, template_db_, inno}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(tpl + " " + c.domain);
      std::string name = c.domain;
      name[name.rfind('.')] = '_';
      extra_dbs_.push_back(name);
      job_.TemplateDbDir = server_.data_dir + tpl;
      job_.Domains = c.domain;
      fs::remove(dir_ / "metabase.txt");
      ASSERT_EQ(RunBatch(job_, context_), "");
      EXPECT_TRUE(DatabaseExists(name));
      EXPECT_TRUE(fs::is_directory(server_.data_dir + c.directory));
      const std::string table = tpl == inno ? "author" : "site";
      EXPECT_EQ(Values("SELECT COUNT(*) FROM " + QuoteIdentifier(name) + "." + table),
                tpl == inno ? "2" : "1");
      EXPECT_EQ(Values("SELECT name FROM " + QuoteIdentifier(name) + ".site_domain"),
                "www" + c.domain);
      // No database of this test under the server's old-style raw name.
      EXPECT_EQ(Values("SELECT COUNT(*) FROM information_schema.SCHEMATA"
                       " WHERE SCHEMA_NAME LIKE '#mysql50#%" + suffix_ + "%'"),
                "0");
      admin_->Execute("DROP DATABASE " + QuoteIdentifier(name));
      fs::remove_all(dir_ / "sites");
    }
  }
}

// A user without the rights the clone needs gets the copy line with the
// server's refusal, and nothing of the new database is left.
TEST_F(DatabaseStageTest, WithoutTheRightsNothingIsLeft) {
  const std::string inno = "dornis_inno_" + suffix_;
  MakeInnoDbTemplate(inno);
  struct Case {
    const char* name;
    const char* user;
    std::string privileges;
  } cases[] = {
      {"no CREATE", "nocreate", "SELECT, INSERT, DROP"},
      // The database is made, its view is refused: it is dropped again.
      {"no CREATE VIEW", "noview", "SELECT, INSERT, CREATE, DROP, ALTER, RELOAD, CREATE ROUTINE,"
                         " TRIGGER, EVENT, SET USER, SHOW VIEW"},
  };
  job_.TemplateDbDir = server_.data_dir + inno;
  job_.Domains = domains_[0];
  job_.Statements = "DO 1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.DbUser = MakeUser(c.user, c.privileges);
    job_.DbPassword = "pw";
    host_.details.clear();
    fs::remove(dir_ / "metabase.txt");
    EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbCopyFailed + "\r\n");
    ASSERT_EQ(host_.details.size(), 2u);
    EXPECT_NE(host_.details[0].find("denied"), std::string::npos) << host_.details[0];
    EXPECT_EQ(host_.details[1], domains_[0] + kNotRegistered);
    EXPECT_FALSE(DatabaseExists(DbName(0)));
    EXPECT_FALSE(fs::exists(server_.data_dir + DbName(0)));
  }
}

}  // namespace
}  // namespace dornis
