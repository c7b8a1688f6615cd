// End to end over HTTP with a database account per site: dornis-batch
// provisions WordPress (Debian's package) for two domains on the private
// MariaDB server, publishing to a private nginx with a private PHP-FPM.
// Each site serves WordPress from its own database through its own
// account, whose password only the site's file holds; and from a site's
// PHP, its account cannot reach the other site's database.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "tests/mysql_server.h"
#include "tests/private_nginx.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::HttpGet;
using test::PutFile;
using test::TempDir;

const std::string kWordPress = DORNIS_WORDPRESS_DIR "/usr/share/wordpress";

class EndToEndAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kWordPress + "/wp-config-sample.php"))
        << "WordPress is not unpacked; run `bash scripts/fetch-wordpress.sh`";
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_wpa_" + suffix_;
    domains_ = {"one" + suffix_ + ".test", "two" + suffix_ + ".test"};
    DropAll();
  }

  void TearDown() override {
    if (admin_->Connected()) DropAll();
  }

  static std::string DbName(std::string domain) {
    for (char& c : domain) c = c == '.' ? '_' : c;
    return domain;
  }

  std::string Value(const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = admin_->Query(sql);
    if (!q || !q->Next(-1)) return "<none: " + admin_->Error() + ">";
    return q->Value(0);
  }

  void DropAll() {
    admin_->Execute("DROP DATABASE IF EXISTS " + template_db_);
    for (const std::string& d : domains_) {
      admin_->Execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(DbName(d)));
      admin_->Execute("DROP USER IF EXISTS " + QuoteString(DbName(d)) + "@'localhost'");
    }
  }

  // The value of define( '<name>', '<value>' ) in the site's wp-config.php.
  std::string Defined(const std::string& domain, const std::string& name) {
    const std::string text = GetFile(dir_ / "sites/" + domain + "/wp-config.php");
    const std::string key = "'" + name + "', '";
    const size_t from = text.find(key) + key.size();
    return text.substr(from, text.find('\'', from) - from);
  }

  test::PrivateNginx nginx_{/*with_php=*/true};
  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::string suffix_, template_db_;
  std::vector<std::string> domains_;
  TempDir dir_;
};

TEST_F(EndToEndAccountTest, EachSiteServesWordPressThroughItsOwnAccountAlone) {
  ::chmod(dir_.path().c_str(), 0755);  // nginx and PHP-FPM run as other users
  // The template's configuration holds the operator's powerful account.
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
  ASSERT_TRUE(admin_->Execute("CREATE DATABASE " + template_db_)) << admin_->Error();
  ASSERT_TRUE(admin_->Execute("CREATE TABLE " + template_db_ +
                              ".site_note (note VARCHAR(64)) ENGINE=InnoDB"));

  const test::PrivateNginx& n = nginx_;
  // The operator who runs Dornis may make accounts and grant (root); the
  // template's password is found in its own file, never written here.
  PutFile(dir_ / "dornis.ini",
          "[quillon]\nedit1=" + (dir_ / "sites") + "\nedit2=" + tpl +
              "\nedit3=root\nedit4=" + server_.root_password +
              "\nedit7=database_name_here\nedit8=www.example.com\nedit9=" +
              server_.data_dir + "\nedit10=" + server_.data_dir + template_db_ +
              "\nedit11=" + tpl + "/wp-config.php\ncheck=1\n"
              "[database]\naccounts=1\nuser-text=" + server_.test_user +
              "\npassword-before=\"'DB_PASSWORD', '\"\npassword-after=\"'\"\n"
              "[nginx]\nsites=" + n.settings().sites + "\ncheck=" + n.settings().check +
              "\nreload=" + n.settings().reload + "\nphp=" + n.settings().php +
              "\nlisten=" + n.settings().listen + "\n");
  PutFile(dir_ / "domains", domains_[0] + "\n" + domains_[1] + "\n");
  PutFile(dir_ / "statements", "INSERT INTO site_note VALUES ('^dbuser^')\n");
  fs::create_directories(dir_ / "sites");
  ::chmod((dir_ / "sites").c_str(), 0755);

  fs::copy_file(DORNIS_BATCH_BIN, dir_ / "dornis-batch");
  std::string cmd = "cd '" + dir_.path() + "' && LC_ALL=C.UTF-8 ./dornis-batch" +
                    " --settings dornis.ini --domains domains --statements statements"
                    " >out 2>err && ./dornis-batch --settings dornis.ini --dry-run"
                    " --domains domains >preview 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // The preview after the run finds the sites registered (status 1).
  ASSERT_TRUE(fs::exists(dir_ / "preview")) << GetFile(dir_ / "out") << GetFile(dir_ / "err");

  const int port = n.port();
  std::vector<std::string> passwords;
  for (const std::string& domain : domains_) {
    SCOPED_TRACE(domain);
    // The site's own account in its file, with a password of its own.
    EXPECT_EQ(Defined(domain, "DB_USER"), DbName(domain));
    EXPECT_EQ(Defined(domain, "DB_NAME"), DbName(domain));
    passwords.push_back(Defined(domain, "DB_PASSWORD"));
    EXPECT_EQ(passwords.back().size(), 24u);
    EXPECT_NE(passwords.back(), server_.test_password);
    // WordPress reaches its database through it: the installer, not
    // "Error establishing a database connection".
    test::HttpReply reply = nginx_.WaitFor(domain, "/wp-admin/install.php", "WordPress");
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500);
    EXPECT_EQ(reply.body.find("Error establishing"), std::string::npos);
    EXPECT_EQ(Value("SELECT note FROM " + QuoteIdentifier(DbName(domain)) + ".site_note"),
              DbName(domain));
  }
  // No password in what the runs printed, their records or the settings.
  std::string kept = GetFile(dir_ / "out") + GetFile(dir_ / "err") + GetFile(dir_ / "preview") +
                     GetFile(dir_ / "dornis.ini");
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "dornis-records")) {
    if (e.is_regular_file()) kept += GetFile(e.path().string());
  }
  for (const std::string& password : passwords) {
    EXPECT_EQ(kept.find(password), std::string::npos);
  }

  // Installing the first site over HTTP fills its own database only.
  test::HttpReply reply =
      HttpGet(port, domains_[0], "/wp-admin/install.php?step=2", "POST",
              "weblog_title=One+Title&user_name=admin&admin_password=Pass-word-123"
              "&admin_password2=Pass-word-123&pw_weak=1&admin_email=admin%40example.com"
              "&blog_public=0&language=");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  EXPECT_EQ(Value("SELECT option_value FROM " + QuoteIdentifier(DbName(domains_[0])) +
                  ".wp_options WHERE option_name = 'blogname'"),
            "One Title");
  EXPECT_NE(HttpGet(port, domains_[0], "/wp-login.php").body.find("One Title"),
            std::string::npos);
  EXPECT_NE(HttpGet(port, domains_[1], "/wp-admin/install.php").body.find("setup"),
            std::string::npos);

  // From the first site's PHP, with the credentials of its own file: its
  // database answers, the second site's and the template refuse it.
  const std::string probe =
      "<?php\n"
      "$c = file_get_contents(__DIR__ . '/wp-config.php');\n"
      "preg_match(\"/'DB_USER', '([^']*)'/\", $c, $u);\n"
      "preg_match(\"/'DB_PASSWORD', '([^']*)'/\", $c, $p);\n"
      "mysqli_report(MYSQLI_REPORT_OFF);\n"
      "$db = mysqli_connect('localhost', $u[1], $p[1], '', 0, '" + server_.socket + "');\n"
      "if (!$db) { echo 'connect:' . mysqli_connect_errno(); exit; }\n"
      "foreach (['" + DbName(domains_[0]) + "', '" + DbName(domains_[1]) + "', '" +
      template_db_ + "'] as $name) {\n"
      "  $r = mysqli_query($db, \"SELECT COUNT(*) FROM `$name`.site_note\");\n"
      "  echo $name . ':' . ($r ? 'read' : mysqli_errno($db)) . \"\\n\";\n"
      "}\n";
  PutFile(dir_ / "sites/" + domains_[0] + "/probe.php", probe);
  ::chmod((dir_ / "sites/" + domains_[0] + "/probe.php").c_str(), 0644);
  reply = HttpGet(port, domains_[0], "/probe.php");
  EXPECT_EQ(reply.body, DbName(domains_[0]) + ":read\n" + DbName(domains_[1]) + ":1142\n" +
                            template_db_ + ":1142\n")
      << reply.status;
}

}  // namespace
}  // namespace dornis
