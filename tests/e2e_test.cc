// End to end on a real application: WordPress, from Debian's package
// (scripts/fetch-wordpress.sh), provisioned for a few domains by dornis-batch
// with an InnoDB template database on the private server, made as
// WordPress's installer makes its tables, and the metabase provider; then
// every stage's result is checked.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/MySQLClasses.h"
#include "platform/automation.h"
#include "webserver/iis_provider.h"
#include "tests/mysql_server.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::TempDir;

// Builds a template site and a template database, runs dornis-batch once as a child process over
// three domains, then compares what it left on disk, in the database server and in the metabase
// with values worked out here from the same inputs. The fixture supplies the server, an
// administrator's connection and names carrying the process id. The settings, domains and
// statements files must be written before the run, and the checks after it rely on the domains'
// order.
const std::string kWordPress = DORNIS_WORDPRESS_DIR "/usr/share/wordpress";
const std::string kConfig = "wp-config-sample.php";

// Where the two trees differ ("" when they are the same): kinds, link
// targets, file contents and modes, entry by entry. `except` is compared by
// the caller.
std::string TreeDifference(const fs::path& a, const fs::path& b,
                           const std::string& except) {
  // Two passes: the first looks up each entry of `a` in `b` and stops at the first difference, the
  // second counts `b` to catch entries that `a` lacks.
  size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(a);
       it != fs::recursive_directory_iterator(); ++it) {
    ++entries;
    fs::path rel = it->path().lexically_relative(a);
    fs::path other = b / rel;
    // symlink_status describes a link itself instead of its target. A path absent from `b` yields
    // the type not_found without throwing, so a missing entry is reported as ": kind".
    fs::file_status sa = fs::symlink_status(it->path());
    fs::file_status sb = fs::symlink_status(other);
    if (sa.type() != sb.type()) return rel.string() + ": kind";
    if (sa.permissions() != sb.permissions()) return rel.string() + ": mode";
    // Directories need no more than kind and mode. The `except` file has passed those two checks
    // as well; just its content is left out.
    if (fs::is_symlink(sa)) {
      if (fs::read_symlink(it->path()) != fs::read_symlink(other)) {
        return rel.string() + ": link target";
      }
    } else if (fs::is_regular_file(sa) && rel != except &&
               GetFile(it->path().string()) != GetFile(other.string())) {
      return rel.string() + ": content";
    }
  }
  // Every entry of `a` was found in `b` by now, so equal counts mean that `b` holds nothing extra.
  size_t copied = 0;
  for (auto it = fs::recursive_directory_iterator(b);
       it != fs::recursive_directory_iterator(); ++it) {
    ++copied;
  }
  return copied == entries ? "" : "entry count " + std::to_string(copied) +
                                      " instead of " + std::to_string(entries);
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kWordPress + "/" + kConfig))
        << "WordPress is not unpacked; run `bash scripts/fetch-wordpress.sh`";
    DORNIS_REQUIRE_MYSQL_SERVER(server_);
    server_.ConfigureRoot(*admin_);
    ASSERT_TRUE(admin_->Open()) << admin_->Error();
    // The names must be set before DropAll, which builds its statements from them. With process id
    // 4711 the domains are alpha4711.test, beta4711.test and gamma4711.test.
    suffix_ = std::to_string(::getpid());
    template_db_ = "dornis_wp_" + suffix_;
    for (const char* name : {"alpha", "beta", "gamma"}) {
      domains_.push_back(std::string(name) + suffix_ + ".test");
    }
    DropAll();
  }

  // GoogleTest calls this even when SetUp stopped early, perhaps before the connection was opened,
  // hence the check.
  void TearDown() override {
    if (admin_->Connected()) DropAll();
  }

  // A failed ASSERT here returns from this helper alone; the test marks the failure but goes on
  // with its next statement.
  void Admin(const std::string& sql) {
    ASSERT_TRUE(admin_->Execute(sql)) << sql << ": " << admin_->Error();
  }

  std::string Value(const std::string& sql) {
    std::shared_ptr<IMySQLQuery> q = admin_->Query(sql);
    if (!q || !q->Next(-1)) return "<none: " + admin_->Error() + ">";
    return q->Value(0);
  }

  // Must give the name dornis-batch gives a site's database: alpha4711.test becomes
  // alpha4711_test.
  static std::string DbName(std::string domain) {
    for (char& c : domain) c = c == '.' ? '_' : c;
    return domain;
  }

  void DropAll() {
    admin_->Execute("DROP DATABASE IF EXISTS " + template_db_);
    for (const std::string& d : domains_) {
      admin_->Execute("DROP DATABASE IF EXISTS " + DbName(d));
    }
  }

  test::MySQLServer server_;
  std::shared_ptr<IMySQL> admin_ = TMySQL::Create();
  std::string suffix_, template_db_;
  std::vector<std::string> domains_;
  TempDir dir_;
};

TEST_F(EndToEndTest, ProvisionsWordPressForSeveralDomains) {
  // The operator's template: WordPress as shipped, its sample configuration
  // given the site's address the way its documentation shows.
  const std::string tpl = dir_ / "wordpress";
  // Without copy_symlinks the links would be followed and copied as their targets, leaving no
  // links in the template for the tree comparison to check.
  fs::copy(kWordPress, tpl, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::string config = GetFile(tpl + "/" + kConfig);
  // `config` stays in step with the file written next, because each site's expected configuration
  // is derived from it later.
  config += "define( 'WP_HOME', 'http://www.example.com' );\n";
  PutFile(tpl + "/" + kConfig, config);

  // The template database as WordPress's installer leaves it: InnoDB
  // tables (the server's default engine) in utf8mb4.
  Admin("CREATE DATABASE " + template_db_ +
        " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_520_ci");
  Admin("CREATE TABLE " + template_db_ +
        ".wp_options (option_id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,"
        " option_name VARCHAR(191) NOT NULL DEFAULT '', option_value LONGTEXT NOT NULL,"
        " autoload VARCHAR(20) NOT NULL DEFAULT 'yes', PRIMARY KEY (option_id),"
        " UNIQUE KEY option_name (option_name), KEY autoload (autoload))"
        " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_520_ci");
  // Three rows, of which the statements file later changes two and adds none, so each clone must
  // still count 3.
  Admin("INSERT INTO " + template_db_ +
        ".wp_options (option_name, option_value) VALUES"
        " ('siteurl', 'http://www.example.com'), ('home', 'http://www.example.com'),"
        " ('blogname', 'Template')");
  Admin("CREATE TABLE " + template_db_ +
        ".wp_posts (ID BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, post_title TEXT NOT NULL,"
        " post_name VARCHAR(200) NOT NULL DEFAULT '', PRIMARY KEY (ID),"
        " KEY post_name (post_name(191)))"
        " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_520_ci");
  Admin("INSERT INTO " + template_db_ +
        ".wp_posts (post_title, post_name) VALUES ('Hello', 'hello'), ('About', 'about')");

  // edit7 and edit8 are the marker texts that the expected configuration replaces further down;
  // change them together.
  PutFile(dir_ / "dornis.ini",
          "[quillon]\nedit1=" + (dir_ / "sites") + "\nedit2=" + tpl +
              "\nedit3=" + server_.test_user + "\nedit4=" + server_.test_password +
              "\nedit7=database_name_here\nedit8=www.example.com\nedit9=" +
              server_.data_dir + "\nedit10=" + server_.data_dir + template_db_ +
              "\nedit11=" + tpl + "/" + kConfig + "\ncheck=1\n");
  PutFile(dir_ / "domains", "www." + domains_[0] + "\n" + domains_[1] + "\n" +
                                domains_[2] + "\n");
  // One statement to a line. The tables carry no database name, so each statement has to run with
  // the site's own database selected.
  PutFile(dir_ / "statements",
          "UPDATE wp_options SET option_value = 'http://^domain^'"
          " WHERE option_name IN ('siteurl', 'home')\n"
          "INSERT INTO wp_posts (post_title) VALUES ('Welcome to ^domain^')\n");

  // dornis-batch keeps its metabase next to itself: run a copy of it here.
  fs::copy_file(DORNIS_BATCH_BIN, dir_ / "dornis-batch");
  std::string cmd = "cd '" + dir_.path() + "' && LC_ALL=C.UTF-8 ./dornis-batch" +
                    " --settings dornis.ini --domains domains --statements statements" +
                    " >out 2>err";
  int status = std::system(cmd.c_str());
  // std::system returns a wait status, from which WEXITSTATUS is meaningful only once WIFEXITED
  // holds.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << GetFile(dir_ / "out") << GetFile(dir_ / "err");
  EXPECT_EQ(GetFile(dir_ / "out"), "执行完成\n");
  EXPECT_EQ(GetFile(dir_ / "err"), "3 done, 0 failed\n");

  // Opened after the child has exited, so the checks see what it saved to the metabase file.
  ClassRegistry iis;
  RegisterIisProvider(&iis, dir_ / kMetabaseFileName);
  DispatchPtr service =
      iis.CreateObject(kIisProgId)
          ->CallMethod("GetObject", {Variant::Text("IIsWebService"),
                                     Variant::Text("localhost/w3svc")})
          .AsObject();

  for (size_t i = 0; i < domains_.size(); ++i) {
    const std::string& domain = domains_[i];
    const std::string db = DbName(domain);
    const std::string site = dir_ / "sites/" + domain;
    SCOPED_TRACE(domain);

    // Stage 1: the tree, links kept as links.
    EXPECT_EQ(TreeDifference(tpl, site, kConfig), "");
    // Stage 3: the configuration names the site's own database and domain,
    // with this platform's line breaks.
    std::string expected;
    // Carriage returns are dropped, turning any CRLF of the template into LF.
    for (char c : config) {
      if (c != '\r') expected += c;
    }
    expected.replace(expected.find("database_name_here"), 18, db);
    expected.replace(expected.find("www.example.com"), 15, "www." + domain);
    EXPECT_EQ(GetFile(site + "/" + kConfig), expected);
    // Stage 2: the template's rows and the statements' effects.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM " + db + ".wp_options"), "3");
    EXPECT_EQ(Value("SELECT option_value FROM " + db +
                    ".wp_options WHERE option_name = 'home'"),
              "http://www" + domain);
    // The inserted post takes the next AUTO_INCREMENT value, so ordering by ID puts it after the
    // two cloned ones.
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(post_title ORDER BY ID) FROM " + db + ".wp_posts"),
              "Hello,About,Welcome to www" + domain);
    // One engine name per table: a missing or additional table changes the list as surely as
    // another engine would.
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(ENGINE) FROM information_schema.TABLES"
                    " WHERE TABLE_SCHEMA = '" + db + "'"),
              "InnoDB,InnoDB");
    // Stage 4: site i + 1, bound to the domain and its www. name.
    DispatchPtr server =
        service
            ->CallMethod("GetObject", {Variant::Text("IIsWebServer"),
                                       Variant::Text(std::to_string(i + 1))})
            .AsObject();
    EXPECT_EQ(server->GetProperty("ServerComment"), Variant::Text(domain));
    EXPECT_EQ(server->GetProperty("ServerBindings"),
              Variant::Array({Variant::Text(":80:" + domain),
                              Variant::Text(":80:www." + domain)}));
    DispatchPtr root = server
                           ->CallMethod("GetObject", {Variant::Text("IIsWebVirtualDir"),
                                                      Variant::Text("Root")})
                           .AsObject();
    // The stored path ends in a slash, unlike `site` above.
    EXPECT_EQ(root->GetProperty("Path"), Variant::Text(dir_ / "sites/" + domain + "/"));
  }
  // The template database is untouched.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM " + template_db_ + ".wp_posts"), "2");
}

}  // namespace
}  // namespace dornis
