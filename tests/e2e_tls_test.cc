// End to end over HTTPS: dornis-batch, with [tls] in its settings file,
// provisions WordPress (Debian's package) for two domains (one
// internationalised) with database clones on the private MariaDB server,
// publishing to a private nginx with a private PHP-FPM, and certificates
// from a private pebble through the real certbot. Each host name then
// answers over HTTPS with a chain curl verifies through pebble's root,
// plain HTTP redirects there, and WordPress installs itself over HTTPS.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "platform/command.h"
#include "tests/mysql_server.h"
#include "tests/private_acme.h"
#include "tests/private_nginx.h"
#include "tests/test_util.h"
#include "webserver/host_name.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::TempDir;

const std::string kWordPress = DORNIS_WORDPRESS_DIR "/usr/share/wordpress";

class EndToEndHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kWordPress + "/wp-config-sample.php"))
        << "WordPress is not unpacked; run `bash scripts/fetch-wordpress.sh`";
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    ASSERT_TRUE(acme_.started()) << acme_.error();
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_wps_" + suffix_;
    domains_ = {"secure" + suffix_ + ".test", "bücher" + suffix_ + ".test"};
    DropAll();
  }

  void TearDown() override {
    if (admin_->Connected()) DropAll();
  }

  static std::string DbName(std::string domain) {
    for (char& c : domain) c = c == '.' ? '_' : c;
    return domain;
  }

  void DropAll() {
    admin_->Execute("DROP DATABASE IF EXISTS " + template_db_);
    for (const std::string& d : domains_) {
      admin_->Execute("DROP DATABASE IF EXISTS `" + DbName(d) + "`");
    }
  }

  std::string Value(const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = admin_->Query(sql);
    if (!q || !q->Next(-1)) return "<none: " + admin_->Error() + ">";
    return q->Value(0);
  }

  // curl of `url` for `host` at 127.0.0.1, trusting only pebble's root;
  // `extra` before the URL. Waits (up to 20 s) for `text` in the answer.
  CommandResult Curl(const std::string& host, int port, const std::string& url,
                     std::vector<std::string> extra, const std::string& text) {
    std::vector<std::string> args = {"curl", "-sS", "--cacert", root_, "--resolve",
                                     host + ":" + std::to_string(port) + ":127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    CommandResult r;
    for (int i = 0; i < 100; ++i) {
      r = RunCommand(args, std::chrono::seconds(30));
      if (r.ok() && r.output.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return r;
  }

  test::PrivateNginx nginx_{/*with_php=*/true};
  test::PrivateAcme acme_{nginx_.port()};
  int https_port_ = test::FreePort();
  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::string suffix_, template_db_, root_;
  std::vector<std::string> domains_;
  TempDir dir_;
};

TEST_F(EndToEndHttpsTest, EveryWordPressIsServedOverHttpsWithAVerifiedChain) {
  ::chmod(dir_.path().c_str(), 0755);  // nginx and PHP-FPM run as other users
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

  const NginxSettings& n = nginx_.settings();
  const TlsSettings tls = acme_.Settings();
  PutFile(dir_ / "dornis.ini",
          "[quillon]\nedit1=" + (dir_ / "sites") + "\nedit2=" + tpl +
              "\nedit3=" + server_.test_user + "\nedit4=" + server_.test_password +
              "\nedit7=database_name_here\nedit8=www.example.com\nedit9=" +
              server_.data_dir + "\nedit10=" + server_.data_dir + template_db_ +
              "\nedit11=" + tpl + "/wp-config.php\ncheck=1\n"
              "[nginx]\nsites=" + n.sites + "\ncheck=" + n.check + "\nreload=" + n.reload +
              "\nphp=" + n.php + "\nlisten=" + n.listen + "\n"
              "[tls]\nhttps=1\nredirect=1\nacme-directory=" + tls.acme_directory +
              "\nclient=" + tls.client + "\ncertificates=" + tls.certificates +
              "\nlisten=127.0.0.1:" + std::to_string(https_port_) + "\n");
  PutFile(dir_ / "domains", domains_[0] + "\n" + domains_[1] + "\n");
  fs::create_directories(dir_ / "sites");
  ::chmod((dir_ / "sites").c_str(), 0755);

  fs::copy_file(DORNIS_BATCH_BIN, dir_ / "dornis-batch");
  std::string cmd = "cd '" + dir_.path() + "' && LC_ALL=C.UTF-8 ./dornis-batch" +
                    " --settings dornis.ini --domains domains >out 2>err";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << GetFile(dir_ / "out") << GetFile(dir_ / "err");

  root_ = acme_.RootFile();
  const std::string port = std::to_string(https_port_);
  for (const std::string& domain : domains_) {
    std::string ascii;
    ASSERT_TRUE(HostNameToAscii(domain, &ascii));
    for (const std::string& host : {ascii, "www." + ascii}) {
      CommandResult r = Curl(host, https_port_,
                             "https://" + host + ":" + port + "/wp-admin/install.php", {},
                             "WordPress");
      EXPECT_TRUE(r.ok()) << host << ": " << r.Describe().substr(0, 500);
      EXPECT_NE(r.output.find("WordPress"), std::string::npos) << r.output.substr(0, 500);
      // Plain HTTP answers with the way to HTTPS.
      r = Curl(host, nginx_.port(),
               "http://" + host + ":" + std::to_string(nginx_.port()) + "/wp-login.php",
               {"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}"}, "301");
      EXPECT_EQ(r.output, "301 https://" + host + ":" + port + "/wp-login.php") << host;
    }
  }

  // WordPress installs over HTTPS into its own database and shows its
  // title there.
  const std::string& secure = domains_[0];
  CommandResult r = Curl(
      secure, https_port_, "https://" + secure + ":" + port + "/wp-admin/install.php?step=2",
      {"-d",
       "weblog_title=Secure+Title&user_name=admin&admin_password=Pass-word-123"
       "&admin_password2=Pass-word-123&pw_weak=1&admin_email=admin%40example.com"
       "&blog_public=0&language="},
      "");
  EXPECT_TRUE(r.ok()) << r.Describe().substr(0, 500);
  // (WordPress took HTTPS from the request; nginx hands it the host
  // without the test's port.)
  EXPECT_EQ(Value("SELECT option_value FROM " + DbName(secure) +
                  ".wp_options WHERE option_name = 'siteurl'"),
            "https://" + secure);
  r = Curl(secure, https_port_, "https://" + secure + ":" + port + "/wp-login.php", {},
           "Secure Title");
  EXPECT_NE(r.output.find("Secure Title"), std::string::npos) << r.output.substr(0, 800);
}

}  // namespace
}  // namespace dornis
