// Running a command without a shell: splitting its line, its exit, its
// output, a program that is not there, one that outlives its time limit.
#include "platform/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    if (c.ok) EXPECT_EQ(args, c.args) << c.line;
  }
}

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
  EXPECT_EQ(r.Describe(), "exit status 3: out\nerr");

  r = RunCommand({"/nonexistent/nginx", "-t"}, milliseconds(10000));
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.Describe().find("/nonexistent/nginx"), std::string::npos) << r.Describe();
}

TEST(CommandTest, ACommandPastItsLimitIsKilledWithWhatItStarted) {
  test::TempDir dir;
  // The child starts a grandchild that would write a file later.
  CommandResult r = RunCommand(
      {"sh", "-c", "(sleep 3; touch " + dir / "late" + ") & sleep 30"}, milliseconds(300));
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.Describe(), "killed at its time limit");
  // The grandchild went with it: its file never appears.
  CommandResult wait = RunCommand({"sleep", "4"}, milliseconds(10000));
  EXPECT_TRUE(wait.ok());
  EXPECT_EQ(test::GetFile(dir / "late"), "<missing>");
}

}  // namespace
}  // namespace dornis
