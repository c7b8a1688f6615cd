// End to end over HTTP: dornis-batch provisions WordPress (Debian's
// package) for three domains (one given with "www.", one internationalised)
// with database clones on the private MariaDB server, publishing each site
// to a private nginx with a private PHP-FPM. Each host name then reaches its
// own WordPress, which uses its own database: one site is installed over
// HTTP and shows its title while another still offers its installer.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/wordpress_fixture.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::HttpGet;

class EndToEndHttpTest : public test::WordPressFixture {
 protected:
  EndToEndHttpTest() : WordPressFixture("wph", {"alpha", "beta", "bücher"}, /*pools=*/false) {}
};

TEST_F(EndToEndHttpTest, EachHostNameReachesItsOwnWordPress) {
  // An InnoDB table of the operator's own beside what WordPress will make:
  // each site's database is a clone of it.
  Admin("CREATE TABLE " + template_db_ + ".site_note (note VARCHAR(64)) ENGINE=InnoDB");
  Admin("INSERT INTO " + template_db_ + ".site_note VALUES ('cloned')");
  WriteSettings(server_.test_user, server_.test_password);
  ASSERT_EQ(Batch({"www." + domains_[0], domains_[1], domains_[2]}), 0) << Output();

  const int port = nginx_.port();
  const std::string alpha = "www." + domains_[0];
  const std::string beta = domains_[1];
  const std::string buecher = "xn--bcher" + suffix_ + "-";  // prefix of the A-label
  // Every host answers with its own WordPress installer first.
  test::HttpReply reply = nginx_.WaitFor(alpha, "/wp-admin/install.php", "WordPress");
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  EXPECT_NE(nginx_.WaitFor(beta, "/wp-admin/install.php", "setup").body.find("setup"),
            std::string::npos);

  // Installing alpha over HTTP fills alpha's database only.
  reply = Install(alpha, "Alpha+Title");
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
  for (const auto& e : fs::directory_iterator(nginx_.settings().sites)) {
    std::string name = e.path().filename();
    if (name.find(buecher) != std::string::npos) ascii = name.substr(2, name.size() - 7);
  }
  ASSERT_FALSE(ascii.empty());
  reply = nginx_.WaitFor(ascii, "/wp-admin/install.php", "WordPress");
  EXPECT_NE(reply.status, 421);
  EXPECT_NE(reply.body.find("WordPress"), std::string::npos) << reply.body.substr(0, 500);
  EXPECT_TRUE(fs::exists(site_file(domains_[2], "wp-config.php")));
}

}  // namespace
}  // namespace dornis
