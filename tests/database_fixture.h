// A batch run (RunFixture) with the database stage on the private MariaDB
// server: a template database of the case's own holding one MyISAM table,
// `site`, with one row, 'template'; the domains' databases, the template,
// the databases and accounts a case lists are dropped when it ends. Names
// carry this process's id, so runs never meet each other's.
#ifndef DORNIS_TESTS_DATABASE_FIXTURE_H_
#define DORNIS_TESTS_DATABASE_FIXTURE_H_

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "tests/mysql_server.h"
#include "tests/run_fixture.h"
#include "tests/test_util.h"

namespace dornis::test {

class DatabaseFixture : public RunFixture {
 protected:
  // The template "dornis_<tag>_<pid>" and the domains "<stem><pid>.test"
  // (listed in the job); the template's configuration file `config` (its
  // database name "test", its domain "www.example.com"); the run's
  // connection `connection`, UTF-8. A fatal failure when the server is not
  // there: the caller returns on HasFatalFailure().
  void SetUpDatabases(const std::string& tag, const std::vector<std::string>& stems,
                      const std::string& config, std::shared_ptr<IMySQL> connection) {
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_" + tag + "_" + suffix_;
    job_.Domains.clear();
    for (const std::string& stem : stems) {
      domains_.push_back(stem + suffix_ + ".test");
      job_.Domains += domains_.back() + "\n";
    }
    DropAll();
    Admin("CREATE DATABASE " + template_db_);
    Admin("CREATE TABLE " + template_db_ + ".site (name VARCHAR(64)) ENGINE=MyISAM");
    Admin("INSERT INTO " + template_db_ + ".site VALUES ('template')");

    PutFile(dir_ / "tpl/conn.php", config);
    job_.ConfigFile = dir_ / "tpl/conn.php";
    job_.DbNameField = "test";
    job_.DomainField = "www.example.com";
    server_.CloneFrom(template_db_, &job_);
    context_.code_page = CodePage(CodePage::kUtf8);
    context_.mysql = std::move(connection);
  }

  void TearDown() override {
    if (admin_->Connected()) DropAll();
  }

  void Admin(const std::string& sql) {
    ASSERT_TRUE(admin_->Execute(sql)) << sql << ": " << admin_->Error();
  }

  // The first column of every row, joined by ",".
  static std::string Values(IMySQL& db, const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = db.Query(sql);
    if (!q) return "<error " + db.Error() + ">";
    std::string out;
    while (q->Next(-1)) out += (out.empty() ? "" : ",") + q->Value(0);
    return out;
  }
  std::string Values(const std::string& sql) { return Values(*admin_, sql); }

  // The database name of domain `i`: its '.' made '_'.
  std::string DbName(size_t i) const {
    std::string name = domains_[i];
    for (char& c : name) c = c == '.' ? '_' : c;
    return name;
  }

  // True when the server knows a database of exactly this name.
  bool DatabaseExists(const std::string& name) {
    return Values("SELECT COUNT(*) FROM information_schema.SCHEMATA"
                  " WHERE SCHEMA_NAME = " + QuoteString(name)) == "1";
  }

  // A user of this case on localhost with the given global privileges,
  // dropped when the case ends.
  std::string MakeUser(const std::string& tag, const std::string& privileges) {
    const std::string user = "dornis_" + tag + "_" + suffix_;
    users_.push_back(user);
    admin_->Execute("DROP USER IF EXISTS " + QuoteString(user) + "@'localhost'");
    Admin("CREATE USER " + QuoteString(user) + "@'localhost' IDENTIFIED BY 'pw'");
    Admin("GRANT " + privileges + " ON *.* TO " + QuoteString(user) + "@'localhost'");
    return user;
  }

  void DropAll() {
    admin_->Execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(template_db_));
    for (size_t i = 0; i < domains_.size(); ++i) {
      admin_->Execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(DbName(i)));
      // (The site account a run with accounts on gives each domain.)
      admin_->Execute("DROP USER IF EXISTS " + QuoteString(DbName(i)) + "@'localhost'");
    }
    for (const std::string& db : extra_dbs_) {
      admin_->Execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(db));
    }
    for (const std::string& user : users_) {
      admin_->Execute("DROP USER IF EXISTS " + QuoteString(user) + "@'localhost'");
    }
  }

  MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::string suffix_, template_db_;
  std::vector<std::string> domains_;
  std::vector<std::string> extra_dbs_;  // made by a case, dropped at its end
  std::vector<std::string> users_;      // likewise
};

}  // namespace dornis::test

#endif  // DORNIS_TESTS_DATABASE_FIXTURE_H_
