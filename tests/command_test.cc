// Running a command without a shell: splitting its line, its exit, its
// output, a program that is not there, one that outlives its time limit.
#include "platform/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/env.h"
#endif

#include "tests/test_util.h"

namespace dornis {
namespace {

using std::chrono::milliseconds;

TEST(CommandTest, SplitsLikeAShellWouldWithoutOne) {
  struct Case {
    const char* line;
    std::vector<std::string> args;  // empty with ok false: refused
    bool ok;
  };
  const std::vector<Case> cases = {
      {"nginx -t -q", {"nginx", "-t", "-q"}, true},
      {"  nginx   -s\treload ", {"nginx", "-s", "reload"}, true},
      {"/usr/sbin/nginx -c \"/etc/my nginx/nginx.conf\"",
       {"/usr/sbin/nginx", "-c", "/etc/my nginx/nginx.conf"}, true},
      {"a 'b \"c\" \\d' e\\ f \"\"", {"a", "b \"c\" \\d", "e f", ""}, true},
      {"echo $HOME; rm -rf x", {"echo", "$HOME;", "rm", "-rf", "x"}, true},
      {"", {}, true},
      {"a \"b", {}, false},
      {"a b\\", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    EXPECT_EQ(SplitCommandLine(c.line, &args), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(args, c.args) << c.line;
    }
  }
}

#ifndef _WIN32

TEST(CommandTest, RunsDirectlyAndCapturesOutput) {
  test::TempDir dir;
  // Arguments arrive as they are: no shell expands, splits or chains them.
  CommandResult r = RunCommand({"printf", "%s|", "a b", "$HOME", ";", "touch " + dir / "x"},
                               milliseconds(10000));
  EXPECT_TRUE(r.ok()) << r.Describe();
  EXPECT_EQ(r.output, "a b|$HOME|;|touch " + dir / "x|");
  EXPECT_EQ(test::GetFile(dir / "x"), "<missing>");

  r = RunCommand({"sh", "-c", "echo out; echo err >&2; exit 3"}, milliseconds(10000));
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.Describe(), Compose(kReasonExitStatus, {"3"}) + ": out\nerr");

  r = RunCommand({"/nonexistent/nginx", "-t"}, milliseconds(10000));
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.Describe().find("/nonexistent/nginx"), std::string::npos) << r.Describe();
}

TEST(CommandTest, ACommandPastItsLimitIsKilledWithWhatItStarted) {
  test::TempDir dir;
  // The child starts a grandchild that would write a file later. The
  // grandchild holds a pipe's only writing end from its start until it has
  // written the file, so the end of the pipe tells when it is gone: at once
  // when it was killed, after its file otherwise.
  const std::string pipe = dir / "alive";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int alive = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(alive, 0);
  CommandResult r = RunCommand(
      {"sh", "-c",
       "exec 3>" + pipe + "; (sleep 3; touch " + dir / "late" + ") & exec 3>&-; sleep 30"},
      milliseconds(300));
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.Describe(), Compose(kReasonTimeLimit));
  // The grandchild went with it: its file never appears.
  ::fcntl(alive, F_SETFL, 0);
  char c;
  while (::read(alive, &c, 1) != 0 && errno == EINTR) {
  }
  ::close(alive);
  EXPECT_EQ(test::GetFile(dir / "late"), "<missing>");
}

#else  // Windows

// The commands run are this test program itself, in the part of it that
// CommandChild.Run plays when DORNIS_CHILD_MODE says so.
const char kChildFilter[] = "--gtest_filter=CommandChild.Run";

std::string Self() {
  return Env::Default()->ExecutableDir() + "command_test.exe";
}

void SetChildMode(const std::string& mode, const std::string& file = "") {
  ::_putenv_s("DORNIS_CHILD_MODE", mode.c_str());
  ::_putenv_s("DORNIS_CHILD_FILE", file.empty() ? "-" : file.c_str());
}

// What the child does: "echo" prints its arguments between bars on standard
// output and a line on standard error, then exits 3; "sleep" starts a
// grandchild ("late"), writes its process id to DORNIS_CHILD_FILE.pid and
// waits 30 s; "late" writes DORNIS_CHILD_FILE after 10 s.
TEST(CommandChild, Run) {
  const char* mode = std::getenv("DORNIS_CHILD_MODE");
  if (mode == nullptr || *mode == '\0') GTEST_SKIP() << "run by the cases below";
  const std::string file = std::getenv("DORNIS_CHILD_FILE");
  if (std::string(mode) == "echo") {
    std::string out;
    const std::vector<std::string> argv = ::testing::internal::GetArgvs();
    for (size_t i = 1; i < argv.size(); ++i) {
      if (argv[i].rfind("--gtest_", 0) != 0) out += argv[i] + "|";
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs("err", stderr);
    std::fflush(stderr);
    std::_Exit(3);
  }
  if (std::string(mode) == "sleep") {
    ::_putenv_s("DORNIS_CHILD_MODE", "late");
    const std::string self = Self();
    intptr_t late = ::_spawnl(_P_NOWAIT, self.c_str(), self.c_str(), kChildFilter, nullptr);
    if (late != -1) {
      test::PutFile(file + ".pid",
                    std::to_string(::GetProcessId(reinterpret_cast<HANDLE>(late))));
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(0);
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  test::PutFile(file, "late");
  std::_Exit(0);
}

TEST(CommandTest, RunsDirectlyAndCapturesOutput) {
  test::TempDir dir;
  SetChildMode("echo");
  // Arguments arrive as they are: quotes, backslashes and blanks survive
  // the command line, and no shell reads them.
  const std::vector<std::string> args = {"a b", "q\"uote", "back\\slash\\", "",
                                         "tail\\\\\"x", "%PATH%&", "\xD6\xD0\xCE\xC4"};
  std::vector<std::string> line = {Self(), kChildFilter};
  std::string expected;
  for (const std::string& a : args) {
    line.push_back(a);
    expected += a + "|";
  }
  CommandResult r = RunCommand(line, milliseconds(30000));
  EXPECT_TRUE(r.started) << r.Describe();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.exit_code, 3);
  // After what the test framework prints first.
  EXPECT_TRUE(r.output.ends_with("\r\n" + expected + "err")) << r.output;
  EXPECT_TRUE(r.Describe().starts_with(Compose(kReasonExitStatus, {"3"}) + ": ")) << r.Describe();

  r = RunCommand({"C:\\nonexistent\\nginx.exe", "-t"}, milliseconds(10000));
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.Describe().find("C:\\nonexistent\\nginx.exe"), std::string::npos)
      << r.Describe();
  // A name without a directory is looked for in PATH.
  r = RunCommand({"dornis-no-such-program", "-t"}, milliseconds(10000));
  EXPECT_FALSE(r.started);
  // A batch file would be read again by cmd.exe: it is not run.
  test::PutFile(dir / "x.cmd", "echo x > " + dir / "ran");
  r = RunCommand({dir / "x.cmd"}, milliseconds(10000));
  EXPECT_FALSE(r.started);
  EXPECT_EQ(test::GetFile(dir / "ran"), "<missing>");
  SetChildMode("");
}

TEST(CommandTest, ACommandPastItsLimitIsKilledWithWhatItStarted) {
  test::TempDir dir;
  // The child starts a grandchild that would write a file later.
  SetChildMode("sleep", dir / "late");
  CommandResult r = RunCommand({Self(), kChildFilter}, milliseconds(3000));
  SetChildMode("");
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.Describe().starts_with(Compose(kReasonTimeLimit))) << r.Describe();
  // The grandchild went with it: it has ended, without its file. Were it
  // alive, it would end only after writing the file.
  const std::string pid = test::GetFile(dir / "late.pid");
  ASSERT_NE(pid, "<missing>") << "the child started no grandchild within its limit";
  HANDLE late = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
  if (late != nullptr) {
    EXPECT_EQ(::WaitForSingleObject(late, 30000), WAIT_OBJECT_0);
    ::CloseHandle(late);
  }
  EXPECT_EQ(test::GetFile(dir / "late"), "<missing>");
}

#endif  // _WIN32

}  // namespace
}  // namespace dornis
