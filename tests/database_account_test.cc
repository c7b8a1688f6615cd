// A database account per site, against the private MariaDB server: each
// site's account reaches its own database and nothing else, its password
// reaches the site's file and nowhere else, an account Dornis did not make
// is never taken over, and reruns, a kill and a removal leave only what the
// record holds.

#include "provisioning/database_account.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "platform/error.h"
#include "provisioning/batch.h"
#include "provisioning/preview.h"
#include "provisioning/reasons.h"
#include "provisioning/removal.h"
#include "provisioning/site_record.h"
#include "provisioning/web_site.h"
#include "tests/database_fixture.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::RecordingHost;


// The connection of the run, keeping every statement it sends the server.
class RecordingMySQL : public TMySQL {
 public:
  static std::shared_ptr<RecordingMySQL> Make() {
    return std::shared_ptr<RecordingMySQL>(new RecordingMySQL());
  }
  bool Execute(const std::string& sql) override {
    statements.push_back(sql);
    if (kill_at_create_user && sql.starts_with("CREATE USER")) ::raise(SIGKILL);
    if (!kill_at.empty() && sql.starts_with(kill_at)) ::raise(SIGKILL);
    if (kill_after_create_user && sql.starts_with("CREATE USER")) {
      if (TMySQL::Execute(sql)) ::raise(SIGKILL);
      return false;
    }
    if (garble_create_user && sql.starts_with("CREATE USER")) {
      // A statement the server refuses with its text echoed back.
      std::string bad = sql;
      bad.replace(bad.find("IDENTIFIED"), 10, "IDENTIFIEDX");
      return TMySQL::Execute(bad);
    }
    return TMySQL::Execute(sql);
  }
  bool garble_create_user = false;
  bool kill_at_create_user = false;  // dies as it would send CREATE USER
  bool kill_after_create_user = false;  // dies once the server made the account
  std::string kill_at;  // dies as it would send a statement that starts so
  std::shared_ptr<IMySQLQuery> Query(const std::string& sql) override {
    statements.push_back(sql);
    return TMySQL::Query(sql);
  }
  std::vector<std::string> statements;

 private:
  RecordingMySQL() = default;
};

class DatabaseAccountTest : public test::DatabaseFixture {
 protected:
  void SetUp() override {
    // Two domains whose database names a GRANT pattern would not tell
    // apart: '_' there matches any character, '-' too.
    SetUpDatabases("atpl", {"x.y", "x-y"},
                   "db=test;user=tpl_admin;pass='TplSecret';host=www.example.com\n",
                   connection_);
    if (HasFatalFailure()) return;
    // The operator's account must be able to make accounts and grant.
    job_.DbUser = "root";
    job_.DbPassword = server_.root_password;
    job_.Accounts = {true, "tpl_admin", "pass='", "'"};
  }

  bool AccountThere(const std::string& name) {
    return Values("SELECT COUNT(*) FROM mysql.user WHERE User = " + QuoteString(name) +
                  " AND Host = 'localhost'") == "1";
  }

  std::string SiteFile(size_t i) { return GetFile(dir_ / "sites/" + domains_[i] + "/conn.php"); }

  // The password the site's file holds.
  std::string SitePassword(size_t i) {
    const std::string text = SiteFile(i);
    const size_t from = text.find("pass='") + 6;
    return text.substr(from, text.find('\'', from) - from);
  }

  // A connection as `user` on localhost; check Connected().
  std::shared_ptr<IMySQL> ConnectAs(const std::string& user, const std::string& password) {
    std::shared_ptr<IMySQL> db = TMySQL::Create();
    db->SetHost("localhost");
    db->SetPort(server_.port);
    db->SetUser(user);
    db->SetPassword(password);
    db->Open();
    return db;
  }

  // Every text a run shows, logs or keeps outside the site's file.
  std::string EverythingButTheSite() {
    std::string all;
    for (const std::string& m : host_.messages) all += m + "\n";
    for (const std::string& d : host_.details) all += d + "\n";
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "records")) {
      if (e.is_regular_file()) all += GetFile(e.path().string());
    }
    for (const std::string& s : connection_->statements) all += s + "\n";
    return all;
  }

  // From an empty server and site root with the template database, runs
  // the job in a child process that `prepare` sets up to die (SIGKILL);
  // asserts that it did.
  void RunKilled(const std::function<void(TRunContext*, RecordingMySQL*)>& prepare) {
    DropAll();
    fs::remove_all(dir_ / "records");
    fs::remove_all(dir_ / "sites");
    Admin("CREATE DATABASE " + template_db_);
    Admin("CREATE TABLE " + template_db_ + ".site (name VARCHAR(64)) ENGINE=MyISAM");
    pid_t pid = ::fork();
    if (pid == 0) {
      std::shared_ptr<RecordingMySQL> dying = RecordingMySQL::Make();
      TRunContext context = context_;
      context.mysql = dying;
      prepare(&context, dying.get());
      RunBatch(job_, context);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  std::shared_ptr<RecordingMySQL> connection_ = RecordingMySQL::Make();
};

TEST_F(DatabaseAccountTest, EachSiteReachesItsOwnDatabaseOnlyWithAPasswordNoLogHolds) {
  job_.Statements = "INSERT INTO site VALUES ('^dbuser^ ^dbname^')";
  ASSERT_EQ(RunBatch(job_, context_), "") << ::testing::PrintToString(host_.details);

  const std::string all = EverythingButTheSite();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(domains_[i]);
    const std::string account = DbName(i);
    const std::string password = SitePassword(i);
    ASSERT_EQ(password.size(), kAccountPasswordChars) << SiteFile(i);
    EXPECT_EQ(SiteFile(i), "db=" + DbName(i) + ";user=" + account + ";pass='" + password +
                               "';host=www." + domains_[i] + "\n");
    EXPECT_EQ(all.find(password), std::string::npos) << "the password leaked";
    EXPECT_EQ(all.find("TplSecret"), std::string::npos);

    std::shared_ptr<IMySQL> site = ConnectAs(account, password);
    ASSERT_TRUE(site->Connected()) << site->Error();
    EXPECT_EQ(Values(*site, "SELECT name FROM " + QuoteIdentifier(DbName(i)) +
                                ".site ORDER BY name"),
              "template," + account + " " + DbName(i));
    EXPECT_TRUE(site->Execute("CREATE TABLE " + QuoteIdentifier(DbName(i)) + ".own (a INT)"))
        << site->Error();
    // Not the other site's database, whose name its GRANT pattern would
    // match unescaped, nor the template, nor the server's own tables.
    for (const std::string& other : {DbName(1 - i), template_db_, std::string("mysql")}) {
      EXPECT_FALSE(site->Execute("SELECT * FROM " + QuoteIdentifier(other) + ".site"))
          << other;
      EXPECT_EQ(site->ErrNo(), 1142) << site->Error();  // SELECT command denied
      EXPECT_FALSE(site->Execute("USE " + QuoteIdentifier(other))) << other;
    }
    EXPECT_FALSE(site->Execute("CREATE DATABASE " + QuoteIdentifier(DbName(i) + "2")));
    // One account, on localhost only.
    EXPECT_EQ(Values(*admin_, "SELECT Host FROM mysql.user WHERE User = " + QuoteString(account)),
              "localhost");

    std::string record = GetFile(dir_ / "records/" + domains_[i] + ".record");
    EXPECT_NE(record.find("account=done\n"), std::string::npos) << record;
    EXPECT_NE(record.find("account_name=" + account + "\n"), std::string::npos) << record;
    std::string detail;
    EXPECT_EQ(FindWebSite(domains_[i], &iis_, &detail), SiteLookup::kRegistered);
  }
  EXPECT_NE(SitePassword(0), SitePassword(1));

  // The removal drops the accounts with the databases, and nothing else.
  TSiteJob removal = job_;
  TRemoval removed = RemoveBatch(removal, context_);
  EXPECT_EQ(removed.log, "");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(removed.report.find(domains_[i] + ": 已删除账户 " + AccountSql(DbName(i))),
              std::string::npos)
        << removed.report;
    EXPECT_FALSE(AccountThere(DbName(i)));
  }
  EXPECT_TRUE(AccountThere(server_.test_user));
}

// The statement grants nothing beyond the account's own database: each of
// the lines SHOW GRANTS gives names it or no database at all.
TEST_F(DatabaseAccountTest, TheGrantNamesTheOwnDatabaseAlone) {
  job_.Domains = domains_[0];
  ASSERT_EQ(RunBatch(job_, context_), "");
  std::string escaped;
  for (char c : DbName(0)) escaped += c == '_' ? std::string("\\_") : std::string(1, c);
  EXPECT_EQ(Values(*admin_, "SHOW GRANTS FOR " + AccountSql(DbName(0))),
            "GRANT USAGE ON *.* TO `" + DbName(0) + "`@`localhost` IDENTIFIED BY PASSWORD '" +
                Values(*admin_, "SELECT PASSWORD(" + QuoteString(SitePassword(0)) + ")") +
                "',GRANT ALL PRIVILEGES ON `" + escaped + "`.* TO `" + DbName(0) +
                "`@`localhost`");
}

TEST_F(DatabaseAccountTest, AnAccountDornisDidNotMakeIsNeverTakenOver) {
  // Somebody's account under the name the first site's would have.
  const std::string name = DbName(0);
  Admin("CREATE USER " + AccountSql(name) + " IDENTIFIED BY 'theirs'");
  Admin("GRANT SELECT ON " + QuoteIdentifier(template_db_) + ".* TO " + AccountSql(name));
  const std::string grants = Values(*admin_, "SHOW GRANTS FOR " + AccountSql(name));

  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbAccountFailed + "\r\n");
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d == domains_[0] + kMsgDbAccountFailed + " (账户 " + AccountSql(name) +
                    " 已存在, 且不是 Dornis 为该域名建立的: 保留不动)";
  })) << ::testing::PrintToString(host_.details);
  EXPECT_TRUE(ConnectAs(name, "theirs")->Connected());
  EXPECT_EQ(Values(*admin_, "SHOW GRANTS FOR " + AccountSql(name)), grants);
  std::string detail;
  EXPECT_EQ(FindWebSite(domains_[0], &iis_, &detail), SiteLookup::kAbsent);
  EXPECT_EQ(FindWebSite(domains_[1], &iis_, &detail), SiteLookup::kRegistered);
  // The site's file keeps the template's account, no new password.
  EXPECT_NE(SiteFile(0).find("tpl_admin"), std::string::npos);

  // The preview foresees it; a rerun refuses it again; the removal takes
  // the site and its database, and leaves the account.
  context_.mysql = TMySQL::Create();
  TPreview preview = PreviewBatch(job_, context_);
  EXPECT_NE(preview.log.find(domains_[0] + kMsgDbAccountFailed), std::string::npos)
      << preview.text;
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbAccountFailed + "\r\n" +
                                          domains_[1] + kMsgSiteExists + "\r\n");
  TRemoval removed = RemoveBatch(job_, context_);
  EXPECT_EQ(removed.log, domains_[0] + "未删除!\r\n") << removed.report;
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d.starts_with(domains_[0] + "未删除! (账户 " + AccountSql(name) +
                         ": 不是 Dornis 建立的");
  })) << ::testing::PrintToString(host_.details);
  EXPECT_FALSE(DatabaseExists(DbName(0)));
  EXPECT_TRUE(ConnectAs(name, "theirs")->Connected());
  EXPECT_EQ(Values(*admin_, "SHOW GRANTS FOR " + AccountSql(name)), grants);
  EXPECT_FALSE(AccountThere(DbName(1)));
}

TEST_F(DatabaseAccountTest, AnOperatorWithoutGrantOptionLeavesNoAccountBehind) {
  // The test user may do everything but grant.
  job_.DbUser = server_.test_user;
  job_.DbPassword = server_.test_password;
  job_.Domains = domains_[0];
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbAccountFailed + "\r\n");
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d.starts_with(domains_[0] + kMsgDbAccountFailed + " (GRANT ALL PRIVILEGES ON ") &&
           d.find("Access denied") != std::string::npos;
  })) << ::testing::PrintToString(host_.details);
  EXPECT_FALSE(AccountThere(DbName(0)));
  EXPECT_EQ(GetFile(dir_ / "records/" + domains_[0] + ".record").find("account=started"),
            std::string::npos);

  // With an operator who may grant, the rerun completes the site.
  job_.DbUser = "root";
  job_.DbPassword = server_.root_password;
  host_ = RecordingHost();
  EXPECT_EQ(RunBatch(job_, context_), "") << ::testing::PrintToString(host_.details);
  EXPECT_TRUE(ConnectAs(DbName(0), SitePassword(0))->Connected());
}

// kill -9 after the account is made and before the site's file names it:
// the rerun gives the account Dornis made a new password and writes that
// one into the file, so the site logs in.
TEST_F(DatabaseAccountTest, ARunKilledBeforeTheConfigurationIsCompletedByTheRerun) {
  job_.Domains = domains_[0];
  job_.Statements = "INSERT INTO site VALUES ('^dbuser^')";
  const std::string name = DbName(0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Dies at the first event after its statement ran.
    class KillingHost : public RecordingHost {
     public:
      KillingHost(const test::MySQLServer& server, std::string name)
          : name_(std::move(name)) {
        server.ConfigureRoot(*db_);
      }
      void ProcessMessages() override {
        if (!db_->Connected() && !db_->Open()) ::_exit(3);
        std::shared_ptr<IMySQLQuery> q = db_->Query(
            "SELECT COUNT(*) FROM mysql.user WHERE User = " + QuoteString(name_));
        if (q && q->Next() && q->Value(0) == "1") ::raise(SIGKILL);
      }

     private:
      std::string name_;
      std::shared_ptr<IMySQL> db_ = TMySQL::Create();
    } host(server_, name);
    TRunContext context = context_;
    context.host = &host;
    context.mysql = TMySQL::Create();
    RunBatch(job_, context);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(AccountThere(name));
  // The site's file is the template's copy: its password is not the
  // account's.
  EXPECT_NE(SiteFile(0).find("pass='TplSecret'"), std::string::npos);
  std::string record = GetFile(dir_ / "records/" + domains_[0] + ".record");
  EXPECT_NE(record.find("account_name=" + name), std::string::npos) << record;

  // The preview says what the rerun will do, and shows no password.
  {
    context_.mysql = TMySQL::Create();
    TPreview preview = PreviewBatch(job_, context_);
    EXPECT_NE(preview.text.find(std::string(kLabelPreviewDbUser) + ": " + name +
                                " (先前运行建立: 将获得新密码)"),
              std::string::npos)
        << preview.text;
    EXPECT_NE(preview.text.find("tpl_admin -> " + name + ": 1, 密码 (新建): 1"), std::string::npos)
        << preview.text;
    context_.mysql = connection_;
  }

  host_ = RecordingHost();
  ASSERT_EQ(RunBatch(job_, context_), "") << ::testing::PrintToString(host_.details);
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d == domains_[0] + ": 先前运行建立的账户 " + AccountSql(name) + " 获得新密码";
  })) << ::testing::PrintToString(host_.details);
  std::shared_ptr<IMySQL> site = ConnectAs(name, SitePassword(0));
  ASSERT_TRUE(site->Connected()) << site->Error() << SiteFile(0);
  // The database was cloned again (its statements had not all run): one row.
  EXPECT_EQ(Values(*site, "SELECT name FROM " + QuoteIdentifier(DbName(0)) +
                              ".site ORDER BY name"),
            "template," + name);
  EXPECT_EQ(EverythingButTheSite().find(SitePassword(0)), std::string::npos);
}

// kill -9 after the record says the account is being made and before its
// CREATE USER; then somebody makes an account of that name. Neither the
// preview, nor a rerun, nor a removal (straight away or after the rerun)
// takes it: not altered, not granted, not dropped, not claimed.
TEST_F(DatabaseAccountTest, AnAccountMadeAfterAKilledRunSaidStartedIsNeverTakenOver) {
  job_.Domains = domains_[0];
  const std::string name = DbName(0);
  for (const bool rerun_first : {true, false}) {
    SCOPED_TRACE(rerun_first ? "rerun, then removal" : "removal");
    RunKilled([](TRunContext*, RecordingMySQL* dying) { dying->kill_at_create_user = true; });
    if (HasFatalFailure()) return;
    const std::string record_file = dir_ / "records/" + domains_[0] + ".record";
    ASSERT_NE(GetFile(record_file).find("account=started"), std::string::npos);
    ASSERT_FALSE(AccountThere(name));
    Admin("CREATE USER " + AccountSql(name) + " IDENTIFIED BY 'theirs'");
    const std::string grants = Values(*admin_, "SHOW GRANTS FOR " + AccountSql(name));
    auto untouched = [&] {
      EXPECT_TRUE(ConnectAs(name, "theirs")->Connected());
      EXPECT_EQ(Values(*admin_, "SHOW GRANTS FOR " + AccountSql(name)), grants);
    };
    auto told = [&](const std::string& line) {
      EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const auto& d) {
        return d.starts_with(domains_[0] + line + " (账户 " + AccountSql(name) + " 已存在");
      })) << ::testing::PrintToString(host_.details);
    };
    host_ = RecordingHost();
    if (rerun_first) {
      context_.mysql = TMySQL::Create();
      EXPECT_NE(PreviewBatch(job_, context_).log.find(domains_[0] + kMsgDbAccountFailed),
                std::string::npos);
      context_.mysql = connection_;
      EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbAccountFailed + "\r\n");
      told(kMsgDbAccountFailed);
      untouched();
      EXPECT_NE(SiteFile(0).find("tpl_admin"), std::string::npos);
      EXPECT_NE(GetFile(record_file).find("account=none"), std::string::npos);
    }
    host_ = RecordingHost();
    TRemoval removed = RemoveBatch(job_, context_);
    EXPECT_EQ(removed.log, domains_[0] + "未删除!\r\n") << removed.report;
    EXPECT_FALSE(DatabaseExists(name));
    untouched();
    EXPECT_NE(GetFile(record_file).find("account=none"), std::string::npos);
    if (!rerun_first) told("未删除!");
  }
}

// kill -9 the moment the server has made the account, before the record
// says so: the server keeps the hash the record's proof was made from, so
// the account is the killed run's. The preview and a rerun take it again
// (a new password, its grant), and a removal, straight away or after the
// rerun, drops it: nothing is left that no run can take back.
TEST_F(DatabaseAccountTest, AnAccountMadeRightBeforeTheKillIsTakenBack) {
  job_.Domains = domains_[0];
  const std::string name = DbName(0);
  for (const bool rerun_first : {true, false}) {
    SCOPED_TRACE(rerun_first ? "rerun, then removal" : "removal");
    RunKilled([](TRunContext*, RecordingMySQL* dying) { dying->kill_after_create_user = true; });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(AccountThere(name));
    const std::string record_file = dir_ / "records/" + domains_[0] + ".record";
    const std::string record = GetFile(record_file);
    ASSERT_NE(record.find("account=started"), std::string::npos) << record;
    // The record proves the account without holding its password's hash.
    const std::string hash = Values(*admin_, "SELECT authentication_string FROM mysql.user "
                                             "WHERE User = " + QuoteString(name));
    ASSERT_EQ(hash.size(), 41u) << hash;
    EXPECT_EQ(record.find(hash.substr(1, 12)), std::string::npos) << record;

    host_ = RecordingHost();
    if (rerun_first) {
      context_.mysql = TMySQL::Create();
      TPreview preview = PreviewBatch(job_, context_);
      EXPECT_EQ(preview.log, "") << preview.text;
      EXPECT_NE(preview.text.find(std::string(kLabelPreviewDbUser) + ": " + name +
                                  " (先前运行建立: 将获得新密码)"),
                std::string::npos)
          << preview.text;
      context_.mysql = connection_;
      ASSERT_EQ(RunBatch(job_, context_), "") << ::testing::PrintToString(host_.details);
      EXPECT_TRUE(ConnectAs(name, SitePassword(0))->Connected()) << SiteFile(0);
      EXPECT_NE(GetFile(record_file).find("account=done"), std::string::npos);
      EXPECT_EQ(GetFile(record_file).find("account_proof"), std::string::npos);
    }
    TRemoval removed = RemoveBatch(job_, context_);
    EXPECT_EQ(removed.log, "") << ::testing::PrintToString(host_.details);
    EXPECT_NE(removed.report.find(domains_[0] + ": 已删除账户 " + AccountSql(name)),
              std::string::npos)
        << removed.report;
    EXPECT_FALSE(AccountThere(name));
    EXPECT_FALSE(DatabaseExists(name));
    EXPECT_NE(GetFile(record_file).find("account=none"), std::string::npos);
  }
}

// After a run killed with its database cloned, the preview foresees what
// the rerun does with it: one whose statements had not all run is cloned
// anew, one finished is kept; neither is "somebody's database", and the
// rerun then logs nothing.
TEST_F(DatabaseAccountTest, APreviewAfterAKillForeseesTheRerun) {
  job_.Domains = domains_[0];
  job_.Statements = "INSERT INTO site VALUES ('^dbuser^')";
  const std::string name = DbName(0);
  // Dies as it would replace the site's configuration file.
  class KillAtConfig : public test::EnvWrapper {
   public:
    void ReplaceFile(const std::string& p, std::string_view d) override {
      if (p.ends_with("conn.php")) ::raise(SIGKILL);
      EnvWrapper::ReplaceFile(p, d);
    }
    void ReplacePrivateFile(const std::string& p, std::string_view d) override {
      if (p.ends_with("conn.php")) ::raise(SIGKILL);
      EnvWrapper::ReplacePrivateFile(p, d);
    }
  };
  struct Case {
    const char* killed;
    bool at_config;          // else at the operator's statement
    const char* database;    // the record's database step then
    const char* note;
  };
  for (const Case& c : {Case{"among the statements", false, "database=started",
                             " (先前运行未完成: 将删除并重新复制)"},
                        Case{"at the configuration", true, "database=done",
                             " (先前运行建立: 保留, 语句不再执行)"}}) {
    SCOPED_TRACE(c.killed);
    KillAtConfig env;
    RunKilled([&](TRunContext* context, RecordingMySQL* dying) {
      if (c.at_config) {
        context->env = &env;
      } else {
        dying->kill_at = "INSERT INTO site";
      }
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(DatabaseExists(name));
    ASSERT_NE(GetFile(dir_ / "records/" + domains_[0] + ".record").find(c.database),
              std::string::npos);

    host_ = RecordingHost();
    context_.mysql = TMySQL::Create();
    TPreview preview = PreviewBatch(job_, context_);
    EXPECT_EQ(preview.log, "") << preview.text;
    EXPECT_NE(preview.text.find(std::string(kLabelPreviewDbName) + ": " + name + c.note),
              std::string::npos)
        << preview.text;
    context_.mysql = connection_;
    EXPECT_EQ(RunBatch(job_, context_), "") << ::testing::PrintToString(host_.details);
    std::shared_ptr<IMySQL> site = ConnectAs(name, SitePassword(0));
    ASSERT_TRUE(site->Connected()) << site->Error();
    // The statement ran once in the database that stays.
    EXPECT_EQ(Values(*site, "SELECT name FROM " + QuoteIdentifier(name) + ".site ORDER BY name"),
              name);
    EXPECT_EQ(RemoveBatch(job_, context_).log, "");
  }
}

// A refused CREATE USER whose error text echoes the statement: the detail
// log gets the server's text with the hash made unreadable, and nothing is
// recorded.
TEST_F(DatabaseAccountTest, AnErrorThatEchoesTheStatementCarriesNoHash) {
  job_.Domains = domains_[0];
  connection_->garble_create_user = true;
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbAccountFailed + "\r\n");
  std::string hash;
  for (const std::string& sql : connection_->statements) {
    if (sql.starts_with("CREATE USER")) hash = sql.substr(sql.find("'*") + 1, 41);
  }
  ASSERT_EQ(hash.size(), 41u);
  const auto entry =
      std::find_if(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
        return d.starts_with(domains_[0] + kMsgDbAccountFailed + " (CREATE USER");
      });
  ASSERT_NE(entry, host_.details.end()) << ::testing::PrintToString(host_.details);
  EXPECT_NE(entry->find("near 'IDENTIFIEDX WITH mysql_native_password AS '<hash>"),
            std::string::npos)
      << *entry;
  // Not even the part of it the server echoed.
  for (const std::string& d : host_.details) {
    EXPECT_EQ(d.find(hash.substr(0, 12)), std::string::npos) << d;
  }
  EXPECT_FALSE(AccountThere(DbName(0)));
  EXPECT_EQ(GetFile(dir_ / "records/" + domains_[0] + ".record").find("account_name"),
            std::string::npos);
}

TEST_F(DatabaseAccountTest, ARandomSourceThatFailsMakesNoAccount) {
  class NoRandomEnv : public test::EnvWrapper {
   public:
    void RandomBytes(void*, size_t) override {
      throw Error("cannot read the system's random source: Function not implemented");
    }
  } env;
  context_.env = &env;
  job_.Domains = domains_[0];
  EXPECT_EQ(RunBatch(job_, context_), domains_[0] + kMsgDbAccountFailed + "\r\n");
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d == domains_[0] + kMsgDbAccountFailed +
                    " (cannot read the system's random source: Function not implemented)";
  })) << ::testing::PrintToString(host_.details);
  EXPECT_FALSE(AccountThere(DbName(0)));
  EXPECT_NE(SiteFile(0).find("pass='TplSecret'"), std::string::npos);
  std::string detail;
  EXPECT_EQ(FindWebSite(domains_[0], &iis_, &detail), SiteLookup::kAbsent);
}

TEST_F(DatabaseAccountTest, ARemovalWithoutTheServerKeepsTheAccountForTheNext) {
  job_.Domains = domains_[0];
  ASSERT_EQ(RunBatch(job_, context_), "");
  TSiteJob no_db = job_;
  no_db.CopyDatabase = false;
  TRemoval removed = RemoveBatch(no_db, context_);
  EXPECT_NE(removed.log.find(domains_[0] + "未删除!"), std::string::npos) << removed.log;
  EXPECT_TRUE(AccountThere(DbName(0)));
  removed = RemoveBatch(job_, context_);
  EXPECT_EQ(removed.log, "");
  EXPECT_FALSE(AccountThere(DbName(0)));
  EXPECT_NE(removed.report.find(domains_[0] + ": 已删除账户 " + AccountSql(DbName(0))),
            std::string::npos);
  // Nothing is left to take: the record is empty.
  removed = RemoveBatch(job_, context_);
  EXPECT_EQ(removed.report, domains_[0] + ": 没有可删除的内容\r\n");
}

}  // namespace
}  // namespace dornis
