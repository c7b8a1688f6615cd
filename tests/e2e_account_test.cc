// End to end over HTTP with a database account per site: dornis-batch
// provisions WordPress (Debian's package) for two domains on the private
// MariaDB server, publishing to a private nginx with a private PHP-FPM.
// Each site serves WordPress from its own database through its own
// account, whose password only the site's file holds; and from a site's
// PHP, its account cannot reach the other site's database.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/wordpress_fixture.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::HttpGet;
using test::PutFile;

class EndToEndAccountTest : public test::WordPressFixture {
 protected:
  EndToEndAccountTest() : WordPressFixture("wpa", {"one", "two"}, /*pools=*/false) {}
};

TEST_F(EndToEndAccountTest, EachSiteServesWordPressThroughItsOwnAccountAlone) {
  Admin("CREATE TABLE " + template_db_ + ".site_note (note VARCHAR(64)) ENGINE=InnoDB");
  // The operator who runs Dornis may make accounts and grant (root); the
  // template's password is found in its own file, never written here.
  WriteSettings("root", server_.root_password, AccountsSection());
  PutFile(dir_ / "statements", "INSERT INTO site_note VALUES ('^dbuser^')\n");
  ASSERT_EQ(Batch(domains_, "--statements statements"), 0) << Output();
  // The preview after the run finds the sites registered (status 1).
  Batch(domains_, "--dry-run", "preview");
  ASSERT_FALSE(GetFile(dir_ / "preview").empty()) << Output("preview");

  const int port = nginx_.port();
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
  std::string kept = Output() + Output("preview") + GetFile(dir_ / "dornis.ini");
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "dornis-records")) {
    if (e.is_regular_file()) kept += GetFile(e.path().string());
  }
  for (const std::string& password : passwords) {
    EXPECT_EQ(kept.find(password), std::string::npos);
  }

  // Installing the first site over HTTP fills its own database only.
  test::HttpReply reply = Install(domains_[0], "One+Title");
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
  const std::string probe = site_file(domains_[0], "probe.php");
  PutFile(probe, DatabaseProbe({DbName(domains_[0]), DbName(domains_[1]), template_db_}));
  ::chmod(probe.c_str(), 0644);
  reply = HttpGet(port, domains_[0], "/probe.php");
  EXPECT_EQ(reply.body, DbName(domains_[0]) + ":read\n" + DbName(domains_[1]) + ":1142\n" +
                            template_db_ + ":1142\n")
      << reply.status;
}

}  // namespace
}  // namespace dornis
