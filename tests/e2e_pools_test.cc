// End to end over HTTP with a PHP user and pool per site: dornis-batch
// provisions WordPress (Debian's package) for two domains with database
// clones on the private MariaDB server and pools on, publishing to a private
// nginx whose private PHP-FPM includes the pools. Each site installs over
// HTTP as its own user from its own database, and one site's PHP cannot
// read the other's wp-config.php. Runs as root (it makes real users, named
// with a prefix of this process's own and deleted when the case ends).

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/site_users.h"
#include "tests/wordpress_fixture.h"

namespace dornis {
namespace {

using test::HttpGet;
using test::PutFile;

class EndToEndPoolsTest : public test::WordPressFixture {
 protected:
  EndToEndPoolsTest() : WordPressFixture("wpp", {"alpha", "beta"}, /*pools=*/true) {}
};

TEST_F(EndToEndPoolsTest, EachWordPressRunsAsItsOwnUserAndCannotReadTheOthersConfiguration) {
  // A probe of the operator's: reads the file it is asked for.
  PutFile(template_dir() + "/probe.php", test::kFileProbe);
  WriteSettings(server_.test_user, server_.test_password);
  ASSERT_EQ(Batch(domains_), 0) << Output();
  ASSERT_EQ(test::Accounts("passwd", sweeper_.prefix()).size(), 2u);

  // Alpha installs over HTTP into its own database.
  const std::string alpha = domains_[0], beta = domains_[1];
  test::HttpReply reply = nginx_.WaitFor(alpha, "/wp-admin/install.php", "WordPress");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500) << nginx_.php_log();
  reply = Install(alpha, "Alpha+Title");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  EXPECT_EQ(Value("SELECT option_value FROM " + DbName(alpha) +
                  ".wp_options WHERE option_name = 'blogname'"),
            "Alpha Title");
  reply = HttpGet(nginx_.port(), alpha, "/wp-login.php");
  EXPECT_NE(reply.body.find("Alpha Title"), std::string::npos) << reply.body.substr(0, 800);
  EXPECT_NE(nginx_.WaitFor(beta, "/wp-admin/install.php", "setup").body.find("setup"),
            std::string::npos);

  // Alpha's PHP reads its own wp-config.php, never beta's.
  reply = HttpGet(nginx_.port(), alpha, "/probe.php?f=" + site_file(alpha, "wp-config.php"));
  EXPECT_NE(reply.body.find("read: <?php"), std::string::npos) << reply.body.substr(0, 300);
  reply = HttpGet(nginx_.port(), alpha, "/probe.php?f=" + site_file(beta, "wp-config.php"));
  EXPECT_NE(reply.body.find("refused: "), std::string::npos) << reply.body.substr(0, 300);
  EXPECT_NE(reply.body.find("Permission denied"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find(DbName(beta)), std::string::npos) << reply.body;
  // Static files are served; wp-config.php is its site user's alone.
  EXPECT_EQ(HttpGet(nginx_.port(), beta, "/readme.html").status, 200);
  struct stat st;
  ASSERT_EQ(::stat(site_file(beta, "wp-config.php").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, test::UidOf(sweeper_.prefix() + DbName(beta)));
}

}  // namespace
}  // namespace dornis
