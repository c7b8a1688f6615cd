// End to end over HTTP with a PHP user and pool per site: dornis-batch
// provisions WordPress (Debian's package) for two domains with database
// clones on the private MariaDB server and pools on, publishing to a private
// nginx whose private PHP-FPM includes the pools. Each site installs over
// HTTP as its own user from its own database, and one site's PHP cannot
// read the other's wp-config.php. Runs as root (it makes real users, named
// with a prefix of this process's own and deleted when the case ends).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "tests/mysql_server.h"
#include "tests/private_nginx.h"
#include "tests/site_users.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::HttpGet;
using test::PutFile;
using test::TempDir;

const std::string kWordPress = DORNIS_WORDPRESS_DIR "/usr/share/wordpress";

class EndToEndPoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making users and pools needs root";
    ASSERT_TRUE(fs::exists(kWordPress + "/wp-config-sample.php"))
        << "WordPress is not unpacked; run `bash scripts/fetch-wordpress.sh`";
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_wpp_" + suffix_;
    domains_ = {"alpha" + suffix_ + ".test", "beta" + suffix_ + ".test"};
    DropAll();
  }

  void TearDown() override {
    if (admin_->Connected()) DropAll();
  }

  static std::string Underscored(std::string domain) {
    for (char& c : domain) c = c == '.' ? '_' : c;
    return domain;
  }

  void DropAll() {
    admin_->Execute("DROP DATABASE IF EXISTS " + template_db_);
    for (const std::string& d : domains_) {
      admin_->Execute("DROP DATABASE IF EXISTS `" + Underscored(d) + "`");
    }
  }

  std::string Value(const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = admin_->Query(sql);
    if (!q || !q->Next(-1)) return "<none: " + admin_->Error() + ">";
    return q->Value(0);
  }

  test::AccountSweeper sweeper_{"dw" + std::to_string(::getpid() % 100000) + "-"};
  test::PrivateNginx nginx_{/*with_php=*/false, /*with_pools=*/true};
  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::string suffix_, template_db_;
  std::vector<std::string> domains_;
  TempDir dir_;
};

TEST_F(EndToEndPoolsTest, EachWordPressRunsAsItsOwnUserAndCannotReadTheOthersConfiguration) {
  ::chmod(dir_.path().c_str(), 0755);
  const std::string tpl = dir_ / "wordpress";
  fs::copy(kWordPress, tpl, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::string config = GetFile(tpl + "/wp-config-sample.php");
  auto set = [&](const std::string& from, const std::string& to) {
    config.replace(config.find(from), from.size(), to);
  };
  set("username_here", server_.test_user);
  set("password_here", server_.test_password);
  set("'localhost'", "'localhost:" + server_.socket + "'");
  PutFile(tpl + "/wp-config.php", config);
  // A probe of the operator's: reads the file it is asked for.
  PutFile(tpl + "/probe.php",
          "<?php $t = @file_get_contents($_GET['f']);\n"
          "echo $t === false ? 'refused: ' . error_get_last()['message'] : 'read: ' . $t;\n");
  ASSERT_TRUE(admin_->Execute("CREATE DATABASE " + template_db_)) << admin_->Error();

  const NginxSettings& n = nginx_.settings();
  PutFile(dir_ / "dornis.ini",
          "[quillon]\nedit1=" + (dir_ / "sites") + "\nedit2=" + tpl +
              "\nedit3=" + server_.test_user + "\nedit4=" + server_.test_password +
              "\nedit7=database_name_here\nedit8=www.example.com\nedit9=" +
              server_.data_dir + "\nedit10=" + server_.data_dir + template_db_ +
              "\nedit11=" + tpl + "/wp-config.php\ncheck=1\n"
              "[nginx]\nsites=" + n.sites + "\ncheck=" + n.check + "\nreload=" + n.reload +
              "\nlisten=" + n.listen + "\npools=" + n.pools + "\nsockets=" + n.sockets +
              "\ncheck-php=" + n.check_php + "\nreload-php=" + n.reload_php +
              "\nweb-group=" + n.web_group + "\nuser-prefix=" + sweeper_.prefix() + "\n");
  PutFile(dir_ / "domains", domains_[0] + "\n" + domains_[1] + "\n");
  fs::create_directories(dir_ / "sites");
  ::chmod((dir_ / "sites").c_str(), 0711);
  fs::copy_file(DORNIS_BATCH_BIN, dir_ / "dornis-batch");
  std::string cmd = "cd '" + dir_.path() + "' && LC_ALL=C.UTF-8 ./dornis-batch" +
                    " --settings dornis.ini --domains domains >out 2>err";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << GetFile(dir_ / "out") << GetFile(dir_ / "err");
  ASSERT_EQ(test::Accounts("passwd", sweeper_.prefix()).size(), 2u);

  // Alpha installs over HTTP into its own database.
  const std::string alpha = domains_[0], beta = domains_[1];
  test::HttpReply reply = nginx_.WaitFor(alpha, "/wp-admin/install.php", "WordPress");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500) << nginx_.php_log();
  reply = HttpGet(nginx_.port(), alpha, "/wp-admin/install.php?step=2", "POST",
                  "weblog_title=Alpha+Title&user_name=admin&admin_password=Pass-word-123"
                  "&admin_password2=Pass-word-123&pw_weak=1&admin_email=admin%40example.com"
                  "&blog_public=0&language=");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  EXPECT_EQ(Value("SELECT option_value FROM " + Underscored(alpha) +
                  ".wp_options WHERE option_name = 'blogname'"),
            "Alpha Title");
  reply = HttpGet(nginx_.port(), alpha, "/wp-login.php");
  EXPECT_NE(reply.body.find("Alpha Title"), std::string::npos) << reply.body.substr(0, 800);
  EXPECT_NE(nginx_.WaitFor(beta, "/wp-admin/install.php", "setup").body.find("setup"),
            std::string::npos);

  // Alpha's PHP reads its own wp-config.php, never beta's.
  const std::string sites = dir_ / "sites";
  reply = HttpGet(nginx_.port(), alpha, "/probe.php?f=" + sites + "/" + alpha + "/wp-config.php");
  EXPECT_NE(reply.body.find("read: <?php"), std::string::npos) << reply.body.substr(0, 300);
  reply = HttpGet(nginx_.port(), alpha, "/probe.php?f=" + sites + "/" + beta + "/wp-config.php");
  EXPECT_NE(reply.body.find("refused: "), std::string::npos) << reply.body.substr(0, 300);
  EXPECT_NE(reply.body.find("Permission denied"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find(Underscored(beta)), std::string::npos) << reply.body;
  // Static files are served; wp-config.php is its site user's alone.
  EXPECT_EQ(HttpGet(nginx_.port(), beta, "/readme.html").status, 200);
  struct stat st;
  ASSERT_EQ(::stat((sites + "/" + beta + "/wp-config.php").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, test::UidOf(sweeper_.prefix() + Underscored(beta)));
}

}  // namespace
}  // namespace dornis
