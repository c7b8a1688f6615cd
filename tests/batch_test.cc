// The batch run's loop: list lines, derived names, the failure log and the
// closing message, with the site copy on the real file system.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provisioning/batch.h"
#include "provisioning/site_job.h"
#include "provisioning/text_replace.h"
#include "tests/run_fixture.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::RecordingHost;
using test::TempDir;

const CodePage kGbk(936);

TEST(SplitLinesTest, TextBetweenLineBreaksWithoutAnEmptyLastLine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"\n", {""}},
      {"a\n\nb\n\n", {"a", "", "b", ""}},
      {"a\n\r", {"a", ""}},  // LF CR is two breaks
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

// `path` with the platform's separator for each '/'.
std::string Native(std::string path) {
  for (char& c : path) c = c == '/' ? kPathSeparator : c;
  return path;
}

TEST(DeriveNamesTest, DomainSiteDirAndDbName) {
  TSiteJob job;
  job.SiteRoot = Native("/srv/www");
  struct Case {
    std::string line, domain, site_dir, db_name;
  } cases[] = {
      {"www.a.com", "a.com", "/srv/www/a.com/", "a_com"},
      {"a.b.com", "a.b.com", "/srv/www/a.b.com/", "a_b_com"},
      {"WWW.a.com", "WWW.a.com", "/srv/www/WWW.a.com/", "WWW_a_com"},
      {" a.com", " a.com", "/srv/www/ a.com/", " a_com"},
      {"www.", "", "/srv/www//", ""},
      {"www.www.a.com", "www.a.com", "/srv/www/www.a.com/", "www_a_com"},
  };
  for (const Case& c : cases) {
    TDomainNames n = DeriveNames(job, c.line, kGbk);
    EXPECT_EQ(n.Domain, c.domain) << c.line;
    EXPECT_EQ(n.SiteDir, Native(c.site_dir)) << c.line;
    EXPECT_EQ(n.DbName, c.db_name) << c.line;
  }
  job.SiteRoot = Native("/");  // a root ending in the separator doubles it
  EXPECT_EQ(DeriveNames(job, "a.com", kGbk).SiteDir, Native("//a.com/"));
}

TEST(ReplaceAllTest, LeftToRightWithoutRescanOrSecondBytes) {
  struct Case {
    std::string text, pattern, value, expected;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},         // replaced text is not searched
      {"abab", "aba", "x", "xb"},           // left to right, no overlap
      {"Test test", "test", "db", "Test db"},  // case-sensitive
      {"abc", "", "x", "abc"},              // empty pattern
      // 0xD6 0x61 is one character; its second byte is an 'a' that must
      // not match, while the 'a' after it does.
      {"\xD6" "a" "a", "a", "b", "\xD6" "a" "b"},
      {"\xB2\xE2" "test", "\xE2" "t", "x", "\xB2\xE2" "test"},
      {"\xB2\xE2" "test", "\xB2\xE2", "x", "xtest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.value, kGbk), c.expected)
        << c.text << " / " << c.pattern;
  }
  // In UTF-8 the same byte is a byte like any other.
  EXPECT_EQ(ReplaceAll("\xD6" "a", "a", "b", CodePage(CodePage::kUtf8)), "\xD6" "b");
}

class RunBatchTest : public test::RunFixture {
 protected:
  void SetUp() override {
    PutFile(dir_ / "tpl/index.php", "<?php echo 1;");
    PutFile(dir_ / "tpl/inc/conn.php", "db=test");
    job_.ConfigFile = dir_ / "tpl/index.php";
  }

  std::string Run(const std::string& domains) {
    job_.Domains = domains;
    return RunBatch(job_, context_);
  }
};

TEST_F(RunBatchTest, EmptyListRunsNothingAndFinishes) {
  EXPECT_EQ(Run(""), "");
  EXPECT_EQ(host_.messages, std::vector<std::string>{kGbk.FromUtf8(kMsgFinished)});
  EXPECT_FALSE(fs::exists(job_.SiteRoot));
}

TEST_F(RunBatchTest, CopiesTheTemplateForEachDomain) {
  EXPECT_EQ(Run("www.a.com\r\nb.org\r\n"), "");
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/inc/conn.php"), "db=test");
  EXPECT_EQ(GetFile(dir_ / "sites/b.org/index.php"), "<?php echo 1;");
  EXPECT_EQ(host_.messages, std::vector<std::string>{kGbk.FromUtf8(kMsgFinished)});
}

TEST_F(RunBatchTest, UnsafeDomainsAreLoggedAndBlankLinesSkipped) {
  const std::vector<std::string> unsafe = {
      "a/b",  "..",  "a..b", ".a.com", "a.com.", "a b", "a\\b",
      "a'b",  "a`b", "a:b",  "a\tb",   "www."};
  std::string list = "\n   \n";  // blank lines name nothing
  std::string expected;
  for (const std::string& d : unsafe) {
    list += d + "\n";
    std::string domain = d == "www." ? "" : d;
    expected += domain + kGbk.FromUtf8(kMsgInvalidDomain) + "\r\n";
  }
  list += "\xD6\xD0\xCE\xC4.com\n";  // a Chinese name passes
  EXPECT_EQ(Run(list), expected);
  EXPECT_EQ(host_.messages, std::vector<std::string>{expected});
  // Once for each line logged, once after each domain.
  EXPECT_EQ(host_.process_calls, static_cast<int>(2 * unsafe.size() + 1));
  std::vector<std::string> made;
  std::vector<DirEntry> entries;
  ASSERT_TRUE(Env::Default()->ListDir(dir_ / "sites", &entries));
  for (const DirEntry& e : entries) made.push_back(e.name);
  EXPECT_EQ(made, std::vector<std::string>{"\xD6\xD0\xCE\xC4.com"});
}

TEST_F(RunBatchTest, SiteInsideTheTemplateIsRefusedWithTheCopyLine) {
#ifndef _WIN32
  ASSERT_EQ(::symlink((dir_ / "tpl").c_str(), (dir_ / "alias").c_str()), 0);
  const std::string alias = dir_ / "alias/sites";
#else
  const std::string alias = dir_ / "TPL/Sites";  // the same directory on Windows
#endif
  // A configuration file outside the template, since no site copy exists.
  PutFile(dir_ / "outside.conf", "x");
  job_.ConfigFile = dir_ / "outside.conf";
  const std::string copy_failed = kGbk.FromUtf8(kMsgSiteCopyFailed);
  const std::string site_failed = kGbk.FromUtf8(kMsgSiteCreateFailed);
  // The first pass registers the two sites; the later ones find them, so
  // each domain gets its lines in stage order.
  std::string later = "a.com" + copy_failed + "\r\na.com" + site_failed +
                      "\r\nb.com" + copy_failed + "\r\nb.com" + site_failed + "\r\n";
  struct Case {
    std::string root, log;
  } cases[] = {
      {dir_ / "tpl", "a.com" + copy_failed + "\r\nb.com" + copy_failed + "\r\n"},
      {dir_ / "tpl//sites", later},
      {alias, later},
  };
  for (const Case& c : cases) {
    job_.SiteRoot = c.root;
    EXPECT_EQ(Run("a.com\nb.com\n"), c.log) << c.root;
    EXPECT_EQ(host_.messages.back(), c.log);
  }
  EXPECT_FALSE(fs::exists(dir_ / "tpl/a.com"));
  EXPECT_FALSE(fs::exists(dir_ / "tpl/sites"));
}

// A host that asks to stop once `stop_after` domains have ended.
class StoppingHost : public RecordingHost {
 public:
  explicit StoppingHost(int stop_after) : stop_after_(stop_after) {}
  void EndDomain(bool) override { ++ended; }
  bool StopRequested() override { return ended >= stop_after_; }
  int ended = 0;

 private:
  int stop_after_;
};

TEST_F(RunBatchTest, AStoppedRunEndsAfterTheDomainInHandAndCountsTheRest) {
  const std::string stopped = kGbk.FromUtf8(kMsgStoppedPrefix);
  const std::string not_started = kGbk.FromUtf8(kMsgNotStarted);
  const std::string invalid = kGbk.FromUtf8(kMsgInvalidDomain);
  struct Case {
    int stop_after;
    std::string list;
    std::string log;      // what RunBatch returns
    std::string message;  // the closing message
    std::vector<std::string> made;
  } cases[] = {
      // Blank lines are not domains and are not counted.
      {1, "a.com\n\nb.com\nc.com\n", "", stopped + "2" + not_started + "\r\n",
       {"a.com"}},
      {2, "a/b\nb.com\nc.com\nd.com\n", "a/b" + invalid + "\r\n",
       "a/b" + invalid + "\r\n" + stopped + "2" + not_started + "\r\n", {"b.com"}},
      // A stop asked after the last domain changes nothing.
      {2, "e.com\nf.com\n", "", kGbk.FromUtf8(kMsgFinished), {"e.com", "f.com"}},
  };
  // Every case registers sites of its own names in the one metabase.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    TempDir sites;
    job_.SiteRoot = sites.path();
    StoppingHost host(c.stop_after);
    context_.host = &host;
    EXPECT_EQ(Run(c.list), c.log);
    EXPECT_EQ(host.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(host.ended, c.stop_after);
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(sites.path())) {
      made.push_back(e.path().filename().string());
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, c.made);
  }
}

TEST_F(RunBatchTest, MissingTemplateEndsTheRunWithoutAClosingMessage) {
  job_.TemplateDir = dir_ / "none";
  try {
    Run("a.com\nb.com\n");
    FAIL() << "the run went on";
  } catch (const IOError& e) {
    EXPECT_STREQ(e.what(), "File not found");
  }
  EXPECT_TRUE(host_.messages.empty());
}

}  // namespace
}  // namespace dornis
