// The pieces of a site's own pool and user: the names made from a domain,
// which files stay the site user's alone, the pool file and the server
// block, the record's new steps, and Env::GiveTree on the real file system
// (owners and modes set, no link followed, no hard link or device given).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "provisioning/failure_log.h"
#include "provisioning/site_pool.h"
#include "provisioning/site_record.h"
#include "tests/site_users.h"
#include "tests/test_util.h"
#include "webserver/nginx_site.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::PutFile;
using test::TempDir;

// Checks the naming rules first, then the steps that use them, then the handover of a site's
// files. A host name becomes a user name, a pool name and a socket path, and the pool file and the
// server block must agree on that socket. The settings tests run GiveSitePool against temporary
// directories and compare three places afterwards: the failure log, the host's detail log and the
// site's record. The GiveTree tests change owners on real files, so they need root and are skipped
// without it.
TEST(SitePoolNamesTest, UserNamesFitLinuxAndStayApart) {
  struct Case {
    const char* prefix;
    const char* host;
    int attempt;
    const char* expected;  // nullptr: only checked for length and form
  } cases[] = {
      {"site-", "a.com", 0, "site-a_com"},
      {"site-", "a.com", 1, "site-a_com-2"},
      {"site-", "xn--bcher-kva.test", 0, "site-xn--bcher-kva_test"},
      {"_w", "shop-1.example", 0, "_wshop-1_example"},
      {"site-", "a-very-long-domain-name-for-a-shop.example.com", 0, nullptr},
      {"site-", "a-very-long-domain-name-for-a-shop.example.com", 3, nullptr},
      // Not a valid beginning of a user name, or no room left.
      {"", "a.com", 0, ""},
      {"1site-", "a.com", 0, ""},
      {"Site-", "a.com", 0, ""},
      {"site:", "a.com", 0, ""},
      {"a-prefix-of-twenty-two", "a.com", 0, "a-prefix-of-twenty-twoa_com"},
      {"a-prefix-of-twenty-two", "long-name.com", 0, nullptr},
      {"a-prefix-that-is-far-too-long", "long-name.com", 0, ""},
  };
  // An empty result means no user name can be made, so the length and character checks skip it.
  // The prefix is never shortened: 22 bytes plus "a_com" gives 27 and fits whole, the same prefix
  // with the 13 bytes of "long-name.com" would be 35 and is cut, and a 29-byte prefix with that
  // host gives nothing.
  for (const Case& c : cases) {
    const std::string name = SiteUserName(c.prefix, c.host, c.attempt);
    if (c.expected != nullptr) {
      EXPECT_EQ(name, c.expected) << c.prefix << " " << c.host << " " << c.attempt;
    }
    if (!name.empty()) {
      EXPECT_LE(name.size(), kMaxUserNameBytes) << name;
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-"),
                std::string::npos)
          << name;
    }
  }
  // A long one keeps its beginning and gains a hash of the whole.
  const std::string cut = SiteUserName("a-prefix-of-twenty-two", "long-name.com", 0);
  EXPECT_EQ(cut.size(), kMaxUserNameBytes);
  // After the 22-byte prefix just the "l" of "long-name.com" is left, then a dash; the bytes from
  // there to the limit are the hash.
  EXPECT_EQ(cut.rfind("a-prefix-of-twenty-twol-", 0), 0u) << cut;
  // Two long names that begin alike are told apart by the hash of the whole.
  const std::string one = SiteUserName("site-", "a-very-long-domain-name-for-a-shop.one.com", 0);
  const std::string two = SiteUserName("site-", "a-very-long-domain-name-for-a-shop.two.com", 0);
  EXPECT_EQ(one.size(), kMaxUserNameBytes);
  EXPECT_NE(one, two);
  // Each attempt is another name.
  std::set<std::string> attempts;
  // The attempt number has to survive the shortening. In a short name it shows as a suffix one
  // higher than the attempt, so attempt 1 of "a.com" ends in "-2"; a long name must make room for
  // the difference as well, or a retry after a taken name would ask for the same one again.
  for (int i = 0; i < 10; ++i) {
    attempts.insert(SiteUserName("site-", "a-very-long-domain-name-for-a-shop.one.com", i));
  }
  EXPECT_EQ(attempts.size(), 10u);
}

TEST(SitePoolNamesTest, PoolNamesAndSocketsComeFromTheHostName) {
  NginxSettings s;
  // The trailing slash is deliberate: the socket path expected below has a single slash between
  // directory and name.
  s.sockets = "/run/php/";
  EXPECT_EQ(PoolName("a.com"), "dornis-a.com");
  EXPECT_EQ(PoolName("bücher.test"), "dornis-xn--bcher-kva.test");
  EXPECT_EQ(PoolSocket(s, "a.com"), "/run/php/dornis-a.com.sock");
  EXPECT_EQ(PoolName(""), "");
  EXPECT_EQ(PoolName("a..com"), "");
  // Both labels have 60 characters and differ in the last one, beyond the 32 characters of the
  // host that a long pool name keeps. The names can therefore differ just through what follows
  // "dornis-", the 32 letters and the dash, which are 40 bytes of the 56 allowed.
  const std::string long1(60, 'a');
  const std::string long2 = std::string(59, 'a') + "b";
  EXPECT_NE(PoolName(long1 + ".com"), PoolName(long2 + ".com"));
  EXPECT_LE(PoolName(long1 + ".com").size(), 56u);
  EXPECT_EQ(PoolName(long1 + ".com").rfind("dornis-" + std::string(32, 'a') + "-", 0), 0u);
}

TEST(SitePoolNamesTest, ScriptsTheConfigurationAndHiddenFilesArePrivate) {
  struct Case {
    const char* relative;
    bool is_private;
  } cases[] = {
      {"index.php", true},      {"wp-admin/INSTALL.PHP", true}, {"inc/conn.inc", true},
      {".env", true},           {"a/.git/config", true},        {"style.css", false},
      {"img/logo.png", false},  {"php", false},                 {"a.php.txt", false},
      {"a/b.c/readme", false},
  };
  // The last extension of the last path component decides, in either case of letters: "a.php.txt"
  // is public and a file called "php" has no extension. A leading dot counts in a directory too,
  // so "a/.git/config" is private, while the dot inside "b.c" is not a leading one.
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrivateSiteFile(c.relative, "inc/conn.inc"), c.is_private) << c.relative;
  }
}

TEST(SitePoolNamesTest, ThePoolFileRunsTheSiteAsItsUserOnItsSocket) {
  const std::string text =
      PoolFileText("; mark\n", "dornis-a.com", "site-a_com", "/run/php/dornis-a.com.sock",
                   "www-data");
  EXPECT_EQ(text.rfind("; mark\n", 0), 0u);
  // Each expected line is searched with its newlines, so a longer line that merely contains the
  // text does not match. The socket belongs to the site's user and to the web server's group with
  // mode 0660, because connecting to a Unix socket needs write permission on it.
  for (const char* line :
       {"\n[dornis-a.com]\n", "\nuser = site-a_com\n", "\ngroup = site-a_com\n",
        "\nlisten = /run/php/dornis-a.com.sock\n", "\nlisten.owner = site-a_com\n",
        "\nlisten.group = www-data\n", "\nlisten.mode = 0660\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST(SitePoolNamesTest, WithPoolsTheServerBlockPassesPhpToTheSitesOwnSocket) {
  NginxSite site;
  site.number = 3;
  site.comment = "bücher.test";
  site.bindings = {{"", "80", "xn--bcher-kva.test"}};
  site.root = "/srv/www/bücher.test/";
  site.scripts = true;
  NginxSettings s;
  s.php = "unix:/run/php/php8.2-fpm.sock";
  s.pools = "/etc/php/8.2/fpm/pool.d";
  s.sockets = "/run/php";
  std::string text, error;
  ASSERT_TRUE(ServerBlock(site, s, &text, &error)) << error;
  // The socket is derived from the site's comment, not its root or binding: "bücher.test" is
  // turned into its ASCII form, as PoolSocket does. If the two differed, nginx would pass requests
  // to a socket no pool listens on.
  EXPECT_NE(text.find("fastcgi_pass \"unix:/run/php/dornis-xn--bcher-kva.test.sock\";"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("php8.2-fpm.sock"), std::string::npos) << text;
  // A site whose comment is no domain has no pool: it is not written.
  site.comment = "not a domain!";
  // With pools on, a comment that is no domain is an error instead of a fall back to the shared
  // socket, which would run this site's scripts outside a pool of its own.
  EXPECT_FALSE(ServerBlock(site, s, &text, &error));
  EXPECT_EQ(error, "站点的注释不是域名, 因此没有池: not a domain!");
  // Without pools the shared socket is kept.
  s.pools.clear();
  site.comment = "a.com";
  ASSERT_TRUE(ServerBlock(site, s, &text, &error)) << error;
  EXPECT_NE(text.find("fastcgi_pass \"unix:/run/php/php8.2-fpm.sock\";"), std::string::npos);
}

TEST(SitePoolNamesTest, TheRecordKeepsTheUserAndThePool) {
  TSiteRecord r;
  r.site_user = RecordStep::kStarted;
  r.site_user_name = "site-a_com";
  r.pool = RecordStep::kDone;
  EXPECT_FALSE(r.empty());
  TSiteRecord back;
  std::string problem;
  ASSERT_TRUE(ParseSiteRecord(FormatSiteRecord(r), &back, &problem)) << problem;
  EXPECT_EQ(back.site_user, RecordStep::kStarted);
  EXPECT_EQ(back.site_user_name, "site-a_com");
  EXPECT_EQ(back.pool, RecordStep::kDone);
  // A record an earlier version wrote has neither.
  ASSERT_TRUE(ParseSiteRecord("site_dir=done\nsite_dir_path=/x/\n", &back, &problem));
  // The same object still holds kStarted and kDone from the first parse, so these expectations
  // also require ParseSiteRecord to reset steps the text does not mention.
  EXPECT_EQ(back.site_user, RecordStep::kNone);
  EXPECT_EQ(back.pool, RecordStep::kNone);
}

// Settings that cannot make a safe pool stop the site before anything is
// made: no user, no pool file, nothing recorded.
TEST(SitePoolSettingsTest, UnusableSettingsStopTheSiteBeforeAnythingIsMade) {
  TempDir dir;
  PutFile(dir / "sites/a.com/index.php", "x");
  PutFile(dir / "tpl/inc/conn.php", "x");
  fs::create_directories(dir / "pools");
  fs::create_directories(dir / "sockets");
  struct Case {
    const char* what;
    std::function<void(NginxSettings*)> change;
    const char* reason;
  } cases[] = {
      {"pools missing", [&](NginxSettings* s) { s->pools = dir / "none"; }, "池目录"},
      {"sockets missing", [&](NginxSettings* s) { s->sockets = dir / "none"; }, "套接字目录"},
      {"sockets not plain", [&](NginxSettings* s) { s->sockets = dir / "a b"; },
       "不是最多 107 个字符的普通路径"},
      {"sockets too long", [&](NginxSettings* s) { s->sockets = "/" + std::string(100, 'x'); },
       "107"},
      {"group", [&](NginxSettings* s) { s->web_group = "www data"; }, "不是组名: \"www data\""},
      {"prefix", [&](NginxSettings* s) { s->user_prefix = "Site"; },
       "无法由前缀 \"Site\" ([nginx] 的 user-prefix 键)"},
  };
  for (const Case& c : cases) {
    test::RecordingHost host;
    TRunContext context;
    context.host = &host;
    context.record_dir = dir / "records";
    context.nginx.pools = dir / "pools";
    context.nginx.sockets = dir / "sockets";
    // Runs after the good values are set, so each case spoils one setting and the refusal can be
    // traced to it.
    c.change(&context.nginx);
    TSiteJob job;
    job.TemplateDir = dir / "tpl";
    job.ConfigFile = dir / "tpl/inc/conn.php";
    TDomainNames names;
    names.Domain = "a.com";
    names.SiteDir = dir / "sites/a.com/";
    SiteRecordHold hold(context.record_dir, names.Domain, context.env);
    FailureLog log(context.code_page, &host);
    EXPECT_FALSE(GiveSitePool(job, names, context, &log, &hold)) << c.what;
    // The failure log names the domain, while the exact reason goes to the host's detail log, so
    // the two are searched separately.
    EXPECT_NE(log.text().find("a.com"), std::string::npos) << c.what;
    std::string details;
    for (const std::string& d : host.details) details += d + "\n";
    EXPECT_NE(details.find(c.reason), std::string::npos) << c.what << ": " << details;
    EXPECT_TRUE(hold.record().empty()) << c.what;
    EXPECT_TRUE(fs::is_empty(dir / "pools")) << c.what;
  }
}

// Two spellings of one host ("bücher.test", "bÜcher.test") share its pool
// file's name: the file this installation wrote for the one is never taken
// over by the other, whose record does not name it; no user is made for it,
// and the preview foresees the same line.
TEST(SitePoolSettingsTest, AnotherSpellingsPoolFileIsNeverTakenOver) {
  TempDir dir;
  // The process number keeps the accounts of test runs going on at the same time apart. The prefix
  // starts with a lower-case letter and has at most 9 bytes, so it is a valid beginning and leaves
  // room for the host. Should the test fail and a user be made, the sweeper deletes it.
  test::AccountSweeper sweeper("dtp" + std::to_string(::getpid() % 100000) + "-");
  // The literal is split because "c" is a hexadecimal digit: unsplit, the escape would run on into
  // "cher".
  const std::string domain = "b\xC3\x9C" "cher.test";  // bÜcher.test
  PutFile(dir / ("sites/" + domain + "/index.php"), "x");
  PutFile(dir / "tpl/index.php", "x");
  fs::create_directories(dir / "sockets");
  const std::string pool_file = dir / "pools/dornis-xn--bcher-kva.test.conf";
  // The first line carries this run's own record directory, so the file counts as written by this
  // installation. What has to stop the takeover is that the record of this spelling does not name
  // it.
  const std::string other_site = "; Dornis pool of xn--bcher-kva.test for " + dir / "records" +
                                 "\n[dornis-xn--bcher-kva.test]\nuser = the-other-site\n";
  PutFile(pool_file, other_site);
  test::RecordingHost host;
  TRunContext context;
  context.host = &host;
  context.code_page = CodePage(CodePage::kUtf8);
  context.record_dir = dir / "records";
  context.nginx.pools = dir / "pools";
  context.nginx.sockets = dir / "sockets";
  context.nginx.web_group = "nogroup";
  context.nginx.user_prefix = sweeper.prefix();
  TSiteJob job;
  job.TemplateDir = dir / "tpl";
  job.ConfigFile = dir / "tpl/index.php";
  TDomainNames names;
  names.Domain = domain;
  names.SiteDir = dir / ("sites/" + domain + "/");
  SiteRecordHold hold(context.record_dir, names.Domain, context.env);
  // The preview goes first on the same hold, so it must leave nothing behind that would change the
  // outcome of the real run. The details are cleared each time to let the count of one hold for
  // both.
  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "run");
    host.details.clear();
    FailureLog log(context.code_page, &host);
    std::string user, pool;
    EXPECT_FALSE(preview ? PreviewSitePool(names, context, hold, &log, &user, &pool)
                         : GiveSitePool(job, names, context, &log, &hold));
    EXPECT_EQ(log.text(), domain + kMsgSiteCreateFailed + "\r\n");
    ASSERT_EQ(host.details.size(), 1u);
    EXPECT_NE(host.details[0].find(Compose(context.code_page, kReasonPoolFileOtherSite,
                                           {pool_file, "xn--bcher-kva.test"})),
              std::string::npos)
        << host.details[0];
  }
  EXPECT_EQ(test::GetFile(pool_file), other_site);
  EXPECT_TRUE(hold.record().empty());
  EXPECT_EQ(test::Accounts("passwd", sweeper.prefix()).size(), 0u);
}

// An installation that has no record directory yet (its first run) has no
// pool to reload: nothing is reported, nothing is made.
TEST(SitePoolSettingsTest, NoRecordDirectoryNoPoolsToReload) {
  TempDir dir;
  test::RecordingHost host;
  TRunContext context;
  context.host = &host;
  context.record_dir = dir / "records";
  context.nginx.pools = dir.path();
  // The command "false" exits with failure, so a PHP check that ran it could not pass quietly; the
  // empty logs below show that the reload ended before that.
  context.nginx.check_php = "false";
  FailureLog log(context.code_page, &host);
  ReloadPools(context, &log);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(host.details, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "records"));
}

struct Owner {
  uid_t uid;
  gid_t gid;
  unsigned mode;
};
// Uses lstat, so a link is described itself and not its target. The mask keeps the setgid bit,
// which the directory modes need. On failure the ids are the largest value, which equals no owner
// expected here.
Owner OwnerOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {~0u, ~0u, 0};
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

class GiveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    // Stands for a file outside the site that links lead to. Its mode is set explicitly so that
    // the later comparison with 0644 does not depend on the umask.
    outside_ = dir_ / "outside.txt";
    PutFile(outside_, "the operator's");
    ::chmod(outside_.c_str(), 0644);
  }
  bool Give(const std::string& top, std::string* reason) {
    // The configuration is named "conn.txt" so that its extension does not make it private; it is
    // recognised by its path alone. That works just when GiveTree passes paths relative to the
    // top, without a leading slash.
    return Env::Default()->GiveTree(
        top, "nobody", "nogroup", kSiteModes,
        [](const std::string& relative) { return IsPrivateSiteFile(relative, "inc/conn.txt"); },
        reason);
  }
  TempDir dir_;
  std::string outside_;
};

TEST_F(GiveTreeTest, OwnersAndModesAreSetAndNoLinkIsFollowed) {
  const std::string top = dir_ / "site";
  PutFile(top + "/index.php", "<?php");
  PutFile(top + "/style.css", "body{}");
  PutFile(top + "/run.sh", "#!/bin/sh");
  ::chmod((top + "/run.sh").c_str(), 0755);
  PutFile(top + "/inc/conn.txt", "password");
  PutFile(top + "/.env", "secret");
  fs::create_symlink(outside_, top + "/inc/link");
  // Points back to the directory that holds the site. Following it would give away the parent and
  // lead into the same tree again.
  fs::create_symlink(dir_.path(), top + "/up");
  std::string reason;
  ASSERT_TRUE(Give(top, &reason)) << reason;
  struct Expect {
    const char* relative;
    unsigned mode;
  } expects[] = {
      {"", 02750},           {"/inc", 02750},         {"/index.php", 0600},
      {"/style.css", 0640},  {"/run.sh", 0740},       {"/inc/conn.txt", 0600},
      {"/.env", 0600},
  };
  for (const Expect& e : expects) {
    Owner o = OwnerOf(top + e.relative);
    EXPECT_EQ(o.uid, test::kNobody) << e.relative;
    EXPECT_EQ(o.gid, 65534u) << e.relative;
    EXPECT_EQ(o.mode, e.mode) << std::oct << o.mode << " " << e.relative;
  }
  // The links and what they point at are left as they were.
  EXPECT_EQ(OwnerOf(top + "/inc/link").uid, 0u);
  Owner out = OwnerOf(outside_);
  EXPECT_EQ(out.uid, 0u);
  EXPECT_EQ(out.mode, 0644u);
  EXPECT_EQ(OwnerOf(dir_.path()).uid, 0u);
}

TEST_F(GiveTreeTest, AHardLinkAFifoOrALinkAtTheTopIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"hard", [&](const std::string& top) {
         fs::create_directories(top);
         // Both names share one inode, so changing the owner through the site's name would change
         // the file outside as well.
         fs::create_hard_link(outside_, top + "/passwd");
       }, "是有多个名称的文件 (硬链接), 不予转交"},
      {"fifo", [&](const std::string& top) {
         fs::create_directories(top);
         ::mkfifo((top + "/pipe").c_str(), 0644);
       }, "既不是文件也不是目录, 不予转交"},
      {"toplink", [&](const std::string& top) {
         // Kept after the loop: its owner shows that the link at the top was not followed, and the
         // last check uses it as a plain directory, leaving the unknown user as the cause of the
         // refusal.
         fs::create_directories(dir_ / "real");
         fs::create_symlink(dir_ / "real", top);
       }, ""},
  };
  for (const Case& c : cases) {
    const std::string top = dir_ / c.name;
    c.make(top);
    std::string reason;
    EXPECT_FALSE(Give(top, &reason)) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    Owner out = OwnerOf(outside_);
    EXPECT_EQ(out.uid, 0u) << c.name;
    EXPECT_EQ(out.mode, 0644u) << c.name;
  }
  EXPECT_EQ(OwnerOf(dir_ / "real").uid, 0u);
  // A user the system does not know.
  std::string reason;
  EXPECT_FALSE(Env::Default()->GiveTree(
      dir_ / "real", "no-such-user-here", "nogroup", kSiteModes,
      [](const std::string&) { return false; }, &reason));
  EXPECT_NE(reason.find("没有用户 no-such-user-here"), std::string::npos) << reason;
}

}  // namespace
}  // namespace dornis
