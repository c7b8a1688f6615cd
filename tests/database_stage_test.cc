// The database stage end to end: template databases on the private MariaDB
// server are cloned by copying their directories inside its data directory,
// and the operator's statements run against the copies.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "provisioning/batch.h"
#include "provisioning/database_stage.h"
#include "provisioning/failure_log.h"
#include "tests/mysql_server.h"
#include "tests/run_fixture.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::RecordingHost;
using test::TempDir;

const CodePage kUtf8(CodePage::kUtf8);

class DatabaseStageTest : public test::RunFixture {
 protected:
  void SetUp() override {
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    // Names of this process's own, so that runs never meet each other's.
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_tpl_" + suffix_;
    domains_ = {"a" + suffix_ + ".test", "b" + suffix_ + ".test"};
    DropAll();
    Admin("CREATE DATABASE " + template_db_);
    Admin("CREATE TABLE " + template_db_ +
          ".site (name VARCHAR(64)) ENGINE=MyISAM");
    Admin("INSERT INTO " + template_db_ + ".site VALUES ('template')");
    Admin("CREATE TABLE " + template_db_ +
          ".post (id INT PRIMARY KEY, title VARCHAR(64)) ENGINE=Aria");
    Admin("INSERT INTO " + template_db_ + ".post VALUES (1, 'hello'), (2, 'world')");

    PutFile(dir_ / "tpl/conn.php", "db=test;host=www.example.com");
    job_.ConfigFile = dir_ / "tpl/conn.php";
    job_.DbNameField = "test";
    job_.DomainField = "www.example.com";
    job_.DbUser = server_.test_user;
    job_.DbPassword = server_.test_password;
    job_.DataDir = server_.data_dir;
    job_.TemplateDbDir = server_.data_dir + template_db_;
    job_.CopyDatabase = true;
    job_.Domains = domains_[0] + "\n" + domains_[1] + "\n";

    context_.code_page = kUtf8;
    context_.mysql = connection_;
  }

  void TearDown() override {
    if (admin_->Connected()) DropAll();
    // The window's connection is closed after every domain.
    EXPECT_FALSE(connection_->Connected());
  }

  void Admin(const std::string& sql) {
    ASSERT_TRUE(admin_->Execute(sql)) << sql << ": " << admin_->Error();
  }

  // The first column of every row, joined by ",".
  std::string Values(const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = admin_->Query(sql);
    if (!q) return "<error " + admin_->Error() + ">";
    std::string out;
    while (q->Next(-1)) out += (out.empty() ? "" : ",") + q->Value(0);
    return out;
  }

  std::string DbName(size_t i) const {
    std::string name = domains_[i];
    name[name.find('.')] = '_';
    return name;
  }

  std::string Failed(size_t i, const std::string& statement) const {
    return domains_[i] + kMsgStatementFailed + statement + "\r\n";
  }

  void DropAll() {
    admin_->Execute("DROP DATABASE IF EXISTS " + template_db_);
    for (size_t i = 0; i < domains_.size(); ++i) {
      admin_->Execute("DROP DATABASE IF EXISTS " + DbName(i));
    }
  }

  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::shared_ptr<IMySQL> connection_ = TMySQL::Create();
  std::string suffix_, template_db_;
  std::vector<std::string> domains_;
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
  // The window may breathe after every statement, failed or not.
  EXPECT_GE(host_.process_calls, 4);
}

TEST_F(DatabaseStageTest, WithoutAConnectionEveryStatementIsLogged) {
  job_.Domains = domains_[0];
  job_.DbPassword = "wrong";
  job_.Statements = "INSERT INTO site VALUES ('^domain^')\nDO 1\n";
  EXPECT_EQ(RunBatch(job_, context_),
            Failed(0, "INSERT INTO site VALUES ('www" + domains_[0] + "')") +
                Failed(0, "DO 1"));
  // The copy itself needs no connection.
  EXPECT_EQ(Values("SELECT name FROM " + DbName(0) + ".site"), "template");
}

TEST_F(DatabaseStageTest, UnflushedTemplateRowsArriveWhole) {
  // Rows written just before the run sit in the server's caches, not yet in
  // the table files.
  for (int i = 3; i < 200; ++i) {
    Admin("INSERT INTO " + template_db_ + ".post VALUES (" + std::to_string(i) +
          ", 'fresh')");
  }
  job_.Domains = domains_[0];
  ASSERT_EQ(RunBatch(job_, context_), "");
  EXPECT_EQ(Values("SELECT COUNT(*) FROM " + DbName(0) + ".post"), "199");
  EXPECT_EQ(Values("SELECT COUNT(*) FROM " + DbName(0) + ".site"), "1");
}

TEST_F(DatabaseStageTest, RefusedCopiesGetTheCopyLine) {
  const std::string copy_failed = domains_[0] + kMsgDbCopyFailed + "\r\n";
  struct Case {
    const char* name;
    std::string data_dir;
    std::string template_dir;
  } cases[] = {
      // A template with InnoDB tables cannot be cloned by copying files.
      {"innodb", server_.data_dir, server_.data_dir + "dornis_inno_" + suffix_},
      // The copy would land inside its own source.
      {"inside", job_.TemplateDbDir, job_.TemplateDbDir},
  };
  Admin("CREATE DATABASE dornis_inno_" + suffix_);
  Admin("CREATE TABLE dornis_inno_" + suffix_ + ".t (id INT) ENGINE=InnoDB");
  job_.Domains = domains_[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.DataDir = c.data_dir;
    job_.TemplateDbDir = c.template_dir;
    fs::remove(dir_ / "metabase.txt");  // each case registers the site anew
    EXPECT_EQ(RunBatch(job_, context_), copy_failed);
    EXPECT_FALSE(fs::exists(c.data_dir + "/" + DbName(0)));
  }
  // An empty template directory would copy the file system's root: the
  // run refuses the job before the first domain.
  job_.TemplateDbDir = "";
  EXPECT_THROW(RunBatch(job_, context_), Error);
  EXPECT_FALSE(fs::exists(server_.data_dir + "/" + DbName(0)));
  Admin("DROP DATABASE dornis_inno_" + suffix_);
}

TEST_F(DatabaseStageTest, MissingTemplateEndsTheRunAndClosesTheConnection) {
  job_.TemplateDbDir = server_.data_dir + "no_such_template";
  EXPECT_THROW(RunBatch(job_, context_), IOError);
  EXPECT_TRUE(host_.messages.empty());
}

// USE quotes the name as an identifier, backquotes inside it doubled.
TEST_F(DatabaseStageTest, UseStatementQuotesTheName) {
  const std::string odd = "odd`name_" + suffix_;
  Admin("CREATE DATABASE `odd``name_" + suffix_ + "`");
  Admin("CREATE TABLE `odd``name_" + suffix_ + "`.t (v VARCHAR(64))");
  TSiteJob job = job_;
  job.TemplateDbDir = "";  // only the statements matter here
  job.Statements = "INSERT INTO t VALUES ('^domain^')";
  TDomainNames names{"x", "", odd};
  FailureLog log(kUtf8, &host_);
  RunDatabaseStage(job, names, context_, &log);
  EXPECT_EQ(log.text(), std::string("x") + kMsgDbCopyFailed + "\r\n");
  EXPECT_EQ(Values("SELECT v FROM `odd``name_" + suffix_ + "`.t"), "wwwx");
  Admin("DROP DATABASE `odd``name_" + suffix_ + "`");
}

}  // namespace
}  // namespace dornis
