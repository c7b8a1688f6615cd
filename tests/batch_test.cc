// The batch run's loop: list lines, derived names, the failure log and the
// closing message, with the site copy on the real file system.

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/batch.h"
#include "provisioning/preview.h"
#include "provisioning/reasons.h"
#include "provisioning/removal.h"
#include "provisioning/site_job.h"
#include "provisioning/site_record.h"
#include "provisioning/text_replace.h"
#include "provisioning/web_site.h"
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
      // One spelling: ASCII letters lowered, then the prefix removed.
      {"WWW.A.Com", "a.com", "/srv/www/a.com/", "a_com"},
      {"Www.Rss-Mixed.Example", "rss-mixed.example", "/srv/www/rss-mixed.example/",
       "rss-mixed_example"},
      // 0x81 0x41 is one character of code page 936 whose second byte is
      // an 'A': it stays.
      {"\x81\x41.COM", "\x81\x41.com", "/srv/www/\x81\x41.com/", "\x81\x41_com"},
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

// Each domain once: a later line naming the same domain, in any case or
// form, is marked as the repeat of the first.
TEST(ListDomainsTest, RepeatsInAnyCaseOrFormPointAtTheFirstLine) {
  const CodePage kUtf8(CodePage::kUtf8);
  const size_t kFirst = TListedDomain::kFirst;
  struct Case {
    std::string list;
    CodePage code_page;
    std::vector<std::string> lines;
    std::vector<size_t> numbers;
    std::vector<size_t> repeat_of;
  } cases[] = {
      {"a.com\nb.com\n", kUtf8, {"a.com", "b.com"}, {1, 2}, {kFirst, kFirst}},
      {"a.com\n\n A.COM \nwww.a.com\nWWW.A.com\n", kUtf8,
       {"a.com", "A.COM", "www.a.com", "WWW.A.com"}, {1, 3, 4, 5},
       {kFirst, 0, 0, 0}},
      {"bücher.test\nxn--bcher-kva.test\nBÜCHER.test\nwww.XN--BCHER-KVA.test\n", kUtf8,
       {"bücher.test", "xn--bcher-kva.test", "BÜCHER.test", "www.XN--BCHER-KVA.test"},
       {1, 2, 3, 4}, {kFirst, 0, 0, 0}},
      {"ａ.com\na.com\n", kUtf8, {"ａ.com", "a.com"}, {1, 2}, {kFirst, 0}},  // full width
      // Code page 936: 表能3.com and its A-label.
      {"\xB1\xED\xC4\xDC" "3.com\r\nxn--3-vy7cm7r.com\r\n", kGbk,
       {"\xB1\xED\xC4\xDC" "3.com", "xn--3-vy7cm7r.com"}, {1, 2}, {kFirst, 0}},
      // Lines the run refuses repeat by their text.
      {"a/b\nA/B\nc/d\n", kUtf8, {"a/b", "A/B", "c/d"}, {1, 2, 3}, {kFirst, 0, kFirst}},
      {"a.com\nwww.www.a.com\n", kUtf8, {"a.com", "www.www.a.com"}, {1, 2},
       {kFirst, kFirst}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    std::vector<size_t> numbers, repeat_of;
    for (const TListedDomain& d : ListDomains(c.list, c.code_page)) {
      lines.push_back(d.line);
      numbers.push_back(d.number);
      repeat_of.push_back(d.repeat_of);
    }
    EXPECT_EQ(lines, c.lines) << c.list;
    EXPECT_EQ(numbers, c.numbers) << c.list;
    EXPECT_EQ(repeat_of, c.repeat_of) << c.list;
  }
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

#ifndef _WIN32
// A child process that holds `domain`'s lock in `records` from its making
// until End(): let go (0) or killed by a signal. The destructor lets go.
class OtherHolder {
 public:
  OtherHolder(const std::string& records, const std::string& domain) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      SiteRecordHold hold(records, domain, Env::Default());
      (void)!::write(ready[1], "r", 1);
      char c;
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);  // a child that died before holding ends the read
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the other process holds no lock";
    ::close(ready[0]);
  }
  ~OtherHolder() {
    End(0);
    for (int fd : release_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void End(int sig) {
    if (pid_ <= 0) return;
    if (sig == 0) {
      (void)!::write(release_[1], "x", 1);
    } else {
      ::kill(pid_, sig);
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};
#endif  // !_WIN32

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

#ifndef _WIN32
  std::unique_ptr<test::TmpfsMount> disk_;  // a disk that fills up
#endif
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

// A domain is provisioned once, under its one spelling, however often and
// in whatever case or form the list names it: a repeat finds the site its
// first line registered, or, when that line failed, is noted and left.
TEST_F(RunBatchTest, EachDomainOnceInLowerCase) {
  // A site bound to www.held.example: held.example cannot be registered.
  ASSERT_EQ(Run("www.www.held.example\r\n"), "");
  host_.details.clear();
  const std::string exists = kGbk.FromUtf8(kMsgSiteExists);
  const std::string chinese = "\xB1\xED\xC4\xDC" "3.com";  // 表能3.com
  EXPECT_EQ(Run("Shop.Example\r\nshop.example\r\nWWW.SHOP.example\r\n" + chinese +
                "\r\nXN--3-vy7cm7r.com\r\nheld.example\r\nHELD.Example\r\n"),
            "shop.example" + exists + "\r\nshop.example" + exists + "\r\n" + chinese +
                exists + "\r\nheld.example" + kGbk.FromUtf8(kMsgSiteCreateFailed) + "\r\n");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(Env::Default()->ListDir(dir_ / "sites", &entries));
  std::set<std::string> sites;
  for (const DirEntry& e : entries) sites.insert(e.name);
  EXPECT_EQ(sites, (std::set<std::string>{"www.held.example", "shop.example", chinese,
                                          "held.example"}));
  ASSERT_EQ(host_.details.size(), 5u);
  EXPECT_EQ(host_.details[0], "shop.example" + exists + " (" + Compose(kReasonSiteServes, {"2", "shop.example"}) + ")");
  EXPECT_EQ(host_.details[1], host_.details[0]);
  EXPECT_EQ(host_.details[2], chinese + exists + " (" + Compose(kReasonSiteServes, {"3", chinese}) + ")");
  EXPECT_EQ(host_.details[4],
            Compose(kGbk, kReasonRepeat, {"HELD.Example", "held.example", "6"}));
  // The site is bound in lower case.
  const std::string metabase = GetFile(dir_ / "metabase.txt");
  EXPECT_NE(metabase.find("\":80:shop.example\",\":80:www.shop.example\""), std::string::npos)
      << metabase;
  EXPECT_EQ(metabase.find("Shop"), std::string::npos) << metabase;
}

// A site registered in the list's own spelling (before domains had one)
// is the domain's live site: a rerun of that list leaves it alone.
TEST_F(RunBatchTest, ASiteInTheListsOwnSpellingIsLive) {
  std::string reason;
  ASSERT_TRUE(CreateWebSite("Old.Example", dir_ / "sites/Old.Example/", context_.automation,
                            kGbk, &reason))
      << reason;
  EXPECT_EQ(Run("www.Old.Example\r\n"), "old.example" + kGbk.FromUtf8(kMsgSiteExists) + "\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "sites/old.example"));
  EXPECT_EQ(host_.details, std::vector<std::string>{"old.example" + kGbk.FromUtf8(kMsgSiteExists) +
                                                    " (" + Compose(kReasonSiteServes, {"1", "Old.Example"}) + ")"});
}

TEST_F(RunBatchTest, UnsafeDomainsAreLoggedAndBlankLinesSkipped) {
  const std::string label63(63, 'l');
  const std::string long_domain = label63 + "." + label63 + "." + label63 + "." +
                                  std::string(62, 'l');  // 254 bytes
  const std::vector<std::string> unsafe = {
      "a/b",  "..",  "a..b", ".a.com", "a.com.", "a b", "a\\b",
      "a'b",  "a`b", "a:b",  "a\tb",   long_domain, label63 + "l.com",
      "\xFF" "a.com",  // not a byte of code page 936
      "\xD6.com",      // a lead byte without its second byte
  };
  std::string list = "\n   \n";  // blank lines name nothing
  std::string expected;
  for (const std::string& d : unsafe) {
    list += d + "\n";
    expected += d + kGbk.FromUtf8(kMsgInvalidDomain) + "\r\n";
  }
  // A line that is only "www." is logged as it stands.
  list += " www. \n";
  expected += "www." + kGbk.FromUtf8(kMsgInvalidDomain) + "\r\n";
  list += "\xD6\xD0\xCE\xC4.com\n";  // a Chinese name passes
  list += "\x81\x5C.net\n";  // and one whose second byte is that of '\' (936: 乗)
  list += " \t" + label63 + ".com \t\r\n";  // blanks at either end are dropped
  EXPECT_EQ(Run(list), expected);
  EXPECT_EQ(host_.messages, std::vector<std::string>{expected});
  // One detail entry for each line logged, with the reason.
  ASSERT_EQ(host_.details.size(), unsafe.size() + 1);
  EXPECT_EQ(host_.details[11], long_domain + kGbk.FromUtf8(kMsgInvalidDomain) + " (" +
                                   long_domain + ": " +
                                   Compose(kGbk, kReasonDomainTooLong, {"253"}) + ")");
  EXPECT_NE(host_.details[12].find(Compose(kGbk, kReasonLabelTooLong, {"63"})),
            std::string::npos);
  // Once for each line logged, once after each domain.
  EXPECT_EQ(host_.process_calls, static_cast<int>(2 * (unsafe.size() + 1) + 3));
  // Listed as the system's code page names them.
  std::vector<DirEntry> entries;
  ASSERT_TRUE(Env::Default()->ListDir(dir_ / "sites", &entries));
  std::set<std::string> made;
  for (const DirEntry& e : entries) made.insert(e.name);
  EXPECT_EQ(made, (std::set<std::string>{"\xD6\xD0\xCE\xC4.com", "\x81\x5C.net",
                                         label63 + ".com"}));
}

// A site root far beyond 260 characters (Windows' MAX_PATH) works in every
// stage: the copy, the configuration file, the registration, the look that
// skips the live site on a rerun and the removal.
TEST_F(RunBatchTest, PathsLongerThan260CharactersWorkInEveryStage) {
  const std::string top = JoinPath(dir_.path(), std::string(90, 'a'));
  const std::string root = JoinPath(JoinPath(top, std::string(90, 'b')), std::string(90, 'c'));
  job_.SiteRoot = root;
  job_.ConfigFile = dir_ / "tpl/inc/conn.php";
  job_.DbNameField = "test";
  const std::string site = JoinPath(root, "a.com");
  ASSERT_GT(site.size(), 280u);
  EXPECT_EQ(Run("a.com\r\n"), "");
  EXPECT_EQ(GetFile(JoinPath(JoinPath(site, "inc"), "conn.php")), "db=a_com");
  EXPECT_EQ(GetFile(JoinPath(site, "index.php")), "<?php echo 1;");
  EXPECT_EQ(Run("a.com\r\n"), "a.com" + kGbk.FromUtf8(kMsgSiteExists) + "\r\n");
  TRemoval removal = RemoveBatch(job_, context_);
  EXPECT_EQ(removal.log, "");
  EXPECT_EQ(removal.report, "a.com: " + Compose(kGbk, kReportRemovedSite, {"1"}) +
                                "\r\na.com: " +
                                Compose(kGbk, kReportDeleted, {WithTrailingSeparator(site)}) +
                                "\r\n");
  EXPECT_EQ(Env::Default()->KindOf(site), FileKind::kMissing);
  std::string reason;
  EXPECT_TRUE(Env::Default()->RemoveTree(top, &reason)) << reason;
}

TEST_F(RunBatchTest, SiteInsideTheTemplateIsRefusedAndNothingElseRuns) {
#ifndef _WIN32
  ASSERT_EQ(::symlink((dir_ / "tpl").c_str(), (dir_ / "alias").c_str()), 0);
  const std::string alias = dir_ / "alias/sites";
#else
  const std::string alias = dir_ / "TPL/Sites";  // the same directory on Windows
#endif
  job_.DbNameField = "echo";  // in index.php: a rewrite would show
  const std::string copy_failed = kGbk.FromUtf8(kMsgSiteCopyFailed);
  const std::string log = "a.com" + copy_failed + "\r\nb.com" + copy_failed + "\r\n";
  for (const std::string& root : {dir_ / "tpl", dir_ / "tpl//sites", alias}) {
    host_.details.clear();
    job_.SiteRoot = root;
    EXPECT_EQ(Run("a.com\nb.com\n"), log) << root;
    EXPECT_EQ(host_.messages.back(), log);
    ASSERT_EQ(host_.details.size(), 2u);
    EXPECT_NE(host_.details[0].find(kGbk.FromUtf8(" 位于原始文件目录 ") + job_.TemplateDir),
              std::string::npos)
        << host_.details[0];
  }
  EXPECT_FALSE(fs::exists(dir_ / "tpl/a.com"));
  EXPECT_FALSE(fs::exists(dir_ / "tpl/sites"));
  EXPECT_EQ(GetFile(dir_ / "tpl/index.php"), "<?php echo 1;");
  EXPECT_FALSE(fs::exists(dir_ / "metabase.txt"));  // no site registered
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

#ifndef _WIN32
// The fields are checked before the first domain: a job that would write
// outside the sites, or nowhere sensible, ends with an error naming the
// field by its label in the window, and nothing is made.
TEST_F(RunBatchTest, UnusableFieldsEndTheRunBeforeTheFirstDomain) {
  PutFile(dir_ / "outside.conf", "db=test");
  ASSERT_EQ(::symlink((dir_ / "outside.conf").c_str(), (dir_ / "tpl/linked.php").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.path().c_str(), (dir_ / "tpl/up").c_str()), 0);
  struct Case {
    const char* name;
    std::function<void(TSiteJob&)> change;
    std::string error;  // UTF-8
  } cases[] = {
      {"no site root", [](TSiteJob& j) { j.SiteRoot = ""; }, "站点根目录不能为空"},
      {"no template", [](TSiteJob& j) { j.TemplateDir = ""; }, "选择原始文件目录不能为空"},
      {"no configuration file", [](TSiteJob& j) { j.ConfigFile = ""; }, "配置文件修改不能为空"},
      {"no data directory",
       [](TSiteJob& j) { j.CopyDatabase = true; j.DataDir = ""; j.TemplateDbDir = "/x"; },
       "DATA目录不能为空"},
      {"no template database",
       [](TSiteJob& j) { j.CopyDatabase = true; j.DataDir = "/x"; j.TemplateDbDir = ""; },
       "原始目录不能为空"},
      {"template missing", [&](TSiteJob& j) { j.TemplateDir = dir_ / "none"; },
       "选择原始文件目录: File not found: " + (dir_ / "none")},
      {"template a file", [&](TSiteJob& j) { j.TemplateDir = dir_ / "tpl/index.php"; },
       "选择原始文件目录: Invalid filename: " + (dir_ / "tpl/index.php")},
      {"configuration file missing", [&](TSiteJob& j) { j.ConfigFile = dir_ / "tpl/none.php"; },
       "配置文件修改: File not found: " + (dir_ / "tpl/none.php")},
      {"configuration file a directory", [&](TSiteJob& j) { j.ConfigFile = dir_ / "tpl/inc"; },
       "配置文件修改: Invalid filename: " + (dir_ / "tpl/inc")},
      {"configuration file outside", [&](TSiteJob& j) { j.ConfigFile = dir_ / "outside.conf"; },
       "配置文件修改: " + (dir_ / "outside.conf") + " 不在原始文件目录 " + (dir_ / "tpl") + " 之内"},
      {"configuration file above the template",
       [&](TSiteJob& j) { j.ConfigFile = dir_ / "tpl/../outside.conf"; },
       "配置文件修改: " + (dir_ / "tpl/../outside.conf") + " 不在原始文件目录 " + (dir_ / "tpl") +
           " 之内"},
      {"configuration file a link out of the template",
       [&](TSiteJob& j) { j.ConfigFile = dir_ / "tpl/linked.php"; },
       "配置文件修改: " + (dir_ / "tpl/linked.php") + " 不在原始文件目录 " + (dir_ / "tpl") + " 之内"},
      {"configuration file through a linked directory out of the template",
       [&](TSiteJob& j) { j.ConfigFile = dir_ / "tpl/up/outside.conf"; },
       "配置文件修改: " + (dir_ / "tpl/up/outside.conf") + " 不在原始文件目录 " + (dir_ / "tpl") +
           " 之内"},
  };
  const TSiteJob good = job_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_ = good;
    c.change(job_);
    try {
      Run("a.com\n");
      ADD_FAILURE() << "the run went on";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), kGbk.FromUtf8(c.error));
    }
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_FALSE(fs::exists(dir_ / "sites"));
  }
  EXPECT_EQ(GetFile(dir_ / "outside.conf"), "db=test");
}

// The template, its configuration file and the template database are
// looked at before the first domain as the system lets an unprivileged
// operator see them: one behind a directory closed to them, or reached
// through a loop of links, is refused with the system's reason, never
// called missing or a bad name; a file in the template database's place is
// no directory; with database copying off that one is not looked at.
TEST(PrepareJobTest, FieldsSeenAsAnUnprivilegedOperatorSeesThem) {
  TempDir dir;
  PutFile(dir / "tpl/conn.php", "db=test");
  PutFile(dir / "tpl/shut/conn.php", "db=test");
  PutFile(dir / "closed/tpl/conn.php", "db=test");
  fs::create_directories(dir / "closed/tpl_db");
  fs::create_directories(dir / "open/tpl_db");
  PutFile(dir / "open/file_db", "");
  ASSERT_EQ(::symlink((dir / "open/tpl_db").c_str(), (dir / "open/linked_db").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);
  for (const char* open : {"", "/tpl", "/tpl/conn.php", "/open", "/open/tpl_db"}) {
    ::chmod((dir.path() + open).c_str(), 0755);
  }
  ::chmod((dir / "open/file_db").c_str(), 0644);
  ::chmod((dir / "closed").c_str(), 0700);
  ::chmod((dir / "tpl/shut").c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void(TSiteJob&)> change;
    std::string error;  // UTF-8; "" when the job is accepted
  } cases[] = {
      {"template behind a closed directory",
       [&](TSiteJob& j) {
         j.TemplateDir = dir / "closed/tpl";
         j.ConfigFile = dir / "closed/tpl/conn.php";
       },
       "选择原始文件目录: " + (dir / "closed/tpl") + ": Permission denied"},
      {"template a loop of links", [&](TSiteJob& j) { j.TemplateDir = dir / "loop"; },
       "选择原始文件目录: " + (dir / "loop") + ": Too many levels of symbolic links"},
      {"configuration file in a closed directory",
       [&](TSiteJob& j) { j.ConfigFile = dir / "tpl/shut/conn.php"; },
       "配置文件修改: " + (dir / "tpl/shut/conn.php") + ": Permission denied"},
      {"template database behind a closed directory",
       [&](TSiteJob& j) { j.TemplateDbDir = dir / "closed/tpl_db"; },
       "原始目录: " + (dir / "closed/tpl_db") + ": Permission denied"},
      {"template database behind a closed directory, copying off",
       [&](TSiteJob& j) { j.TemplateDbDir = dir / "closed/tpl_db"; j.CopyDatabase = false; },
       ""},
      {"template database missing", [&](TSiteJob& j) { j.TemplateDbDir = dir / "open/none"; },
       "File not found: " + (dir / "open/none")},
      {"template database missing, copying off",
       [&](TSiteJob& j) { j.TemplateDbDir = dir / "open/none"; j.CopyDatabase = false; }, ""},
      {"template database a file", [&](TSiteJob& j) { j.TemplateDbDir = dir / "open/file_db"; },
       "Invalid filename: " + (dir / "open/file_db")},
      {"template database a link to a directory",
       [&](TSiteJob& j) { j.TemplateDbDir = dir / "open/linked_db"; }, ""},
      {"all there", [](TSiteJob&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChildResult r = test::RunAsNobody([&](std::string* out) {
      TSiteJob job;
      job.SiteRoot = dir / "sites";
      job.TemplateDir = dir / "tpl";
      job.ConfigFile = dir / "tpl/conn.php";
      job.CopyDatabase = true;
      job.DataDir = dir / "open";
      job.TemplateDbDir = dir / "open/tpl_db";
      c.change(job);
      try {
        PrepareJob(job, Env::Default(), kGbk);
      } catch (const Error& e) {
        *out = e.what();
      }
      return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kGbk.FromUtf8(c.error));
  }
}

// The fields may be relative to the current directory, and the
// configuration file may be named through a link to the template: the copy
// of the file in each site is rewritten, never the template's.
TEST_F(RunBatchTest, RelativeAndLinkedPathsWorkAsTheirRealOnesDo) {
  ASSERT_EQ(::symlink((dir_ / "tpl").c_str(), (dir_ / "alias").c_str()), 0);
  job_.DbNameField = "test";
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  job_.SiteRoot = "sites";
  job_.TemplateDir = "./tpl";
  job_.ConfigFile = "alias/inc/conn.php";
  std::string log = Run("a.com\n");
  fs::current_path(cwd);
  EXPECT_EQ(log, "") << (host_.details.empty() ? "" : host_.details[0]);
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/inc/conn.php"), "db=a_com");
  EXPECT_EQ(GetFile(dir_ / "tpl/inc/conn.php"), "db=test");
}

#endif  // !_WIN32

// Running the same list again: the registered (finished) site is skipped
// whole, the operator's edits stay; a site directory left without a
// registration (a run cut short) is completed.
TEST_F(RunBatchTest, RerunLeavesLiveSitesAlone) {
  job_.ConfigFile = dir_ / "tpl/inc/conn.php";
  job_.DbNameField = "test";
  ASSERT_EQ(Run("a.com\n"), "");
  PutFile(dir_ / "sites/a.com/inc/conn.php", "db=edited by the operator");
  PutFile(dir_ / "sites/a.com/index.php", "edited");
  PutFile(dir_ / "sites/b.com/index.php", "kept");  // cut short: not registered
  PutFile(dir_ / "sites/b.com/inc/conn.php", "half");
  {
    // (The record the cut-short run kept.)
    SiteRecordHold hold(dir_ / "records", "b.com", Env::Default());
    TSiteRecord made;
    made.site_dir = RecordStep::kStarted;
    made.site_dir_path = dir_ / "sites/b.com/";
    hold.Save(made);
  }

  host_.details.clear();
  const std::string log = "a.com" + kGbk.FromUtf8(kMsgSiteExists) + "\r\n";
  EXPECT_EQ(Run("a.com\nwww.b.com\nb.com\n"), log + "b.com" + kGbk.FromUtf8(kMsgSiteExists) +
                                                 "\r\n");
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/inc/conn.php"), "db=edited by the operator");
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/index.php"), "edited");
  EXPECT_EQ(GetFile(dir_ / "sites/b.com/index.php"), "kept");
  EXPECT_EQ(GetFile(dir_ / "sites/b.com/inc/conn.php"), "db=b_com");
  ASSERT_EQ(host_.details.size(), 2u);
  EXPECT_EQ(host_.details[0], log.substr(0, log.size() - 2) + " (" + Compose(kReasonSiteServes, {"1", "a.com"}) + ")");
  EXPECT_EQ(host_.details[1], "b.com" + kGbk.FromUtf8(kMsgSiteExists) +
                                  " (" + Compose(kReasonSiteServes, {"2", "b.com"}) + ")");
}

#ifndef _WIN32
// A site is registered only when its copy and its configuration succeeded:
// the failure lines are the stage's own, the detail log says why the site
// was not registered, and once the cause is gone the rerun completes the
// site and registers it.
TEST_F(RunBatchTest, OnlyAFinishedSiteIsRegisteredAndARerunCompletesIt) {
  PutFile(dir_ / "tpl/inc/conn.php", "\xEF\xBB\xBF" "db=test");
  job_.ConfigFile = dir_ / "tpl/inc/conn.php";
  job_.DbNameField = "test";
  struct Case {
    const char* name;
    const char* message;  // the first run's line
    const char* stage;    // in the detail log's reason
    std::function<bool(std::string*)> break_it;  // false: skip, with why
    std::function<void()> mend;
  } cases[] = {
      {"a full disk, then freed", kMsgSiteCopyFailed, kStageSiteCopy,
       [&](std::string* why) {
         fs::create_directories(dir_ / "disk");
         disk_ = std::make_unique<test::TmpfsMount>(dir_ / "disk", "256k");
         if (!disk_->mounted()) {
           *why = disk_->error();
           return false;
         }
         job_.SiteRoot = dir_ / "disk";
         PutFile(dir_ / "disk/filler", std::string(200 * 1024, 'f'));
         PutFile(dir_ / "tpl/big.bin", std::string(100 * 1024, 'b'));
         return true;
       },
       [&] { fs::remove(dir_ / "disk/filler"); }},
      {"a configuration file that does not match its mark", kMsgConfigFailed,
       kStageConfigFile,
       [&](std::string*) {
         PutFile(dir_ / "tpl/inc/conn.php", "\xEF\xBB\xBF" "db=test \xD6\xD0");
         return true;
       },
       [&] { PutFile(dir_ / "tpl/inc/conn.php", "\xEF\xBB\xBF" "db=test"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    if (!c.break_it(&why)) {
      ADD_FAILURE() << "case not run: " << why;
      continue;
    }
    host_ = RecordingHost();
    EXPECT_EQ(Run("a.com\n"), "a.com" + kGbk.FromUtf8(c.message) + "\r\n");
    std::string detail;
    EXPECT_EQ(FindWebSite("a.com", &iis_, &detail), SiteLookup::kAbsent) << detail;
    ASSERT_FALSE(host_.details.empty());
    EXPECT_EQ(host_.details.back(),
              Compose(kGbk, kReasonNotRegistered, {"a.com", kGbk.FromUtf8(c.stage)}));

    c.mend();
    host_ = RecordingHost();
    EXPECT_EQ(Run("a.com\n"), "");
    EXPECT_EQ(FindWebSite("a.com", &iis_, &detail), SiteLookup::kRegistered);
    EXPECT_EQ(GetFile(job_.SiteRoot + "/a.com/inc/conn.php"), "\xEF\xBB\xBF" "db=a_com");

    // The next case starts from nothing.
    disk_.reset();
    fs::remove_all(dir_ / "sites");
    fs::remove(dir_ / "metabase.txt");
    fs::remove(dir_ / "tpl/big.bin");
    job_.SiteRoot = dir_ / "sites";
    PutFile(dir_ / "tpl/inc/conn.php", "\xEF\xBB\xBF" "db=test");
  }
}
#endif  // !_WIN32

// A record that cannot be read could hide what Dornis made: nothing is
// done for its domain, which gets the copy line with the record's file as
// the reason; the other domains are provisioned.
TEST_F(RunBatchTest, AnUnreadableRecordStopsItsDomain) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string reason;
  } cases[] = {
      {"an unknown step", [&] { PutFile(dir_ / "records/a.com.record", "database=maybe\n"); },
       Compose(kReasonUnknownStep, {"database=maybe"})},
      {"a directory in its place",
       [&] { fs::create_directories(dir_ / "records/a.com.record"); },
       Compose(kReasonRecordNotRegular, {dir_ / "records/a.com.record"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "records");
    fs::remove_all(dir_ / "sites");
    fs::remove(dir_ / "metabase.txt");
    c.spoil();
    host_ = RecordingHost();
    EXPECT_EQ(Run("a.com\nb.com\n"), "a.com" + kGbk.FromUtf8(kMsgSiteCopyFailed) + "\r\n");
    ASSERT_EQ(host_.details.size(), 1u);
    EXPECT_NE(host_.details[0].find(dir_ / "records/a.com.record"), std::string::npos)
        << host_.details[0];
    EXPECT_NE(host_.details[0].find(c.reason), std::string::npos) << host_.details[0];
    EXPECT_FALSE(fs::exists(dir_ / "sites/a.com"));
    EXPECT_TRUE(fs::exists(dir_ / "sites/b.com/index.php"));
  }
}

#ifndef _WIN32
// Runs in processes of their own over overlapping lists, at once: each
// domain is provisioned by one of them, its configuration file is one
// rewrite of the template's, and the others log it as an existing site.
TEST_F(RunBatchTest, RunsAtOnceProvisionEachDomainOnce) {
  PutFile(dir_ / "tpl/conn.php", "db=shop;url=example.com");
  job_.ConfigFile = dir_ / "tpl/conn.php";
  job_.DbNameField = "shop";
  job_.DomainField = "example.com";
  std::string domains;
  for (int i = 0; i < 12; ++i) domains += "shop" + std::to_string(i) + ".test\n";
  job_.Domains = domains;
  const std::string exists = kGbk.FromUtf8(kMsgSiteExists);
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      RecordingHost host;
      TRunContext context = context_;
      context.host = &host;
      context.domain_lock_wait = std::chrono::seconds(30);
      // Each line of the log is an existing site: exit 0; anything else, 1.
      const std::string log = RunBatch(job_, context);
      size_t start = 0;
      while (start < log.size()) {
        const size_t end = log.find("\r\n", start);
        if (log.substr(start, end - start).find(exists) == std::string::npos) ::_exit(1);
        start = end + 2;
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int i = 0; i < 12; ++i) {
    const std::string domain = "shop" + std::to_string(i) + ".test";
    SCOPED_TRACE(domain);
    EXPECT_EQ(GetFile(dir_ / ("sites/" + domain + "/conn.php")),
              "db=shop" + std::to_string(i) + "_test;url=www." + domain);
    std::string detail;
    EXPECT_EQ(FindWebSite(domain, &iis_, &detail), SiteLookup::kRegistered);
  }
}

// A domain another process is working on is waited for briefly, then gets
// its line, the reason naming the lock the other process holds; nothing is
// made for it, the other domains are provisioned. Once the other process
// has ended, however it ended, the rerun provisions the domain.
TEST_F(RunBatchTest, ADomainAnotherProcessHoldsIsLeftToIt) {
  const std::string lock = dir_ / "records/a.com.lock";
  for (int sig : {0, SIGKILL}) {
    SCOPED_TRACE(sig == 0 ? "the holder exits" : "the holder is killed");
    OtherHolder other(dir_ / "records", "a.com");
    if (HasFailure()) return;
    host_ = RecordingHost();
    context_.domain_lock_wait = std::chrono::milliseconds(300);
    EXPECT_EQ(Run("a.com\nb.com\n"), "a.com" + kGbk.FromUtf8(kMsgDomainBusy) + "\r\n");
    ASSERT_EQ(host_.details.size(), 1u);
    EXPECT_NE(host_.details[0].find(lock), std::string::npos) << host_.details[0];
    EXPECT_FALSE(fs::exists(dir_ / "sites/a.com"));
    EXPECT_TRUE(fs::exists(dir_ / "sites/b.com/index.php"));

    other.End(sig);
    host_ = RecordingHost();
    EXPECT_EQ(Run("a.com\n"), "");
    EXPECT_TRUE(fs::exists(dir_ / "sites/a.com/index.php"));
    fs::remove_all(dir_ / "sites");
    fs::remove(dir_ / "metabase.txt");
    fs::remove_all(dir_ / "records");
  }
}
#endif  // !_WIN32

#ifndef _WIN32
// A preview and a removal keep off a domain another process holds as a run
// does: each gets its line with the lock file in the detail log, and the
// domain's finished site stays whole.
TEST_F(RunBatchTest, PreviewAndRemovalLeaveADomainAnotherProcessHolds) {
  ASSERT_EQ(Run("a.com\n"), "");
  const std::string lock = dir_ / "records/a.com.lock";
  OtherHolder other(dir_ / "records", "a.com");
  if (HasFailure()) return;
  context_.domain_lock_wait = std::chrono::milliseconds(300);
  job_.Domains = "a.com\n";

  host_ = RecordingHost();
  EXPECT_EQ(PreviewBatch(job_, context_).log, "a.com" + kGbk.FromUtf8(kMsgDomainBusy) + "\r\n");
  ASSERT_EQ(host_.details.size(), 1u);
  EXPECT_NE(host_.details[0].find(lock), std::string::npos) << host_.details[0];

  host_ = RecordingHost();
  TRemoval removal = RemoveBatch(job_, context_);
  EXPECT_EQ(removal.log, "a.com" + kGbk.FromUtf8(kMsgRemoveFailed) + "\r\n");
  EXPECT_EQ(removal.report, "");
  ASSERT_EQ(host_.details.size(), 1u);
  EXPECT_NE(host_.details[0].find(lock), std::string::npos) << host_.details[0];
  EXPECT_TRUE(fs::exists(dir_ / "sites/a.com/index.php"));
  std::string detail;
  EXPECT_EQ(FindWebSite("a.com", &iis_, &detail), SiteLookup::kRegistered);

  other.End(0);
}
#endif  // !_WIN32

#ifndef _WIN32
// A domain's spellings (its characters, its A-label form, capitals beyond
// ASCII) are one domain across runs too: one takes the other's lock, and
// finds the site the other registered before it makes anything.
TEST_F(RunBatchTest, ADomainInItsOtherSpellingIsTheSameDomain) {
  const std::string chinese = "\xB1\xED\xC4\xDC" "3.com";  // 表能3.com
  const std::string ascii = "xn--3-vy7cm7r.com";
  struct Case {
    std::string first, second;
  };
  {
    // Held in its other spelling: busy, nothing made.
    SiteRecordHold other(dir_ / "records", ascii, Env::Default());
    context_.domain_lock_wait = std::chrono::milliseconds(100);
    EXPECT_EQ(Run(chinese + "\n"), chinese + kGbk.FromUtf8(kMsgDomainBusy) + "\r\n");
    EXPECT_FALSE(fs::exists(dir_ / ("sites/" + chinese)));
  }
  // пример.com and Пример.com: a capital beyond ASCII is not lowered with
  // the ASCII letters, but names the same host.
  const std::string lower = "\xA7\xE1\xA7\xE2\xA7\xDA\xA7\xDE\xA7\xD6\xA7\xE2.com";
  const std::string capital = "\xA7\xB1\xA7\xE2\xA7\xDA\xA7\xDE\xA7\xD6\xA7\xE2.com";
  for (const Case& c : {Case{chinese, ascii}, Case{ascii, chinese}, Case{lower, capital},
                        Case{"xn--e1afmkfd.com", capital}}) {
    SCOPED_TRACE(c.first + " then " + c.second);
    host_ = RecordingHost();
    EXPECT_EQ(Run(c.first + "\n"), "");
    host_ = RecordingHost();
    EXPECT_EQ(Run("WWW." + c.second + "\n"), c.second + kGbk.FromUtf8(kMsgSiteExists) + "\r\n");
    EXPECT_EQ(host_.details,
              std::vector<std::string>{c.second + kGbk.FromUtf8(kMsgSiteExists) + " (" +
                                       Compose(kReasonSiteServes, {"1", c.first}) + ")"});
    EXPECT_FALSE(fs::exists(dir_ / ("sites/" + c.second)));
    fs::remove_all(dir_ / "sites");
    fs::remove(dir_ / "metabase.txt");
    fs::remove_all(dir_ / "records");
  }
}

// A site directory this installation has no record of (or a record that
// names nothing of it any more: what a removal or a copy that made no
// directory leaves), holding a configuration file that is not the
// template's, is somebody's site (another installation sharing the site
// root): nothing of it is written. One holding the template's file, or
// none, is copied into as before.
TEST_F(RunBatchTest, AnotherInstallationsSiteIsLeftAlone) {
  job_.ConfigFile = dir_ / "tpl/inc/conn.php";
  job_.DbNameField = "test";
  struct Case {
    const char* conn;  // the site's configuration file; null: none
    bool link;         // it is a link to a file of this text
    bool record;       // a record naming nothing is there
    bool provisioned;
  } cases[] = {{"db=a_com", false, false, false}, {"db=a_com", false, true, false},
               {"db=test", true, false, false},   {"db=test", false, false, true},
               {"db=test", false, true, true},    {nullptr, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.conn ? c.conn : "no configuration file") +
                 (c.link ? ", a link" : "") + (c.record ? ", a record naming nothing" : ""));
    if (c.record) {
      SiteRecordHold hold(dir_ / "records", "a.com", Env::Default());
      hold.Save(TSiteRecord());
    }
    PutFile(dir_ / "sites/a.com/inc/other.txt", "theirs");
    if (c.link) {
      PutFile(dir_ / "theirs/conn.php", c.conn);
      fs::create_symlink(dir_ / "theirs/conn.php", dir_ / "sites/a.com/inc/conn.php");
    } else if (c.conn) {
      PutFile(dir_ / "sites/a.com/inc/conn.php", c.conn);
    }
    host_ = RecordingHost();
    const std::string logged = Run("a.com\n");
    if (c.provisioned) {
      EXPECT_EQ(logged, "");
      EXPECT_EQ(GetFile(dir_ / "sites/a.com/inc/conn.php"), "db=a_com");
    } else {
      EXPECT_EQ(logged, "a.com" + kGbk.FromUtf8(kMsgSiteCopyFailed) + "\r\n");
      ASSERT_EQ(host_.details.size(), 1u);
      EXPECT_NE(host_.details[0].find(Compose(kGbk, kReasonAnothersSite,
                                              {dir_ / "sites/a.com/inc/conn.php"})),
                std::string::npos)
          << host_.details[0];
      EXPECT_EQ(GetFile(dir_ / "sites/a.com/inc/conn.php"), c.conn);
      EXPECT_EQ(fs::is_symlink(dir_ / "sites/a.com/inc/conn.php"), c.link);
      EXPECT_FALSE(fs::exists(dir_ / "sites/a.com/index.php"));
      SiteRecordHold hold(dir_ / "records", "a.com", Env::Default());
      EXPECT_EQ(hold.found(), c.record);
      EXPECT_TRUE(hold.record().empty());
    }
    EXPECT_EQ(GetFile(dir_ / "sites/a.com/inc/other.txt"), "theirs");
    fs::remove_all(dir_ / "sites");
    fs::remove_all(dir_ / "theirs");
    fs::remove(dir_ / "metabase.txt");
    fs::remove_all(dir_ / "records");
  }
}

// A copy that could make no site directory (here the site root is a file)
// leaves the record claiming none: a directory somebody makes there later
// is theirs, and a rerun that copies into it does not make it Dornis's.
TEST_F(RunBatchTest, ACopyThatMadeNoDirectoryClaimsNone) {
  PutFile(dir_ / "root", "a file where the site root should be");
  job_.SiteRoot = dir_ / "root/sites";
  EXPECT_EQ(Run("a.com\n"), "a.com" + kGbk.FromUtf8(kMsgSiteCopyFailed) + "\r\na.com" +
                                kGbk.FromUtf8(kMsgConfigFailed) + "\r\n");
  {
    SiteRecordHold hold(dir_ / "records", "a.com", Env::Default());
    EXPECT_EQ(hold.record().site_dir, RecordStep::kNone);
    EXPECT_EQ(hold.record().site_dir_path, "");
  }
  fs::remove(dir_ / "root");
  PutFile(dir_ / "root/sites/a.com/own.txt", "the operator's");
  EXPECT_EQ(Run("a.com\n"), "");
  SiteRecordHold hold(dir_ / "records", "a.com", Env::Default());
  EXPECT_EQ(hold.record().site_dir, RecordStep::kNone);
  EXPECT_EQ(GetFile(dir_ / "root/sites/a.com/own.txt"), "the operator's");
}

// A site directory that is a link would have the stages write where it
// points: the domain gets the copy line and nothing else runs.
TEST_F(RunBatchTest, SiteDirectoryThatIsALinkIsRefused) {
  fs::create_directories(dir_ / "sites");
  fs::create_directories(dir_ / "elsewhere");
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (dir_ / "sites/a.com").c_str()), 0);
  EXPECT_EQ(Run("a.com\n"), "a.com" + kGbk.FromUtf8(kMsgSiteCopyFailed) + "\r\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  ASSERT_EQ(host_.details.size(), 1u);
  EXPECT_NE(host_.details[0].find(Compose(kGbk, kReasonIsLink, {dir_ / "sites/a.com"})),
            std::string::npos)
      << host_.details[0];
}

// A disk that fills up while the site is copied: the copy line, with the
// system's reason and the file in the detail log; the later domains run.
TEST_F(RunBatchTest, FullDiskFailsTheCopyWithItsReason) {
  test::TmpfsMount disk(dir_ / "sites", "128k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  PutFile(dir_ / "tpl/big.bin", std::string(256 * 1024, 'b'));
  std::string log = Run("a.com\nb.com\n");
  EXPECT_EQ(log.substr(0, log.find("\r\n")), "a.com" + kGbk.FromUtf8(kMsgSiteCopyFailed));
  ASSERT_FALSE(host_.details.empty());
  EXPECT_NE(host_.details[0].find((dir_ / "sites/a.com/big.bin") + ": No space left on device"),
            std::string::npos)
      << host_.details[0];
  EXPECT_NE(log.find("b.com" + kGbk.FromUtf8(kMsgSiteCopyFailed)), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir_ / "sites/a.com/big.bin"));
}

// An error that ends the run (here a template subdirectory that cannot be
// entered, as a second domain starts) names its directory, and the lines
// logged before it are still shown.
TEST_F(RunBatchTest, AnErrorThatEndsTheRunNamesItsFileAndKeepsTheLinesSoFar) {
  class Env : public test::EnvWrapper {
   public:
    explicit Env(std::string dir) : dir_(std::move(dir)) {}
    void CheckEnterable(const std::string& d) override {
      if (d == dir_ && ++calls_ == 2) throw IOError(5, d, "Permission denied");
      EnvWrapper::CheckEnterable(d);
    }

   private:
    std::string dir_;
    int calls_ = 0;
  } env(dir_ / "tpl/inc/");
  context_.env = &env;
  try {
    Run("a.com\nbad/name\nb.com\n");
    ADD_FAILURE() << "the run went on";
  } catch (const IOError& e) {
    EXPECT_EQ(e.what(), "File access denied: " + (dir_ / "tpl/inc/"));
  }
  EXPECT_EQ(host_.messages,
            std::vector<std::string>{"bad/name" + kGbk.FromUtf8(kMsgInvalidDomain) + "\r\n"});
}

#endif  // !_WIN32

}  // namespace
}  // namespace dornis
