// dornis-batch run as a process: its output and exit statuses.

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fileutil/text_format.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/path.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

struct Result {
  int status;
  std::string out;
  std::string err;
};

#ifndef _WIN32

const char kCommandName[] = "dornis-batch";

// `path` quoted for the shell.
std::string Q(const std::string& path) { return "'" + path + "'"; }

// Text the command writes: UTF-8 (the locale it runs in here) with LF.
std::string Out(const std::string& utf8) { return utf8; }

// A copy of the command in `dir`.
void PlaceCommand(const TempDir& dir) {
  std::filesystem::copy_file(DORNIS_BATCH_BIN, dir / kCommandName,
                             std::filesystem::copy_options::skip_existing);
}

// What makes the rest of a shell line run in `dir`.
std::string InDir(const std::string& dir) { return "cd " + Q(dir) + " && LC_ALL=C.UTF-8 "; }

// Runs `cmd` through the shell; the exit status, or -1 for a signal.
int RunShell(const std::string& cmd) {
  int raw = std::system(("LC_ALL=C.UTF-8 " + cmd).c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

#else

const char kCommandName[] = "dornis-batch.exe";

std::string Q(const std::string& path) { return "\"" + path + "\""; }

// Text the command writes: the ANSI code page, CR LF line breaks.
std::string Out(const std::string& utf8) {
  std::string out;
  for (char c : CodePage::System().FromUtf8(utf8)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A copy of the command in `dir`, found from the test's own directory, so
// that the tests run wherever the build tree is (under wine, too).
void PlaceCommand(const TempDir& dir) {
  if (GetFile(dir / kCommandName) != "<missing>") return;
  PutFile(dir / kCommandName, GetFile(Env::Default()->ExecutableDir() + DORNIS_BATCH_REL));
}

std::string InDir(const std::string& dir) { return "cd /d " + Q(dir) + " && "; }

// cmd.exe keeps a command line whole when it is quoted once more.
int RunShell(const std::string& cmd) { return std::system(("\"" + cmd + "\"").c_str()); }

#endif

// Runs a copy of the command in `dir` (so that the sites it registers go to
// a metabase there) with `args`; with `in_dir` `dir` is its current
// directory.
Result RunCommand(const TempDir& dir, const std::string& args,
                  const std::string& stdin_text = "", bool in_dir = false) {
  // Files of their own for each call: under wine a process the command
  // started through COM may hold the last call's open a while longer.
  static int calls = 0;
  const std::string n = std::to_string(++calls);
  const std::string in = dir / ("stdin" + n), out = dir / ("stdout" + n),
                    err = dir / ("stderr" + n);
  PutFile(in, stdin_text);
  PlaceCommand(dir);
  std::string cmd = (in_dir ? InDir(dir.path()) : "") + Q(dir / kCommandName) + " " + args +
                    " <" + Q(in) + " >" + Q(out) + " 2>" + Q(err);
  int status = RunShell(cmd);
  return {status, GetFile(out), GetFile(err)};
}

class BatchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(dir_ / "tpl/index.php", "x");
    PutFile(dir_ / "tpl/conn.php", "db=test");
    PutFile(dir_ / "job.ini", "[quillon]\nedit1=" + (dir_ / "sites") +
                                  "\nedit2=" + (dir_ / "tpl") + "\nedit11=" +
                                  (dir_ / "tpl/conn.php") + "\ncheck=0\n");
    settings_ = "--settings " + Q(dir_ / "job.ini");
  }
  TempDir dir_;
  std::string settings_;
};

#ifndef _WIN32
// Here every stage can succeed: the sites go to Dornis's own metabase.
TEST_F(BatchCommandTest, SuccessPrintsTheCompletionText) {
  PutFile(dir_ / "domains", "www.a.com\nb.com\n");
  Result r = RunCommand(dir_, settings_ + " --domains " + Q(dir_ / "domains"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Out("执行完成\n"));
  EXPECT_EQ(r.err, Out("2 done, 0 failed\n"));  // no progress: not a terminal
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/index.php"), "x");
  EXPECT_EQ(GetFile(dir_ / "sites/b.com/index.php"), "x");
}

TEST_F(BatchCommandTest, FailuresPrintTheLogAndExitOne) {
  Result r = RunCommand(dir_, settings_ + " --domains -", "a.com\nbad/name\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, Out("bad/name域名无效!\n"));
  // The detail log, then the summary.
  EXPECT_EQ(r.err, Out("bad/name域名无效! (bad/name: 不是主机名)\n1 done, 1 failed\n"));
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/index.php"), "x");
}

// The preview changes nothing and exits as the run would; the removal takes
// the sites back and a second removal finds nothing, exit 0 both times.
TEST_F(BatchCommandTest, DryRunThenRunThenRemoveTwice) {
  PutFile(dir_ / "domains", "a.com\n");
  const std::string domains = " --domains " + Q(dir_ / "domains");
  Result r = RunCommand(dir_, settings_ + " --dry-run" + domains);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Out("a.com\n  站点目录: ") + (dir_ / "sites/a.com/") +
                       Out(" (新建)\n  配置文件: ") + (dir_ / "sites/a.com/conn.php") +
                       " (test -> a_com: 1, www.example.com -> www.a.com: 0)\n" +
                       Out("  绑定: :80:a.com :80:www.a.com\n"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sites"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "dornis-metabase.txt"));

  ASSERT_EQ(RunCommand(dir_, settings_ + domains).status, 0);
  r = RunCommand(dir_, settings_ + " --dry-run --domains -", "a.com\nbad/name\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(Out("  日志: a.com站点已存在!")), std::string::npos) << r.out;

  r = RunCommand(dir_, settings_ + " --remove" + domains);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Out("a.com: 已删除网站 1\na.com: 已删除 ") + (dir_ / "sites/a.com/") + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sites/a.com"));
  r = RunCommand(dir_, settings_ + " --remove" + domains);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Out("a.com: 没有可删除的内容\n"));

  // A removal takes no statements, and is no preview.
  EXPECT_EQ(RunCommand(dir_, settings_ + " --remove --dry-run" + domains).status, 64);
  EXPECT_EQ(RunCommand(dir_, settings_ + " --remove --statements -" + domains).status, 64);
}
#endif  // !_WIN32

// A list is read as the operator's editor saved it (with or without the
// UTF-8 mark, UTF-16 with its mark, the code page's own text): each domain
// gets its site under its own name, the mark never part of it.
TEST_F(BatchCommandTest, ListsAreReadAsTheirEditorSavedThem) {
  const CodePage system = CodePage::System();
  struct Case {
    std::string name;
    std::string (*encode)(const std::string& utf8);
  } cases[] = {
      {"utf8-mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"utf8", [](const std::string& t) { return t; }},
      {"utf16le", [](const std::string& t) { return "\xFF\xFE" + Utf8ToUtf16(t, false); }},
      {"utf16be", [](const std::string& t) { return "\xFE\xFF" + Utf8ToUtf16(t, true); }},
      {"ansi", [](const std::string& t) { return CodePage::System().FromUtf8(t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chinese = "表能" + c.name + ".com";
    PutFile(dir_ / "domains", c.encode(c.name + ".com\r\n" + chinese + "\r\n"));
    Result r = RunCommand(dir_, settings_ + " --domains " + Q(dir_ / "domains"));
#ifdef _WIN32
    // Without IIS (as under wine) only the registration fails.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, Out(c.name + ".comIIS新建站点失败!\n" + chinese + "IIS新建站点失败!\n"));
#else
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Out("执行完成\n"));
#endif
    EXPECT_EQ(GetFile(dir_ / ("sites/" + c.name + ".com/index.php")), "x");
    EXPECT_EQ(GetFile(dir_ / ("sites/" + system.FromUtf8(chinese) + "/index.php")), "x");
  }
  // Nothing else was made: no site under a name holding a mark or bytes
  // of another encoding.
  std::vector<DirEntry> sites;
  ASSERT_TRUE(Env::Default()->ListDir(dir_ / "sites", &sites));
  EXPECT_EQ(sites.size(), 2 * std::size(cases));
}

#ifdef _WIN32
// Without IIS (as under wine) every domain logs the web-site line and the
// other stages complete. The settings are text of code page 936 and the
// paths hold Chinese names, one ending in a character whose second byte is
// the separator's.
TEST_F(BatchCommandTest, WithoutIisEveryDomainLogsItsLineAndTheRestIsDone) {
  ASSERT_EQ(CodePage::System().id(), 936u) << "run with LC_ALL=zh_CN.UTF-8";
  const CodePage gbk(936);
  const std::string tpl = dir_ / (gbk.FromUtf8("模板") + "\x81\x5C");  // 模板乗
  const std::string root = dir_ / (gbk.FromUtf8("站点") + "\x81\x5C");
  PutFile(JoinPath(tpl, "index.php"), "x");
  PutFile(JoinPath(tpl, "inc\\conn.php"), "db=test;host=www.example.com\n");
  PutFile(dir_ / "job.ini", "[quillon]\r\nedit1=" + root + "\r\nedit2=" + tpl +
                                "\r\nedit11=" + JoinPath(tpl, "inc\\conn.php") +
                                "\r\ncheck=0\r\n");
  Result r = RunCommand(dir_, settings_ + " --domains -", "www.a.com\nb.com\nbad/name\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, Out("a.comIIS新建站点失败!\nb.comIIS新建站点失败!\nbad/name域名无效!\n"));
  // The detail log says why, then the summary.
  EXPECT_NE(r.err.find("a.com" + gbk.FromUtf8("IIS新建站点失败!") + " (Class not registered"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(Out("0 done, 3 failed\n")), std::string::npos) << r.err;
  for (const char* domain : {"a.com", "b.com"}) {
    const std::string site = JoinPath(root, domain);
    EXPECT_EQ(GetFile(JoinPath(site, "index.php")), "x") << domain;
    EXPECT_EQ(GetFile(JoinPath(site, "inc\\conn.php")),
              "db=" + std::string(domain).replace(1, 1, "_") + ";host=www." + domain + "\r\n");
  }
  EXPECT_EQ(GetFile(JoinPath(tpl, "inc\\conn.php")), "db=test;host=www.example.com\n");
  EXPECT_EQ(GetFile(JoinPath(root, "bad")), "<missing>");
}
#endif  // _WIN32

#ifndef _WIN32
// script(1) exists on POSIX systems only.
TEST_F(BatchCommandTest, ShowsProgressOnATerminal) {
  PutFile(dir_ / "domains", "a.com\nb.com\n");
  // script(1) gives the command a terminal and copies what it shows.
  std::string inner = "'" + (dir_ / "dornis-batch") + "' " + settings_ +
                      " --domains '" + (dir_ / "domains") + "'";
  RunCommand(dir_, "--help");  // puts the copy of the command in place
  std::string cmd = "LC_ALL=C.UTF-8 script -qec \"" + inner + "\" /dev/null >'" +
                    (dir_ / "tty") + "' 2>&1 </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string shown = GetFile(dir_ / "tty");
  EXPECT_NE(shown.find("[1/2] a.com"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[2/2] b.com"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 done, 0 failed"), std::string::npos) << shown;
}

// --report: a line of the list with no domain ("www.") has its failure
// lines under that line, in a run as in a preview, and a domain is not taken for another whose
// name starts with it. A report that cannot be written is an error (exit
// 2, the reason on standard error) after the run; a link in its place is
// replaced, never written through.
TEST_F(BatchCommandTest, ReportPerDomainAndItsOwnFailures) {
  const std::string domains = " --domains -";
  const std::string list = "a.com\nwww.\na.com.cn\na.com\n";
  for (const char* mode : {" --dry-run", ""}) {
    const std::string report = dir_ / (std::string("report") + (*mode ? "-dry" : "") + ".json");
    Result r = RunCommand(dir_, settings_ + mode + domains + " --report " + Q(report), list);
    EXPECT_EQ(r.status, 1) << mode << r.err;
    const std::string json = GetFile(report);
    EXPECT_NE(json.find("\"failed\": {\"www.\": [\"www.域名无效!\"]}"), std::string::npos)
        << mode << json;
    EXPECT_NE(json.find("\"a.com\", \"a.com.cn\"]"), std::string::npos) << mode << json;
  }

  PutFile(dir_ / "elsewhere.json", "keep");
  std::filesystem::create_symlink(dir_ / "elsewhere.json", dir_ / "link.json");
  Result r = RunCommand(dir_, settings_ + domains + " --report " + Q(dir_ / "link.json"), "b.com\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(GetFile(dir_ / "elsewhere.json"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link.json"));
  EXPECT_NE(GetFile(dir_ / "link.json").find("\"made\": [\"b.com\"]"), std::string::npos);

  r = RunCommand(dir_, settings_ + domains + " --report " + Q(dir_ / "no/dir/r.json"), "c.com\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("dornis-batch: the report was not written: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir_ / "no/dir/r.json"), std::string::npos) << r.err;
  EXPECT_EQ(GetFile(dir_ / "sites/c.com/index.php"), "x");  // the run itself was done
}

#endif  // !_WIN32

TEST_F(BatchCommandTest, AnErrorThatEndsTheRunExitsTwo) {
  PutFile(dir_ / "job.ini", "[quillon]\nedit1=" + (dir_ / "sites") + "\nedit2=" +
                                (dir_ / "none") + "\ncheck=0\n");
  Result r = RunCommand(dir_, settings_ + " --domains -", "a.com\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Out("dornis-batch: 选择原始文件目录: File not found: ") + (dir_ / "none") +
                       Out("\n"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sites"));
}

// Files named on the command line must be there: a settings file that is
// missing would run the job on the defaults. Each error names its file.
TEST_F(BatchCommandTest, MissingFilesExitTwoNamingThem) {
  PutFile(dir_ / "domains", "a.com\n");
  struct Case {
    std::string args, missing;
  } cases[] = {
      {"--settings " + Q(dir_ / "none.ini") + " --domains " + Q(dir_ / "domains"),
       dir_ / "none.ini"},
      {settings_ + " --domains " + Q(dir_ / "no-domains"), dir_ / "no-domains"},
      {settings_ + " --domains " + Q(dir_ / "domains") + " --statements " +
           Q(dir_ / "no-statements"),
       dir_ / "no-statements"},
  };
  for (const Case& c : cases) {
    Result r = RunCommand(dir_, c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, "dornis-batch: File not found: " + c.missing + Out("\n"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sites"));
}

#ifndef _WIN32
// The detail log goes to standard error: the reason of each failure line.
// A second run of the same list leaves the registered sites alone (here
// registered in Dornis's own metabase; Windows has IIS).
TEST_F(BatchCommandTest, DetailLogOnStandardErrorAndRerunsSkipLiveSites) {
  PutFile(dir_ / "domains", "a.com\n");
  const std::string args = settings_ + " --domains " + Q(dir_ / "domains");
  ASSERT_EQ(RunCommand(dir_, args).status, 0);
  PutFile(dir_ / "sites/a.com/conn.php", "edited");
  Result r = RunCommand(dir_, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Out("a.com站点已存在!\n"));
  EXPECT_EQ(r.err, Out("a.com站点已存在! (站点 1 已在为 a.com 服务)\n0 done, 1 failed\n"));
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/conn.php"), "edited");
}

// Relative paths in the settings are taken from the current directory.
#endif  // !_WIN32

// A settings file named by a bare name, and the relative paths in it, are
// the current directory's (Windows' profile functions would read a bare
// name from the Windows directory, that is run the job on the defaults).
TEST_F(BatchCommandTest, RelativePathsInTheSettings) {
  const std::string sep(1, kPathSeparator);
  PutFile(dir_ / "job.ini", "[quillon]\nedit1=sites\nedit2=tpl\nedit11=tpl" + sep +
                                "conn.php\nedit7=test\ncheck=0\n");
  PutFile(dir_ / "domains", "a.com\n");
  Result r = RunCommand(dir_, "--settings job.ini --dry-run --domains domains", "", true);
  EXPECT_NE(r.out.find(Out("站点目录: ") + (dir_ / "sites/a.com/") + Out(" (新建)")),
            std::string::npos)
      << r.out << r.err;
  r = RunCommand(dir_, "--settings job.ini --domains domains", "", true);
#ifdef _WIN32
  EXPECT_EQ(r.status, 1) << r.err;  // no IIS here: only the web-site line
#else
  EXPECT_EQ(r.status, 0) << r.err;
#endif
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/conn.php").substr(0, 8), "db=a_com") << r.err;
}

TEST_F(BatchCommandTest, BadArgumentsExit64WithUsage) {
  for (const std::string args :
       {"", "--domains", "--bogus x --domains -", "--domains - --statements -",
        "--domains a --domains b"}) {
    Result r = RunCommand(dir_, args);
    EXPECT_EQ(r.status, 64) << args;
    EXPECT_NE(r.err.find("usage: dornis-batch"), std::string::npos) << args;
  }
}

}  // namespace
}  // namespace dornis
