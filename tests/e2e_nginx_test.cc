// End to end over HTTP: dornis-batch provisions WordPress (Debian's
// package) for three domains (one given with "www.", one internationalised)
// with database clones on the private MariaDB server, publishing each site
// to a private nginx with a private PHP-FPM. Each host name then reaches its
// own WordPress, which uses its own database: one site is installed over
// HTTP and shows its title while another still offers its installer.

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
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::HttpGet;
using test::PutFile;
using test::TempDir;

const std::string kWordPress = DORNIS_WORDPRESS_DIR "/usr/share/wordpress";

class EndToEndHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kWordPress + "/wp-config-sample.php"))
        << "WordPress is not unpacked; run `bash scripts/fetch-wordpress.sh`";
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_wph_" + suffix_;
    domains_ = {"alpha" + suffix_ + ".test", "beta" + suffix_ + ".test",
                "bücher" + suffix_ + ".test"};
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
      admin_->Execute("DROP DATABASE IF EXISTS `" + DbName(d) + "`");
    }
  }

  test::PrivateNginx nginx_{/*with_php=*/true};
  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::string suffix_, template_db_;
  std::vector<std::string> domains_;
  TempDir dir_;
};

TEST_F(EndToEndHttpTest, EachHostNameReachesItsOwnWordPress) {
  ::chmod(dir_.path().c_str(), 0755);  // nginx and PHP-FPM run as other users
  // The operator's template: WordPress with its configuration for the
  // server, the database name a placeholder.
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
  // An InnoDB table of the operator's own beside what WordPress will make:
  // each site's database is a clone of it.
  ASSERT_TRUE(admin_->Execute("CREATE TABLE " + template_db_ +
                              ".site_note (note VARCHAR(64)) ENGINE=InnoDB"));
  ASSERT_TRUE(admin_->Execute("INSERT INTO " + template_db_ + ".site_note VALUES ('cloned')"));

  const test::PrivateNginx& n = nginx_;
  PutFile(dir_ / "dornis.ini",
          "[quillon]\nedit1=" + (dir_ / "sites") + "\nedit2=" + tpl +
              "\nedit3=" + server_.test_user + "\nedit4=" + server_.test_password +
              "\nedit7=database_name_here\nedit8=www.example.com\nedit9=" +
              server_.data_dir + "\nedit10=" + server_.data_dir + template_db_ +
              "\nedit11=" + tpl + "/wp-config.php\ncheck=1\n"
              "[nginx]\nsites=" + n.settings().sites + "\ncheck=" + n.settings().check +
              "\nreload=" + n.settings().reload + "\nphp=" + n.settings().php +
              "\nlisten=" + n.settings().listen + "\n");
  PutFile(dir_ / "domains", "www." + domains_[0] + "\n" + domains_[1] + "\n" +
                                domains_[2] + "\n");
  fs::create_directories(dir_ / "sites");
  ::chmod((dir_ / "sites").c_str(), 0755);

  fs::copy_file(DORNIS_BATCH_BIN, dir_ / "dornis-batch");
  std::string cmd = "cd '" + dir_.path() + "' && LC_ALL=C.UTF-8 ./dornis-batch" +
                    " --settings dornis.ini --domains domains >out 2>err";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << GetFile(dir_ / "out") << GetFile(dir_ / "err");

  const int port = n.port();
  const std::string alpha = "www." + domains_[0];
  const std::string beta = domains_[1];
  const std::string buecher = "xn--bcher" + suffix_ + "-";  // prefix of the A-label
  // Every host answers with its own WordPress installer first.
  test::HttpReply reply = nginx_.WaitFor(alpha, "/wp-admin/install.php", "WordPress");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  EXPECT_NE(nginx_.WaitFor(beta, "/wp-admin/install.php", "setup").body.find("setup"),
            std::string::npos);

  // Installing alpha over HTTP fills alpha's database only.
  reply = HttpGet(port, alpha, "/wp-admin/install.php?step=2", "POST",
                  "weblog_title=Alpha+Title&user_name=admin&admin_password=Pass-word-123"
                  "&admin_password2=Pass-word-123&pw_weak=1&admin_email=admin%40example.com"
                  "&blog_public=0&language=");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  EXPECT_EQ(Value("SELECT option_value FROM " + DbName(domains_[0]) +
                  ".wp_options WHERE option_name = 'blogname'"),
            "Alpha Title");
  // (Debian ships WordPress without a theme: the login page shows the title.)
  reply = HttpGet(port, alpha, "/wp-login.php");
  EXPECT_NE(reply.body.find("Alpha Title"), std::string::npos)
      << reply.status << " " << reply.body.substr(0, 800);
  EXPECT_NE(HttpGet(port, domains_[0], "/").status, 421);
  // Beta still offers its installer; its database holds only the clone.
  reply = HttpGet(port, beta, "/wp-admin/install.php");
  EXPECT_EQ(reply.body.find("Already Installed"), std::string::npos);
  EXPECT_NE(reply.body.find("setup"), std::string::npos);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(table_name, ':', engine) FROM information_schema.tables"
                  " WHERE table_schema = '" + DbName(domains_[1]) + "'"),
            "site_note:InnoDB");
  // Every site's database, the internationalised one too, is named
  // exactly as its configuration says and holds the template's rows.
  for (const std::string& domain : domains_) {
    EXPECT_EQ(Value("SELECT note FROM `" + DbName(domain) + "`.site_note"), "cloned") << domain;
  }
  // The internationalised site answers by its ASCII name, from its tree.
  std::string ascii;
  for (const auto& e : fs::directory_iterator(n.settings().sites)) {
    std::string name = e.path().filename();
    if (name.find(buecher) != std::string::npos) ascii = name.substr(2, name.size() - 7);
  }
  ASSERT_FALSE(ascii.empty());
  reply = nginx_.WaitFor(ascii, "/wp-admin/install.php", "WordPress");
  EXPECT_NE(reply.status, 421);
  EXPECT_NE(reply.body.find("WordPress"), std::string::npos) << reply.body.substr(0, 500);
  EXPECT_TRUE(fs::exists(dir_ / "sites/" + domains_[2] + "/wp-config.php"));
}

}  // namespace
}  // namespace dornis
