// The preview of a run against the private MariaDB server: every kind of
// refusal is foreseen, nothing is changed, and the run then logs exactly
// the lines the preview said it would.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "provisioning/preview.h"
#include "provisioning/reasons.h"
#include "provisioning/site_record.h"
#include "tests/mysql_server.h"
#include "tests/run_fixture.h"
#include "tests/test_util.h"
#include "webserver/host_name.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
// Everything under `root` (test::Tree) but the domains' lock files, which
// a preview takes as a run does; the records themselves must not change.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree = test::Tree(root);
  std::erase_if(tree, [](const auto& entry) {
    return entry.first.starts_with("records/") && entry.first.ends_with(".lock");
  });
  return tree;
}

class PreviewTest : public test::RunFixture {
 protected:
  void SetUp() override {
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_ptpl_" + suffix_;
    Drop();
    Admin("CREATE DATABASE " + template_db_);
    Admin("CREATE TABLE " + template_db_ + ".t (a INT) ENGINE=MyISAM");

    PutFile(dir_ / "tpl/conn.php", "db=test;host=www.example.com;\nwww.example.com\n");
    job_.ConfigFile = dir_ / "tpl/conn.php";
    job_.DbNameField = "test";
    job_.DomainField = "www.example.com";
    server_.CloneFrom(template_db_, &job_);
    context_.code_page = CodePage(CodePage::kUtf8);
    context_.mysql = connection_;
  }

  void TearDown() override {
    if (admin_->Connected()) Drop();
  }

  void Admin(const std::string& sql) {
    ASSERT_TRUE(admin_->Execute(sql)) << sql << ": " << admin_->Error();
  }

  std::string Domain(const std::string& label) const {
    return label + suffix_ + ".test";
  }
  std::string DbName(const std::string& label) const {
    return label + suffix_ + "_test";
  }

  // This test's databases.
  std::string Databases() { return test::DatabasesWith(*admin_, suffix_); }
  void Drop() { test::DropDatabasesWith(*admin_, suffix_); }

  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::shared_ptr<IMySQL> connection_ = TMySQL::Create();
  std::string suffix_;
  std::string template_db_;
};

TEST_F(PreviewTest, EveryRefusalIsForeseenAndNothingChanges) {
  // A live site, made by a run.
  job_.Domains = Domain("live");
  ASSERT_EQ(RunBatch(job_, context_), "");
  // A database somebody else made under a domain's name.
  Admin("CREATE DATABASE " + DbName("taken"));
  // A site directory that is a file.
  PutFile(job_.SiteRoot + "/" + Domain("file"), "not a site");
  // A site this installation made whose configuration file (kept,
  // directly in the site) is a link out of it; and one somebody else made
  // (no record) with such a link: not written at all.
  PutFile(dir_ / "elsewhere.php", "outside");
  for (const char* name : {"linked", "theirs"}) {
    fs::create_directories(job_.SiteRoot + "/" + Domain(name));
    fs::create_symlink(dir_ / "elsewhere.php", job_.SiteRoot + "/" + Domain(name) + "/conn.php");
  }
  {
    SiteRecordHold hold(context_.record_dir, Domain("linked"), Env::Default());
    TSiteRecord made;
    made.site_dir = RecordStep::kDone;
    made.site_dir_path = job_.SiteRoot + "/" + Domain("linked") + "/";
    hold.Save(made);
  }
  // A domain whose database name is longer than the server takes (labels
  // within their limit).
  const std::string long_domain = std::string(40, 'l') + "." + std::string(30, 'm') + suffix_ + ".test";
  // A template inside the site root, under a domain's name: the site
  // directory would be the template itself.
  TSiteJob self_job = job_;

  job_.Domains = "  www." + Domain("new") + "\n" + "bad domain\n\n" + Domain("live") + "\n" +
                 Domain("taken") + "\n" + Domain("file") + "\n" + Domain("linked") + "\n" +
                 Domain("theirs") + "\n" + long_domain + "\n";

  const auto tree = Tree(dir_.path());
  const std::string databases = Databases();
  const std::string registry = GetFile(dir_ / "metabase.txt");

  host_.details.clear();
  TPreview preview = PreviewBatch(job_, context_);

  EXPECT_EQ(Tree(dir_.path()), tree);
  EXPECT_EQ(Databases(), databases);
  EXPECT_EQ(GetFile(dir_ / "metabase.txt"), registry);
  EXPECT_FALSE(connection_->Connected());

  // What the new domain would get.
  const std::string site = job_.SiteRoot + "/" + Domain("new") + "/";
  EXPECT_NE(preview.text.find(Domain("new") + "\r\n  站点目录: " + site + " (新建)\r\n  数据库名: " +
                              DbName("new") + "\r\n  配置文件: " + site +
                              "conn.php (test -> " + DbName("new") +
                              ": 1, www.example.com -> www." + Domain("new") +
                              ": 2)\r\n  绑定: :80:" + Domain("new") + " :80:www." +
                              Domain("new") + "\r\n"),
            std::string::npos)
      << preview.text;

  // Each refusal, its line with its reason in the preview.
  for (const std::string& line :
       {std::string("bad domain域名无效! (bad domain: 不是主机名)"),
        Domain("live") + "站点已存在! (站点 1 已在为 " + Domain("live") + " 服务)",
        Domain("taken") + "数据库复制失败! (数据库 " + DbName("taken") + " 已存在)",
        Domain("file") + "网站程序复制失败! (" + job_.SiteRoot + "/" + Domain("file") +
            ": 不是目录)",
        Domain("linked") + "配置文件修改失败! (" + job_.SiteRoot + "/" + Domain("linked") +
            "/conn.php: 位于站点目录 " + job_.SiteRoot + "/" + Domain("linked") + "/ 之外)",
        Domain("theirs") + "网站程序复制失败! (" +
            Compose(context_.code_page, kReasonAnothersSite,
                    {job_.SiteRoot + "/" + Domain("theirs") + "/conn.php"}) +
            ")"}) {
    EXPECT_NE(preview.text.find("  日志: " + line + "\r\n"), std::string::npos) << line;
  }
  EXPECT_NE(preview.log.find(long_domain + "数据库复制失败!\r\n"), std::string::npos);

  // The run then logs just what the preview foresaw.
  EXPECT_EQ(RunBatch(job_, context_), preview.log);

  // A site directory that would be the template: the template lies in the
  // site root under a domain's name.
  self_job.TemplateDir = job_.SiteRoot + "/" + Domain("self");
  PutFile(self_job.TemplateDir + "/conn.php", "db=test;");
  self_job.ConfigFile = self_job.TemplateDir + "/conn.php";
  self_job.Domains = Domain("self");
  self_job.CopyDatabase = false;
  const auto tree2 = Tree(dir_.path());
  TPreview self = PreviewBatch(self_job, context_);
  EXPECT_EQ(Tree(dir_.path()), tree2);
  EXPECT_EQ(self.log, Domain("self") + "网站程序复制失败!\r\n");
  EXPECT_EQ(RunBatch(self_job, context_), self.log);
}

// Repeats within the list (any case or form) and host names that a site,
// or a domain earlier in the list, binds already: the preview says what
// the run then does and logs.
TEST_F(PreviewTest, RepeatsAndHeldHostNamesAreForeseen) {
  // A site bound to www.<held> (its domain www.<held>): <held> itself
  // would need that host name.
  job_.Domains = "www.www." + Domain("held");
  ASSERT_EQ(RunBatch(job_, context_), "");
  std::string a_label;
  ASSERT_TRUE(HostNameToAscii("bücher" + Domain("u"), &a_label));

  job_.Domains = Domain("dup") + "\n" + "WWW." + Domain("DUP") + "\n" + "bücher" + Domain("u") +
                 "\n" + a_label + "\n" + Domain("held") + "\n" + Domain("HELD") + "\n" +
                 Domain("c") + "\n" + "www.www." + Domain("c") + "\n";
  const auto tree = Tree(dir_.path());
  const std::string databases = Databases();
  TPreview preview = PreviewBatch(job_, context_);
  EXPECT_EQ(Tree(dir_.path()), tree);
  EXPECT_EQ(Databases(), databases);

  const std::string exists = "站点已存在!";
  const std::string refused = "IIS新建站点失败!";
  EXPECT_EQ(preview.log, Domain("dup") + exists + "\r\n" + "bücher" + Domain("u") + exists +
                             "\r\n" + Domain("held") + refused + "\r\n" + "www." + Domain("c") +
                             refused + "\r\n");
  for (const std::string& line :
       {"WWW." + Domain("DUP") + "\r\n  日志: " + Domain("dup") + exists +
            " (本次运行中较早为第 1 行 (" + Domain("dup") + ") 注册的站点)",
        a_label + "\r\n  日志: bücher" + Domain("u") + exists +
            " (本次运行中较早为第 3 行 (bücher" + Domain("u") + ") 注册的站点)",
        "  日志: " + Domain("held") + refused + " (主机名 www." + Domain("held") +
            " 已被 站点 1 (www." + Domain("held") + ") 绑定)",
        Domain("HELD") + "\r\n  跳过: " + Domain("HELD") + ": 与第 5 行 (" + Domain("held") +
            ") 是同一域名, 不再重复建立",
        "  日志: www." + Domain("c") + refused + " (主机名 www." + Domain("c") +
            " 已被 本次运行中较早建立的 " + Domain("c") + " 站点 绑定)"}) {
    EXPECT_NE(preview.text.find(line + "\r\n"), std::string::npos) << line << "\n" << preview.text;
  }

  // The run logs what the preview foresaw, and makes each domain once.
  EXPECT_EQ(RunBatch(job_, context_), preview.log);
  EXPECT_TRUE(fs::is_directory(job_.SiteRoot + "/" + Domain("dup")));
  EXPECT_FALSE(fs::exists(job_.SiteRoot + "/" + a_label));
  EXPECT_FALSE(fs::exists(job_.SiteRoot + "/" + Domain("DUP")));
  EXPECT_EQ(Databases().find(DbName("DUP")), std::string::npos) << Databases();
}

TEST_F(PreviewTest, AListTheRunTakesWholeLogsNothing) {
  job_.Domains = Domain("a") + "\n" + Domain("b");
  TPreview preview = PreviewBatch(job_, context_);
  EXPECT_EQ(preview.log, "");
  EXPECT_EQ(Databases(), template_db_ + ",");
  EXPECT_EQ(RunBatch(job_, context_), "");
}

TEST_F(PreviewTest, ARefusedConnectionIsForeseenForEveryStatement) {
  job_.DbPassword = "wrong";
  job_.CopyDatabase = true;
  job_.Domains = Domain("a");
  job_.Statements = "UPDATE t SET a = 1\nINSERT INTO t VALUES ('^domain^')";
  TPreview preview = PreviewBatch(job_, context_);
  const std::string run = RunBatch(job_, context_);
  EXPECT_EQ(preview.log, run);
  EXPECT_NE(run.find("INSERT INTO t VALUES ('www" + Domain("a") + "')"), std::string::npos);
}

}  // namespace
}  // namespace dornis
