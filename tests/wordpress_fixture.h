// WordPress (Debian's package) provisioned by dornis-batch, for the
// end-to-end tests over HTTP: the operator's template (WordPress with its
// configuration for the private MariaDB server, and a template database),
// a private nginx with a private PHP-FPM (with pools: one whose master
// includes the pool files Dornis writes), the settings file and the
// program in a directory of the case's own. Names carry this process's id,
// so runs never meet each other's; the databases, accounts and users a case
// made go when it ends.
#ifndef DORNIS_TESTS_WORDPRESS_FIXTURE_H_
#define DORNIS_TESTS_WORDPRESS_FIXTURE_H_

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "mysql/sql_text.h"
#include "tests/mysql_server.h"
#include "tests/private_nginx.h"
#include "tests/site_users.h"
#include "tests/test_util.h"

namespace dornis::test {

const std::string kWordPress = DORNIS_WORDPRESS_DIR "/usr/share/wordpress";

// A PHP file that reads the file its query names ("?f=/path").
inline const char kFileProbe[] =
    "<?php $t = @file_get_contents($_GET['f']);\n"
    "echo $t === false ? 'refused: ' . error_get_last()['message'] : 'read: ' . $t;\n";

class WordPressFixture : public ::testing::Test {
 protected:
  // The template database is "dornis_<tag>_<pid>", the domains
  // "<stem><pid>.test". With `pools`, Dornis makes users and pools, which
  // needs root.
  WordPressFixture(std::string tag, std::vector<std::string> stems, bool pools)
      : nginx_(/*with_php=*/!pools, pools), pools_(pools), tag_(std::move(tag)),
        stems_(std::move(stems)) {}

  void SetUp() override {
    if (pools_ && ::geteuid() != 0) GTEST_SKIP() << "making users and pools needs root";
    ASSERT_TRUE(std::filesystem::exists(kWordPress + "/wp-config-sample.php"))
        << "WordPress is not unpacked; run `bash scripts/fetch-wordpress.sh`";
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_" + tag_ + "_" + suffix_;
    for (const std::string& stem : stems_) domains_.push_back(stem + suffix_ + ".test");
    DropAll();

    ::chmod(dir_.path().c_str(), 0755);  // nginx and PHP-FPM run as other users
    // The operator's template: WordPress with its configuration for the
    // server's test account, the database name a placeholder.
    std::filesystem::copy(kWordPress, template_dir(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    std::string config = GetFile(template_dir() + "/wp-config-sample.php");
    auto set = [&](const std::string& from, const std::string& to) {
      config.replace(config.find(from), from.size(), to);
    };
    set("username_here", server_.test_user);
    set("password_here", server_.test_password);
    set("'localhost'", "'localhost:" + server_.socket + "'");
    PutFile(template_dir() + "/wp-config.php", config);
    Admin("CREATE DATABASE " + template_db_);

    std::filesystem::create_directories(sites_dir());
    // With pools every site user must enter the site root, none list it.
    ::chmod(sites_dir().c_str(), pools_ ? 0711 : 0755);
    std::filesystem::copy_file(DORNIS_BATCH_BIN, dir_ / "dornis-batch");
  }

  void TearDown() override {
    if (admin_->Connected()) DropAll();
  }

  static std::string DbName(std::string domain) {
    for (char& c : domain) c = c == '.' ? '_' : c;
    return domain;
  }

  std::string template_dir() const { return dir_ / "wordpress"; }
  std::string sites_dir() const { return dir_ / "sites"; }
  std::string site_file(const std::string& domain, const std::string& name) const {
    return sites_dir() + "/" + domain + "/" + name;
  }

  void Admin(const std::string& sql) {
    ASSERT_TRUE(admin_->Execute(sql)) << sql << ": " << admin_->Error();
  }

  // The first column of the first row.
  std::string Value(const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = admin_->Query(sql);
    if (!q || !q->Next(-1)) return "<none: " + admin_->Error() + ">";
    return q->Value(0);
  }

  // dornis.ini: the template, the clone from the template database as
  // `user`, the private nginx (and its pools), then `more` (sections).
  void WriteSettings(const std::string& user, const std::string& password,
                     const std::string& more = "") {
    const NginxSettings& n = nginx_.settings();
    std::string nginx = "[nginx]\nsites=" + n.sites + "\ncheck=" + n.check +
                        "\nreload=" + n.reload + "\nlisten=" + n.listen + "\n";
    if (pools_) {
      nginx += "pools=" + n.pools + "\nsockets=" + n.sockets + "\ncheck-php=" + n.check_php +
               "\nreload-php=" + n.reload_php + "\nweb-group=" + n.web_group +
               "\nuser-prefix=" + sweeper_.prefix() + "\n";
    } else {
      nginx += "php=" + n.php + "\n";
    }
    PutFile(dir_ / "dornis.ini",
            "[quillon]\nedit1=" + sites_dir() + "\nedit2=" + template_dir() + "\nedit3=" +
                user + "\nedit4=" + password +
                "\nedit7=database_name_here\nedit8=www.example.com\nedit9=" +
                server_.data_dir + "\nedit10=" + server_.data_dir + template_db_ +
                "\nedit11=" + template_dir() + "/wp-config.php\ncheck=1\n" + nginx + more);
  }

  // The [database] section that gives each site its own account in place
  // of the template's test account.
  std::string AccountsSection() const {
    return "[database]\naccounts=1\nuser-text=" + server_.test_user +
           "\npassword-before=\"'DB_PASSWORD', '\"\npassword-after=\"'\"\n";
  }

  // Writes the domain list and runs dornis-batch in the case's directory
  // with `args` after the settings and the list, its output in
  // `<out>` and `<out>.err`. The exit status, or -1 when it did not exit.
  int Batch(const std::vector<std::string>& domains, const std::string& args = "",
            const std::string& out = "out") {
    std::string list;
    for (const std::string& d : domains) list += d + "\n";
    PutFile(dir_ / "domains", list);
    const std::string cmd = "cd '" + dir_.path() + "' && " + batch_env_ +
                            " LC_ALL=C.UTF-8 ./dornis-batch --settings dornis.ini"
                            " --domains domains " + args + " >" + out + " 2>" + out + ".err";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output(const std::string& out = "out") const {
    return GetFile(dir_ / out) + GetFile(dir_ / (out + ".err"));
  }

  // Installs WordPress on `host` over HTTP with the title `title`.
  HttpReply Install(const std::string& host, const std::string& title) {
    return HttpGet(nginx_.port(), host, "/wp-admin/install.php?step=2", "POST",
                   "weblog_title=" + title +
                       "&user_name=admin&admin_password=Pass-word-123"
                       "&admin_password2=Pass-word-123&pw_weak=1"
                       "&admin_email=admin%40example.com&blog_public=0&language=");
  }

  // The value of define( '<name>', '<value>' ) in the site's wp-config.php.
  std::string Defined(const std::string& domain, const std::string& name) const {
    const std::string text = GetFile(site_file(domain, "wp-config.php"));
    const std::string key = "'" + name + "', '";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "<no " + name + ">";
    const size_t from = at + key.size();
    return text.substr(from, text.find('\'', from) - from);
  }

  // A PHP file that connects with the credentials of its own site's
  // wp-config.php and reads `<db>.site_note` for each of `databases`:
  // "<db>:read" or "<db>:<the server's error number>" a line each.
  std::string DatabaseProbe(const std::vector<std::string>& databases) const {
    std::string list;
    for (const std::string& db : databases) list += (list.empty() ? "'" : ", '") + db + "'";
    return "<?php\n"
           "$c = file_get_contents(__DIR__ . '/wp-config.php');\n"
           "preg_match(\"/'DB_USER', '([^']*)'/\", $c, $u);\n"
           "preg_match(\"/'DB_PASSWORD', '([^']*)'/\", $c, $p);\n"
           "mysqli_report(MYSQLI_REPORT_OFF);\n"
           "$db = mysqli_connect('localhost', $u[1], $p[1], '', 0, '" + server_.socket + "');\n"
           "if (!$db) { echo 'connect:' . mysqli_connect_errno(); exit; }\n"
           "foreach ([" + list + "] as $name) {\n"
           "  $r = mysqli_query($db, \"SELECT COUNT(*) FROM `$name`.site_note\");\n"
           "  echo $name . ':' . ($r ? 'read' : mysqli_errno($db)) . \"\\n\";\n"
           "}\n";
  }

  void DropAll() {
    admin_->Execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(template_db_));
    for (const std::string& d : domains_) {
      admin_->Execute("DROP DATABASE IF EXISTS " + QuoteIdentifier(DbName(d)));
      admin_->Execute("DROP USER IF EXISTS " + QuoteString(DbName(d)) + "@'localhost'");
    }
  }

  // Deletes the users and groups of the case's prefix after PHP-FPM has
  // stopped (declared first, so it goes last).
  AccountSweeper sweeper_{"dw" + std::to_string(::getpid() % 100000) + "-"};
  PrivateNginx nginx_;
  MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  const bool pools_;
  const std::string tag_;
  const std::vector<std::string> stems_;
  std::string suffix_, template_db_;
  std::vector<std::string> domains_;
  std::string batch_env_;  // variables set for dornis-batch ("NAME=value ...")
  TempDir dir_;
};

}  // namespace dornis::test

#endif  // DORNIS_TESTS_WORDPRESS_FIXTURE_H_
