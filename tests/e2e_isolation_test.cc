// End to end over HTTP with both kinds of isolation on: a database account
// and a PHP user and pool per site. dornis-batch provisions WordPress
// (Debian's package) for two domains on the private MariaDB server,
// publishing to a private nginx whose private PHP-FPM includes the pools.
// Each site serves WordPress as its own user through its own account; from
// one site's PHP neither the other's configuration file nor its database
// can be reached; a rerun makes nothing new and loses nothing; a removal
// takes back all the records held and nothing else; and no password shows
// in any output, log, record, settings file, preview, command Dornis runs
// or command line of the machine while the run goes on. Runs as root.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provisioning/site_job.h"
#include "tests/site_users.h"
#include "tests/wordpress_fixture.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::HttpGet;
using test::PutFile;

class EndToEndIsolationTest : public test::WordPressFixture {
 protected:
  EndToEndIsolationTest() : WordPressFixture("wpi", {"alpha", "beta"}, /*pools=*/true) {}

  // Every command Dornis runs by name goes through a spy that notes it and
  // every process's command line at that moment, then runs the real one.
  void SpyOnCommands() {
    const std::string spy = dir_ / "spy";
    PutFile(spy + "/spy",
            "#!/bin/sh\n"
            "{ echo \"ran: $(basename \"$0\") $*\"\n"
            "  for f in /proc/[0-9]*/cmdline; do tr '\\0' ' ' <\"$f\"; echo; done\n"
            "} >>'" + spy_log() + "' 2>/dev/null\n"
            "PATH=${PATH#*:} exec \"$(basename \"$0\")\" \"$@\"\n");
    ::chmod((spy + "/spy").c_str(), 0755);
    for (const char* name : {"useradd", "userdel", "getent", "php-fpm8.2", "kill", "nginx"}) {
      fs::create_symlink("spy", spy + "/" + name);
    }
    batch_env_ = "PATH=" + spy + ":$PATH";
  }
  std::string spy_log() const { return dir_ / "spy.log"; }
  // The commands the spy saw, a line each.
  std::string Ran() const {
    std::string ran;
    for (const std::string& line : SplitLines(GetFile(spy_log()))) {
      if (line.starts_with("ran: ")) ran += line + "\n";
    }
    return ran;
  }

  // The site user and account names each domain's record holds.
  std::string RecordValue(const std::string& domain, const std::string& key) {
    const std::string text = GetFile(dir_ / ("dornis-records/" + domain + ".record"));
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
  }

  // What a run may leave for the sites: users (name -> uid), accounts,
  // pool files (name -> text), the passwords in the sites' files.
  struct Made {
    std::map<std::string, uid_t> users;
    std::string accounts;
    std::map<std::string, std::string> pools;
    std::vector<std::string> passwords;
    bool operator==(const Made&) const = default;
  };
  Made WhatIsMade() {
    Made made;
    for (const auto& [name, comment] : test::Accounts("passwd", sweeper_.prefix())) {
      made.users[name] = test::UidOf(name);
    }
    made.accounts = Value("SELECT GROUP_CONCAT(User, '@', Host ORDER BY User) FROM mysql.user"
                          " WHERE User LIKE '%" + suffix_ + "%'");
    for (const auto& e : fs::directory_iterator(nginx_.settings().pools)) {
      if (e.path().filename() != ".keep") made.pools[e.path().filename()] = GetFile(e.path().string());
    }
    for (const std::string& d : domains_) made.passwords.push_back(Defined(d, "DB_PASSWORD"));
    return made;
  }
};

TEST_F(EndToEndIsolationTest, SitesAreApartOverHttpAndRerunAndRemovalKeepToTheRecords) {
  Admin("CREATE TABLE " + template_db_ + ".site_note (note VARCHAR(64)) ENGINE=InnoDB");
  PutFile(template_dir() + "/probe.php", test::kFileProbe);
  WriteSettings("root", server_.root_password, AccountsSection());
  SpyOnCommands();
  // What the record does not hold: a user of the prefix and an account of
  // the names' kind, made by somebody else.
  const std::string other_user = sweeper_.prefix() + "other";
  ASSERT_TRUE(RunCommand({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                          "--comment", "Dornis site " + domains_[0], other_user},
                         std::chrono::seconds(30)).ok());
  const std::string other_account = "other_" + suffix_;
  Admin("CREATE USER " + QuoteString(other_account) + "@'localhost' IDENTIFIED BY 'x'");

  ASSERT_EQ(Batch(domains_), 0) << Output() << nginx_.php_log();
  const std::string alpha = domains_[0], beta = domains_[1];
  std::vector<std::string> passwords;
  for (const std::string& domain : domains_) {
    SCOPED_TRACE(domain);
    const std::string user = RecordValue(domain, "site_user_name");
    EXPECT_EQ(user, sweeper_.prefix() + DbName(domain));
    EXPECT_EQ(RecordValue(domain, "account_name"), DbName(domain));
    EXPECT_EQ(Defined(domain, "DB_USER"), DbName(domain));
    passwords.push_back(Defined(domain, "DB_PASSWORD"));
    EXPECT_EQ(passwords.back().size(), 24u);
    // The file holding the password is the site user's alone.
    struct stat st;
    ASSERT_EQ(::stat(site_file(domain, "wp-config.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test::UidOf(user));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // WordPress runs as the user and reaches its database with its account.
    test::HttpReply reply = nginx_.WaitFor(domain, "/wp-admin/install.php", "WordPress");
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500) << nginx_.php_log();
    EXPECT_EQ(reply.body.find("Error establishing"), std::string::npos);
  }
  ASSERT_EQ(Install(alpha, "Alpha+Title").status, 200);
  EXPECT_NE(HttpGet(nginx_.port(), alpha, "/wp-login.php").body.find("Alpha Title"),
            std::string::npos);

  // From alpha's PHP: its own configuration and database, never beta's.
  const std::string probe = site_file(alpha, "db-probe.php");
  PutFile(probe, DatabaseProbe({DbName(alpha), DbName(beta), template_db_}));
  ::chmod(probe.c_str(), 0644);
  EXPECT_EQ(HttpGet(nginx_.port(), alpha, "/db-probe.php").body,
            DbName(alpha) + ":read\n" + DbName(beta) + ":1142\n" + template_db_ + ":1142\n");
  struct Case {
    std::string file;
    std::string expected;
  };
  for (const Case& c : {Case{site_file(alpha, "wp-config.php"), "read: <?php"},
                        Case{site_file(beta, "wp-config.php"), "Permission denied"}}) {
    const test::HttpReply reply = HttpGet(nginx_.port(), alpha, "/probe.php?f=" + c.file);
    EXPECT_NE(reply.body.find(c.expected), std::string::npos) << c.file << reply.body;
    EXPECT_EQ(reply.body.find(passwords[1]), std::string::npos);
  }

  // A rerun makes nothing new and loses nothing.
  const Made before = WhatIsMade();
  EXPECT_EQ(before.users.size(), 3u);
  Batch(domains_, "", "rerun");
  EXPECT_TRUE(WhatIsMade() == before) << Output("rerun");
  EXPECT_NE(HttpGet(nginx_.port(), alpha, "/wp-login.php").body.find("Alpha Title"),
            std::string::npos);
  Batch(domains_, "--dry-run", "preview");

  // The removal takes back every user, account, pool file and socket the
  // records hold, and nothing else.
  EXPECT_EQ(Batch(domains_, "--remove", "remove"), 0) << Output("remove") << Ran();
  const Made after = WhatIsMade();
  EXPECT_EQ(after.users.size(), 1u);
  EXPECT_EQ(after.users.count(other_user), 1u);
  EXPECT_EQ(after.accounts, other_account + "@localhost");
  EXPECT_TRUE(after.pools.empty());
  for (const auto& e : fs::directory_iterator(nginx_.settings().sockets)) {
    EXPECT_EQ(e.path().filename(), ".keep");
  }
  EXPECT_EQ(test::Accounts("group", sweeper_.prefix()).size(), 1u);  // the other user's

  // No password anywhere but the sites' files (gone now).
  std::string kept = Output() + Output("rerun") + Output("preview") + Output("remove") +
                     GetFile(dir_ / "dornis.ini") + GetFile(spy_log()) + nginx_.php_log();
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "dornis-records")) {
    if (e.is_regular_file()) kept += GetFile(e.path().string());
  }
  EXPECT_NE(GetFile(spy_log()).find("ran: useradd"), std::string::npos);
  EXPECT_NE(GetFile(spy_log()).find("ran: kill -USR2"), std::string::npos);
  // (The command lines seen while the run went on hold its own.)
  EXPECT_NE(GetFile(spy_log()).find("./dornis-batch --settings"), std::string::npos);
  for (const std::string& password : passwords) {
    EXPECT_EQ(kept.find(password), std::string::npos);
  }
  admin_->Execute("DROP USER IF EXISTS " + QuoteString(other_account) + "@'localhost'");
}

}  // namespace
}  // namespace dornis
