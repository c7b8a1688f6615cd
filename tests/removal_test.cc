// Removal of what runs provisioned, against the private MariaDB server and
// a private nginx: provision then remove leaves the machine as it was,
// what a run did not make for a domain survives, a second removal finds
// nothing to remove.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "platform/shared_file.h"
#include "provisioning/removal.h"
#include "provisioning/web_site.h"
#include "tests/mysql_server.h"
#include "tests/private_nginx.h"
#include "tests/test_util.h"
#include "webserver/iis_provider.h"
#include "webserver/metabase.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::TempDir;

// Everything under `root` (test::Tree) but the registry and its lock,
// which are compared by their keys.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree = test::Tree(root);
  std::erase_if(tree, [](const auto& entry) {
    return fs::path(entry.first).filename().string().starts_with("metabase.txt");
  });
  return tree;
}

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_rtpl_" + suffix_;
    Drop();
    Admin("CREATE DATABASE " + template_db_);
    Admin("CREATE TABLE " + template_db_ + ".t (a INT) ENGINE=MyISAM");

    ::chmod(dir_.path().c_str(), 0755);
    PutFile(dir_ / "tpl/index.html", "hello");
    PutFile(dir_ / "tpl/inc/conn.php", "db=test;host=www.example.com;");
    fs::create_directories(dir_ / "sites");
    ::chmod((dir_ / "sites").c_str(), 0755);
    job_.SiteRoot = dir_ / "sites";
    job_.TemplateDir = dir_ / "tpl";
    job_.ConfigFile = dir_ / "tpl/inc/conn.php";
    job_.DbNameField = "test";
    job_.DomainField = "www.example.com";
    server_.CloneFrom(template_db_, &job_);

    RegisterIisProvider(&iis_, metabase_, SharedFile::Default(), nginx_.settings());
    context_.automation = &iis_;
    context_.code_page = CodePage(CodePage::kUtf8);
    context_.host = &host_;
    context_.mysql = connection_;
    context_.record_dir = records_.path();
  }

  void TearDown() override {
    if (admin_->Connected()) Drop();
  }

  void Admin(const std::string& sql) {
    ASSERT_TRUE(admin_->Execute(sql)) << sql << ": " << admin_->Error();
  }

  std::string Domain(const std::string& label) const { return label + suffix_ + ".test"; }
  std::string DbName(const std::string& label) const { return label + suffix_ + "_test"; }

  // This test's databases.
  std::string Databases() { return test::DatabasesWith(*admin_, suffix_); }
  void Drop() { test::DropDatabasesWith(*admin_, suffix_); }

  // The registry's keys and their properties, as a fresh reader finds them.
  std::map<std::string, std::string> Registry() {
    Metabase metabase(metabase_, SharedFile::Default());
    metabase.Refresh();
    std::map<std::string, std::string> keys;
    for (const auto& [folded, key] : metabase.keys()) {
      keys[key.path] = *key.body + (key.unfinished ? "unfinished" : "");
    }
    return keys;
  }

  std::vector<std::string> ServerFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(nginx_.sites_dir())) {
      if (e.path().filename() != ".keep") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The status `host` answers once reloaded workers give `expected` (or
  // the last one seen).
  int Status(const std::string& host, int expected) {
    return nginx_.WaitForStatus(host, "/index.html", expected);
  }

  TRemoval Remove(const std::string& domains) {
    TSiteJob job = job_;
    job.Domains = domains;
    return RemoveBatch(job, context_);
  }

  test::PrivateNginx nginx_;
  TempDir dir_;
  TempDir records_;  // what runs made, apart from the machine's tree
  std::string metabase_ = dir_ / "metabase.txt";
  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::shared_ptr<IMySQL> connection_ = TMySQL::Create();
  std::string suffix_;
  std::string template_db_;
  TSiteJob job_;
  ClassRegistry iis_;
  test::RecordingHost host_;
  TRunContext context_;
};

TEST_F(RemovalTest, ProvisionThenRemoveLeavesTheMachineAsItWas) {
  // A site of an earlier run stays: it keeps number 1 and is still served.
  job_.Domains = Domain("keep");
  ASSERT_EQ(RunBatch(job_, context_), "");
  const auto tree = Tree(dir_.path());
  const std::string databases = Databases();
  const auto registry = Registry();
  const auto server_files = ServerFiles();

  job_.Domains = Domain("a") + "\n" + Domain("b") + "\n" + Domain("c");
  ASSERT_EQ(RunBatch(job_, context_), "");
  ASSERT_EQ(Status(Domain("b"), 200), 200);
  // A link inside a site to something outside it: removed as a link.
  PutFile(dir_ / "outside/precious.txt", "keep me");
  fs::create_symlink(dir_ / "outside", job_.SiteRoot + "/" + Domain("b") + "/inc/out");
  const auto tree_with_outside = [&] {
    auto t = tree;
    t["outside"] = "<dir>";
    t["outside/precious.txt"] = "keep me";
    return t;
  }();

  // The middle site first, then the others: numbers freed in any order.
  TRemoval removal = Remove(Domain("b"));
  EXPECT_EQ(removal.log, "");
  EXPECT_EQ(removal.report, Domain("b") + ": 已删除网站 3\r\n" + Domain("b") +
                                ": 已删除数据库 " + DbName("b") + "\r\n" + Domain("b") +
                                ": 已删除 " + job_.SiteRoot + "/" + Domain("b") + "/\r\n");
  EXPECT_EQ(Status(Domain("b"), 421), 421);
  EXPECT_EQ(Status(Domain("c"), 200), 200);
  EXPECT_EQ(GetFile(dir_ / "outside/precious.txt"), "keep me");

  removal = Remove(Domain("c") + "\n" + Domain("a"));
  EXPECT_EQ(removal.log, "");
  EXPECT_EQ(Tree(dir_.path()), tree_with_outside);
  EXPECT_EQ(Databases(), databases);
  EXPECT_EQ(Registry(), registry);
  EXPECT_EQ(ServerFiles(), server_files);
  EXPECT_EQ(Status(Domain("keep"), 200), 200);
  EXPECT_FALSE(connection_->Connected());

  // Again: nothing to remove, no failure.
  removal = Remove(Domain("a"));
  EXPECT_EQ(removal.log, "");
  EXPECT_EQ(removal.report, Domain("a") + ": 没有可删除的内容\r\n");
}

TEST_F(RemovalTest, ARemovedNumberIsTakenAgainAndTheSitesAboveItStayFound) {
  job_.CopyDatabase = false;
  job_.Domains = Domain("a") + "\n" + Domain("b");
  ASSERT_EQ(RunBatch(job_, context_), "");
  ASSERT_EQ(Remove(Domain("a")).log, "");
  // b (site 2) is still found: a rerun of the list leaves it alone.
  EXPECT_EQ(RunBatch(job_, context_), Domain("b") + "站点已存在!\r\n");
  EXPECT_EQ(Status(Domain("a"), 200), 200);
  EXPECT_EQ(Registry().count("W3SVC/3"), 0u);  // a took number 1 again
}

TEST_F(RemovalTest, WhatARunDidNotMakeForTheDomainSurvives) {
  // A directory and a database bearing a domain's names, no site.
  PutFile(job_.SiteRoot + "/" + Domain("own") + "/index.html", "somebody's");
  Admin("CREATE DATABASE " + DbName("own"));
  // A site registered for another directory than the domain's, and a
  // directory of the domain's name in the site root.
  {
    TSiteJob other = job_;
    other.SiteRoot = dir_ / "elsewhere";
    other.CopyDatabase = false;
    other.Domains = Domain("moved");
    ASSERT_EQ(RunBatch(other, context_), "");
  }
  PutFile(job_.SiteRoot + "/" + Domain("moved") + "/index.html", "not the site's");
  const auto tree = Tree(dir_.path());
  const std::string databases = Databases();
  const auto registry = Registry();

  TRemoval removal = Remove(Domain("own") + "\n" + Domain("moved") + "\nbad domain");
  EXPECT_EQ(removal.log, Domain("own") + "未删除!\r\n" + Domain("own") + "未删除!\r\n" +
                             Domain("moved") + "未删除!\r\nbad domain域名无效!\r\n");
  EXPECT_EQ(Tree(dir_.path()), tree);
  EXPECT_EQ(Databases(), databases);
  EXPECT_EQ(Registry(), registry);
  EXPECT_EQ(GetFile(job_.SiteRoot + "/" + Domain("own") + "/index.html"), "somebody's");
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d.starts_with(Domain("moved") + "未删除! (站点 1 指向 ");
  }));
}

// A removal takes only what the record says Dornis made for the domain:
// a database of its name that was there before the run, or that came after
// a run with database copying off, survives with its line; a site made
// without a record (by an earlier version) is left alone whole.
TEST_F(RemovalTest, OnlyWhatTheRecordNamesIsRemoved) {
  const std::string a = Domain("a");
  const std::string site_dir = job_.SiteRoot + "/" + a;
  struct Case {
    const char* name;
    std::function<void()> before;  // before the run
    bool copy_database;            // of the run; the removal copies them
    std::string record_dir;        // of the run
    std::string log;               // of the removal
    bool site_stays, dir_stays;
  } cases[] = {
      {"the database was there before the run",
       [&] { Admin("CREATE DATABASE " + DbName("a")); }, true, records_.path(),
       a + "未删除!\r\n", false, false},
      {"the run copied no database; one of its name came later", [] {}, false,
       records_.path(), a + "未删除!\r\n", false, false},
      {"an earlier version made the site, without a record", [] {}, true, "",
       a + "未删除!\r\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    TSiteJob run = job_;
    run.Domains = a;
    run.CopyDatabase = c.copy_database;
    TRunContext context = context_;
    context.record_dir = c.record_dir;
    RunBatch(run, context);
    if (!c.copy_database) Admin("CREATE DATABASE " + DbName("a"));
    Admin("CREATE TABLE " + DbName("a") + ".mine (v INT)");

    TRemoval removal = Remove(a);
    EXPECT_EQ(removal.log, c.log);
    EXPECT_EQ(Databases(), DbName("a") + "," + template_db_ + ",");
    std::string detail;
    EXPECT_EQ(FindWebSite(a, &iis_, &detail),
              c.site_stays ? SiteLookup::kRegistered : SiteLookup::kAbsent);
    EXPECT_EQ(fs::exists(site_dir), c.dir_stays);

    Drop();
    Admin("CREATE DATABASE " + template_db_);
    Admin("CREATE TABLE " + template_db_ + ".t (a INT) ENGINE=MyISAM");
    fs::remove_all(site_dir);
    fs::remove(metabase_);
    for (const auto& e : fs::directory_iterator(records_.path())) fs::remove(e.path());
  }
}

TEST_F(RemovalTest, ADatabaseMadeIsToldWhenARemovalCopiesNoneAndTakenByTheNext) {
  const std::string a = Domain("a");
  job_.Domains = a;
  ASSERT_EQ(RunBatch(job_, context_), "");

  TSiteJob off = job_;
  off.CopyDatabase = false;
  TRemoval removal = RemoveBatch(off, context_);
  EXPECT_EQ(removal.log, a + "未删除!\r\n");
  EXPECT_EQ(Databases(), DbName("a") + "," + template_db_ + ",");
  EXPECT_FALSE(fs::exists(job_.SiteRoot + "/" + a));

  removal = Remove(a);
  EXPECT_EQ(removal.log, "");
  EXPECT_EQ(removal.report, a + ": 已删除数据库 " + DbName("a") + "\r\n");
  EXPECT_EQ(Databases(), template_db_ + ",");
}

TEST_F(RemovalTest, AFailedStepStopsTheDomainAndALinkIsNeverFollowed) {
  job_.Domains = Domain("a") + "\n" + Domain("l");
  ASSERT_EQ(RunBatch(job_, context_), "");
  // l's site directory is made a link to a directory outside the root.
  const std::string l_dir = job_.SiteRoot + "/" + Domain("l");
  fs::rename(l_dir, dir_ / "moved-away");
  fs::create_symlink(dir_ / "moved-away", l_dir);
  // Its site and database go; the link is left alone, its target whole.
  TRemoval removal = Remove(Domain("l"));
  EXPECT_EQ(removal.log, Domain("l") + "未删除!\r\n");
  EXPECT_EQ(removal.report, Domain("l") + ": 已删除网站 2\r\n" + Domain("l") +
                                ": 已删除数据库 " + DbName("l") + "\r\n");
  EXPECT_TRUE(fs::is_symlink(l_dir));
  EXPECT_EQ(GetFile(dir_ / "moved-away/index.html"), "hello");

  // The database step fails for a: its site goes, the database and the
  // directory stay.
  job_.DbPassword = "wrong";
  removal = Remove(Domain("a"));
  EXPECT_EQ(removal.log, Domain("a") + "删除失败!\r\n");
  EXPECT_EQ(removal.report, Domain("a") + ": 已删除网站 1\r\n");
  EXPECT_EQ(Databases(), DbName("a") + "," + template_db_ + ",");
  EXPECT_EQ(GetFile(job_.SiteRoot + "/" + Domain("a") + "/index.html"), "hello");
  EXPECT_TRUE(std::any_of(host_.details.begin(), host_.details.end(), [&](const std::string& d) {
    return d.starts_with(Domain("a") + "删除失败! (无法以 ");
  }));
}

}  // namespace
}  // namespace dornis
