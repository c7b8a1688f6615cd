// The configuration stage driven through whole runs: a template directory
// holding the configuration file, sites made under a root beside it.
#include "provisioning/config_stage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/error.h"
#include "provisioning/batch.h"
#include "provisioning/database_account.h"
#include "provisioning/site_record.h"
#include "tests/run_fixture.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

using namespace std::string_literals;

const CodePage kGbk(CodePage::kGbk);
const std::string kMark = "\xEF\xBB\xBF";

// UTF-16 bytes of `text`, without a mark.
std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string out;
  for (char16_t unit : text) {
    char hi = static_cast<char>(unit >> 8);
    char lo = static_cast<char>(unit & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

std::string Le(std::u16string_view text) {
  return "\xFF\xFE" + Utf16(text, false);
}
std::string Be(std::u16string_view text) {
  return "\xFE\xFF" + Utf16(text, true);
}

std::string ConfigFailedLine(const std::string& domain) {
  return domain + kGbk.FromUtf8(kMsgConfigFailed) + "\r\n";
}

class ConfigStageTest : public test::RunFixture {
 protected:
  ConfigStageTest() {
    job_.ConfigFile = dir_ / "tpl/inc/conn.php";
    job_.DbNameField = "tpldb";
    job_.DomainField = "tpl.com";
    job_.Domains = "www.a.com";
  }

  // Runs the job from a clean slate: no sites, no web sites, nothing shown.
  std::string Run() {
    std::filesystem::remove_all(dir_ / "sites");
    std::filesystem::remove(dir_ / "metabase.txt");
    host_ = test::RecordingHost();
    return RunBatch(job_, context_);
  }

  std::string SiteConfig(const std::string& domain) const {
    return dir_ / ("sites/" + domain + "/inc/conn.php");
  }
};

TEST_F(ConfigStageTest, RewritesEachKindOfFileInItsOwnEncoding) {
  const std::string lb = kLineBreak;
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> want;  // nullopt: the file stays as it was
    bool fails = false;               // a line for the domain in the log
    std::string db_field = "tpldb";
    std::string domain_field = "tpl.com";
    std::string line = "www.a.com";
  } cases[] = {
      {"utf-8 keeps what the code page cannot hold and its line breaks",
       kMark + "<?php // 中文 😀 한\r\n$db = 'tpldb';\n$host = 'tpl.com';\r\n",
       kMark +
           "<?php // 中文 😀 한\r\n$db = 'a_com';\n$host = 'www.a.com';\r\n"},
      {"utf-8 with patterns and names of code page 936",
       kMark + "db=数据 host=tpl\n", kMark + "db=中文_com host=www.中文.com\n",
       false, "\xCA\xFD\xBE\xDD", "tpl", "\xD6\xD0\xCE\xC4.com"},
      {"936: a second byte is never a match or a line break",
       "\xB0\x64\x62=db\r\n\xB0\r", "\xB0\x64\x62=a_com" + lb + "\xB0\r", false,
       "db"},
      {"8-bit line breaks made the platform's own, none added at the end",
       "1\r\n2\r3\n4\n\r5 tpldb",
       "1" + lb + "2" + lb + "3" + lb + "4" + lb + lb + "5 a_com"},
      {"8-bit zero bytes kept", "a\0tpldb\0"s, "a\0a_com\0"s},
      {"the domain is replaced in the database name, not the reverse",
       "www.x|x_a", "www.x.a.com_com|www.x.a.com", false, "www.x", "x_a",
       "x.a.com"},
      {"empty patterns replace nothing", kMark + "tpldb tpl.com", std::nullopt,
       false, "", ""},
      {"utf-16 little-endian", Le(u"db=tpldb\r\nhost=tpl.com 中😀\n"),
       Le(u"db=a_com\r\nhost=www.a.com 中😀\n")},
      {"utf-16 big-endian", Be(u"db=tpldb\nhost=tpl.com 中😀\r"),
       Be(u"db=a_com\nhost=www.a.com 中😀\r")},
      {"utf-8 mark alone", kMark, std::nullopt},
      {"utf-16 mark alone", "\xFF\xFE", std::nullopt},
      {"utf-8 mark with a byte of code page 936", kMark + "db=tpldb \xD6\xD0",
       std::nullopt, true},
      {"EF BB without BF", "\xEF\xBB\0db=tpldb"s, std::nullopt, true},
      {"utf-8 cut short", kMark + "db=tpldb\xE4\xB8", std::nullopt, true},
      {"utf-16 of odd length", Le(u"db=tpldb") + "a", std::nullopt, true},
      {"utf-16 lone surrogate", Be(u"db=tpldb \xD800"), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PutFile(job_.ConfigFile, c.config);
    job_.DbNameField = c.db_field;
    job_.DomainField = c.domain_field;
    job_.Domains = c.line;
    std::string domain = c.line.substr(c.line.starts_with("www.") ? 4 : 0);

    std::string log = Run();

    EXPECT_EQ(test::GetFile(SiteConfig(domain)), c.want.value_or(c.config));
    EXPECT_EQ(log, c.fails ? ConfigFailedLine(domain) : "");
    EXPECT_EQ(host_.process_calls, (c.fails ? 1 : 0) + 1);  // + after the domain
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0], c.fails ? log : kGbk.FromUtf8(kMsgFinished));
  }
}

// A web server that refuses every call: the run ends each domain before
// its registration, as a refused or failed registration does.
class RefusingAutomation : public Automation {
 public:
  DispatchPtr CreateObject(const std::string&) override {
    throw AutomationError(AutomationError::kAccessDenied, "access denied");
  }
};

// However often the stage meets the site before it is registered (runs cut
// short after it, then the rerun that completes the site), the site's file
// is one rewrite of the template's: a database name or domain that holds
// its own field is never replaced a second time. The copy keeps a file
// directly in the site, so that one is the test that matters.
TEST_F(ConfigStageTest, TheFileIsOneRewriteOfTheTemplatesAfterEveryRerun) {
  struct Case {
    const char* name;
    std::string config_file;  // below tpl/
    int refused_runs;         // runs whose registration was refused first
  } cases[] = {
      {"top-level file, one refused run", "conn.php", 1},
      {"top-level file, three refused runs", "conn.php", 3},
      {"file in a subdirectory, one refused run", "inc/conn.php", 1},
      {"top-level file, no refused run", "conn.php", 0},
  };
  const std::string tpl = "DB_NAME 'shop'\nURL 'example.com'\n";
  const std::string want =
      "DB_NAME 'shop_test'" + std::string(kLineBreak) + "URL 'www.shop.test'" + kLineBreak;
  RefusingAutomation refusing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "tpl");
    std::filesystem::remove_all(dir_ / "sites");
    std::filesystem::remove(dir_ / "metabase.txt");
    job_.ConfigFile = dir_ / ("tpl/" + c.config_file);
    job_.DbNameField = "shop";
    job_.DomainField = "example.com";
    job_.Domains = "shop.test";
    test::PutFile(job_.ConfigFile, tpl);
    const std::string site_file = dir_ / ("sites/shop.test/" + c.config_file);

    context_.automation = &refusing;
    for (int i = 0; i < c.refused_runs; ++i) {
      host_ = test::RecordingHost();
      EXPECT_EQ(RunBatch(job_, context_),
                "shop.test" + kGbk.FromUtf8(kMsgSiteCreateFailed) + "\r\n");
      EXPECT_EQ(test::GetFile(site_file), want) << "after refused run " << i + 1;
    }
    context_.automation = &iis_;
    host_ = test::RecordingHost();
    EXPECT_EQ(RunBatch(job_, context_), "");
    EXPECT_EQ(test::GetFile(site_file), want);
    EXPECT_EQ(test::GetFile(job_.ConfigFile), tpl);
  }
}

TEST_F(ConfigStageTest, AFileOutsideTheTemplateIsNeverWritten) {
  job_.ConfigFile = dir_ / "shared.conf";
  job_.Domains = "a.com\r\nb.com\r\n";
  test::PutFile(dir_ / "tpl/index.php", "");
  test::PutFile(job_.ConfigFile, "db=tpldb\nhost=tpl.com\n");

  EXPECT_THROW(Run(), Error);
  EXPECT_EQ(test::GetFile(job_.ConfigFile), "db=tpldb\nhost=tpl.com\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sites"));
}

#ifdef _WIN32
// Windows names compare without regard to case: a configuration file named
// in another case than the template directory is still the template's, and
// only the site's copy is rewritten.
TEST_F(ConfigStageTest, AFileNamedInAnotherCaseIsStillTheSitesCopy) {
  job_.ConfigFile = dir_ / "TPL/Inc/conn.php";
  job_.Domains = "a.com";
  test::PutFile(dir_ / "tpl/inc/conn.php", "db=tpldb\nhost=tpl.com\n");
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(test::GetFile(dir_ / "tpl/inc/conn.php"), "db=tpldb\nhost=tpl.com\n");
  EXPECT_EQ(test::GetFile(SiteConfig("a.com")), "db=a_com\r\nhost=www.a.com\r\n");
}
#endif

#ifndef _WIN32
// With the site's own account and its own user (pools on), the file that
// holds the password is its owner's alone as soon as it is written, though
// the template's file is open to everybody: until the site's files are
// given to its user (and for good when that step fails) no other local
// user, another site's PHP among them, reads the password. Without pools
// the file keeps the template's mode, as the shared PHP user must read it.
TEST_F(ConfigStageTest, ThePasswordIsNeverInAFileOthersCanRead) {
  job_.Accounts = {true, "tpl_admin", "pass='", "'"};
  const std::string tpl = "db=tpldb\nuser=tpl_admin\npass='TplSecret'\n";
  for (const bool pools : {true, false}) {
    SCOPED_TRACE(pools ? "pools on" : "pools off");
    std::filesystem::remove_all(dir_ / "sites");
    test::PutFile(job_.ConfigFile, tpl);
    test::PutFile(SiteConfig("a.com"), tpl);
    for (const std::filesystem::path p :
         {dir_.path(), dir_ / "tpl", dir_ / "tpl/inc", dir_ / "sites", dir_ / "sites/a.com",
          dir_ / "sites/a.com/inc"}) {
      ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
    }
    ASSERT_EQ(::chmod(SiteConfig("a.com").c_str(), 0644), 0);
    context_.nginx.pools = pools ? std::string(dir_ / "pools") : std::string();
    const TDomainNames names{"a.com", dir_ / "sites/a.com/", "a_com"};
    const TSiteAccount account{"a_com", "Fresh987"};
    FailureLog log(context_.code_page, &host_);
    ASSERT_TRUE(RewriteSiteConfig(job_, names, context_, &log, &account));
    ASSERT_NE(test::GetFile(SiteConfig("a.com")).find("pass='Fresh987'"), std::string::npos);

    const std::string path = SiteConfig("a.com");
    const test::ChildResult child = test::RunAsNobody([&](std::string* out) {
      FILE* f = std::fopen(path.c_str(), "r");
      if (f == nullptr) return 1;
      char buf[256] = {};
      *out = std::string(buf, std::fread(buf, 1, sizeof buf - 1, f));
      std::fclose(f);
      return 0;
    });
    if (pools) {
      EXPECT_EQ(child.status, 1) << "another user read: " << child.output;
      EXPECT_EQ(child.output.find("Fresh987"), std::string::npos);
    } else {
      EXPECT_EQ(child.status, 0);
      EXPECT_NE(child.output.find("Fresh987"), std::string::npos);
    }
  }
  std::filesystem::remove_all(dir_ / "sites");
}

// The site's copy of the file is what is rewritten, and only when it is a
// regular file of the site itself: a file left in place by an earlier run
// that is a link, or a directory of the site that is a link elsewhere, is
// refused with the stage's line and nothing is written through it. A file
// missing from the site (its copy failed) gets the line too; the run goes
// on with the next domain.
TEST_F(ConfigStageTest, OnlyARegularFileInsideTheSiteIsWritten) {
  test::PutFile(dir_ / "tpl/conn.php", "db=tpldb");
  test::PutFile(dir_ / "tpl/inc/conn.php", "db=tpldb");
  test::PutFile(dir_ / "outside/conn.php", "db=tpldb");
  struct Case {
    const char* name;
    std::string config_file;
    std::function<void()> prepare;  // the site directory before the run
    std::string reason;             // in the detail entry
  } cases[] = {
      {"a top-level file kept from an earlier run is a link out of the site",
       dir_ / "tpl/conn.php",
       [&] {
         std::filesystem::create_directories(dir_ / "sites/a.com");
         ::symlink((dir_ / "outside/conn.php").c_str(), (dir_ / "sites/a.com/conn.php").c_str());
       },
       (dir_ / "sites/a.com/conn.php") + ": " +
           Compose(kGbk, kReasonOutsideSiteDir, {dir_ / "sites/a.com/"})},
      {"a top-level file kept from an earlier run is a link in the site",
       dir_ / "tpl/conn.php",
       [&] {
         test::PutFile(dir_ / "sites/a.com/other.php", "db=tpldb");
         ::symlink("other.php", (dir_ / "sites/a.com/conn.php").c_str());
       },
       (dir_ / "sites/a.com/conn.php") + ": " + Compose(kGbk, kReasonLinkNotWritten)},
      {"a directory of the site is a link elsewhere", dir_ / "tpl/inc/conn.php",
       [&] {
         std::filesystem::create_directories(dir_ / "sites/a.com");
         ::symlink((dir_ / "outside").c_str(), (dir_ / "sites/a.com/inc").c_str());
         test::PutFile(dir_ / "outside/conn.php", "db=tpldb");
       },
       (dir_ / "sites/a.com/inc/conn.php") + ": " +
           Compose(kGbk, kReasonOutsideSiteDir, {dir_ / "sites/a.com/"})},
      {"a directory stands where the copy should be", dir_ / "tpl/inc/conn.php",
       [&] {
         std::filesystem::create_directories(dir_ / "sites/a.com/inc/conn.php");
         ::chmod((dir_ / "sites/a.com/inc").c_str(), 0755);
       },
       (dir_ / "sites/a.com/inc/conn.php") + ": " + Compose(kGbk, kReasonNotRegularFile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "sites");
    std::filesystem::remove_all(dir_ / "records");
    std::filesystem::remove(dir_ / "metabase.txt");
    host_ = test::RecordingHost();
    c.prepare();
    {
      // The site directory is this installation's, from an earlier run.
      SiteRecordHold hold(context_.record_dir, "a.com", Env::Default());
      TSiteRecord made;
      made.site_dir = RecordStep::kDone;
      made.site_dir_path = dir_ / "sites/a.com/";
      hold.Save(made);
    }
    job_.ConfigFile = c.config_file;
    job_.Domains = "a.com\nb.com\n";
    std::string log = RunBatch(job_, context_);
    // After the copy's own line, where the copy met the same obstacle.
    EXPECT_NE(log.find(ConfigFailedLine("a.com")), std::string::npos) << log;
    EXPECT_EQ(test::GetFile(dir_ / "outside/conn.php"), "db=tpldb");
    EXPECT_EQ(test::GetFile(dir_ / "sites/a.com/other.php"),
              std::filesystem::exists(dir_ / "sites/a.com/other.php") ? "db=tpldb" : "<missing>");
    const std::string line = ConfigFailedLine("a.com");
    const std::string entry = line.substr(0, line.size() - 2) + " (" + c.reason + ")";
    EXPECT_NE(std::find(host_.details.begin(), host_.details.end(), entry), host_.details.end())
        << entry;
    // The next domain is provisioned as usual.
    const std::string rel = c.config_file.substr((dir_ / "tpl").size());
    EXPECT_EQ(test::GetFile(dir_ / ("sites/b.com" + rel)), "db=b_com");
  }
}

// The rewrite replaces the file in one step: it keeps its mode and owner,
// and a disk that fills up meanwhile leaves the old file whole, with the
// stage's line and the system's reason.
TEST_F(ConfigStageTest, TheFileIsReplacedWholeOrNotAtAll) {
  test::PutFile(job_.ConfigFile, "db=tpldb");
  ::chmod(job_.ConfigFile.c_str(), 0640);
  ASSERT_EQ(::chown(job_.ConfigFile.c_str(), 4321, 4322), 0);
  EXPECT_EQ(Run(), "");
  struct stat st;
  ASSERT_EQ(::stat(SiteConfig("a.com").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(test::GetFile(SiteConfig("a.com")), "db=a_com");

  // The template's file fits on the disk; its rewrite, four times longer,
  // does not.
  std::string config;
  while (config.size() < 40 * 1024) config += "tpldb\n";
  test::PutFile(job_.ConfigFile, config);
  job_.DbNameField = "tpldb";
  job_.SiteRoot = dir_ / "disk";
  job_.Domains = "a.really.long.domain.name.com";
  test::TmpfsMount disk(dir_ / "disk", "96k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  host_ = test::RecordingHost();
  EXPECT_EQ(RunBatch(job_, context_), ConfigFailedLine("a.really.long.domain.name.com"));
  EXPECT_EQ(test::GetFile(dir_ / "disk/a.really.long.domain.name.com/inc/conn.php"), config);
  ASSERT_EQ(host_.details.size(), 2u);
  EXPECT_NE(host_.details[0].find("(No space left on device)"), std::string::npos)
      << host_.details[0];
  EXPECT_EQ(host_.details[1],
            Compose(kGbk, kReasonNotRegistered,
                    {"a.really.long.domain.name.com", kGbk.FromUtf8(kStageConfigFile)}));
}

#endif  // !_WIN32

}  // namespace
}  // namespace dornis
