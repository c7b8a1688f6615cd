// dornis-batch run as a process: its output and exit statuses.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

// Runs a copy of the command in `dir` (so that the sites it registers go to
// a metabase there) with `args` under a UTF-8 locale.
Result RunCommand(const TempDir& dir, const std::string& args,
                  const std::string& stdin_text = "") {
  PutFile(dir / "stdin", stdin_text);
  std::filesystem::copy_file(DORNIS_BATCH_BIN, dir / "dornis-batch",
                             std::filesystem::copy_options::skip_existing);
  std::string cmd = "LC_ALL=C.UTF-8 '" + (dir / "dornis-batch") + "' " + args + " <'" +
                    (dir / "stdin") + "' >'" + (dir / "stdout") + "' 2>'" +
                    (dir / "stderr") + "'";
  int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, GetFile(dir / "stdout"),
          GetFile(dir / "stderr")};
}

class BatchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(dir_ / "tpl/index.php", "x");
    PutFile(dir_ / "tpl/conn.php", "db=test");
    PutFile(dir_ / "job.ini", "[quillon]\nedit1=" + (dir_ / "sites") +
                                  "\nedit2=" + (dir_ / "tpl") + "\nedit11=" +
                                  (dir_ / "tpl/conn.php") + "\ncheck=0\n");
    settings_ = "--settings '" + (dir_ / "job.ini") + "'";
  }
  TempDir dir_;
  std::string settings_;
};

TEST_F(BatchCommandTest, SuccessPrintsTheCompletionText) {
  PutFile(dir_ / "domains", "www.a.com\nb.com\n");
  Result r = RunCommand(dir_, settings_ + " --domains '" + (dir_ / "domains") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "执行完成\n");
  EXPECT_EQ(r.err, "2 done, 0 failed\n");  // no progress: not a terminal
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/index.php"), "x");
  EXPECT_EQ(GetFile(dir_ / "sites/b.com/index.php"), "x");
}

TEST_F(BatchCommandTest, FailuresPrintTheLogAndExitOne) {
  Result r = RunCommand(dir_, settings_ + " --domains -", "a.com\nbad/name\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "bad/name域名无效!\n");
  // The detail log, then the summary.
  EXPECT_EQ(r.err, "bad/name域名无效! (bad/name: not a host name)\n1 done, 1 failed\n");
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/index.php"), "x");
}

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

TEST_F(BatchCommandTest, AnErrorThatEndsTheRunExitsTwo) {
  PutFile(dir_ / "job.ini", "[quillon]\nedit1=" + (dir_ / "sites") + "\nedit2=" +
                                (dir_ / "none") + "\ncheck=0\n");
  Result r = RunCommand(dir_, settings_ + " --domains -", "a.com\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dornis-batch: 选择原始文件目录: File not found: " + (dir_ / "none") + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sites"));
}

// Files named on the command line must be there: a settings file that is
// missing would run the job on the defaults. Each error names its file.
TEST_F(BatchCommandTest, MissingFilesExitTwoNamingThem) {
  PutFile(dir_ / "domains", "a.com\n");
  struct Case {
    std::string args, missing;
  } cases[] = {
      {"--settings '" + (dir_ / "none.ini") + "' --domains '" + (dir_ / "domains") + "'",
       dir_ / "none.ini"},
      {settings_ + " --domains '" + (dir_ / "no-domains") + "'", dir_ / "no-domains"},
      {settings_ + " --domains '" + (dir_ / "domains") + "' --statements '" +
           (dir_ / "no-statements") + "'",
       dir_ / "no-statements"},
  };
  for (const Case& c : cases) {
    Result r = RunCommand(dir_, c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, "dornis-batch: File not found: " + c.missing + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sites"));
}

// The detail log goes to standard error: the reason of each failure line.
// A second run of the same list leaves the registered sites alone.
TEST_F(BatchCommandTest, DetailLogOnStandardErrorAndRerunsSkipLiveSites) {
  PutFile(dir_ / "domains", "a.com\n");
  const std::string args = settings_ + " --domains '" + (dir_ / "domains") + "'";
  ASSERT_EQ(RunCommand(dir_, args).status, 0);
  PutFile(dir_ / "sites/a.com/conn.php", "edited");
  Result r = RunCommand(dir_, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a.com站点已存在!\n");
  EXPECT_EQ(r.err, "a.com站点已存在! (site 1 already serves a.com)\n0 done, 1 failed\n");
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/conn.php"), "edited");
}

// Relative paths in the settings are taken from the current directory.
TEST_F(BatchCommandTest, RelativePathsInTheSettings) {
  PutFile(dir_ / "job.ini", "[quillon]\nedit1=sites\nedit2=tpl\nedit11=tpl/conn.php\n"
                            "edit7=test\ncheck=0\n");
  PutFile(dir_ / "domains", "a.com\n");
  RunCommand(dir_, "--help");  // puts the copy of the command in place
  std::string cmd = "cd '" + dir_.path() + "' && LC_ALL=C.UTF-8 ./dornis-batch --settings job.ini"
                    " --domains domains >stdout 2>stderr";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << GetFile(dir_ / "stderr");
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/conn.php"), "db=a_com");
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
