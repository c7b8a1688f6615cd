// The configuration stage driven through whole runs: a template directory
// holding the configuration file, sites made under a root beside it.
#include "provisioning/config_stage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"
#include "provisioning/batch.h"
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

TEST_F(ConfigStageTest,
       AFileOutsideTheTemplateIsRewrittenByTheFirstDomainOnly) {
  job_.ConfigFile = dir_ / "shared.conf";
  job_.Domains = "a.com\r\nb.com\r\n";
  test::PutFile(dir_ / "tpl/index.php", "");
  test::PutFile(job_.ConfigFile, "db=tpldb\nhost=tpl.com\n");

  EXPECT_EQ(Run(), "");
  EXPECT_EQ(
      test::GetFile(job_.ConfigFile),
      "db=a_com" + std::string(kLineBreak) + "host=www.a.com" + kLineBreak);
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

TEST_F(ConfigStageTest, AConfigurationFileThatCannotBeReadEndsTheRun) {
  job_.Domains = "a.com\nb.com";
  test::PutFile(dir_ / "tpl/inc/other.php", "");
  struct Case {
    const char* name;
    std::string config_file;
    std::string site_path;  // the template directory becomes "a.com/"
  } cases[] = {
      {"missing", dir_ / "tpl/inc/missing.php",
       dir_ / "sites/a.com//inc/missing.php"},
      {"a directory", dir_ / "tpl/inc", dir_ / "sites/a.com//inc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.ConfigFile = c.config_file;
    try {
      Run();
      ADD_FAILURE() << "the run did not end";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.site_path), std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(host_.messages.empty());
    // The first domain's site was made; the second domain never started.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "sites/a.com"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sites/b.com"));
  }
}

}  // namespace
}  // namespace dornis
