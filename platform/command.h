// Running another program, the way Dornis runs the web server's commands:
// directly, its arguments split from one line without a shell, with a time
// limit, its output captured for the detail log.
#ifndef DORNIS_PLATFORM_COMMAND_H_
#define DORNIS_PLATFORM_COMMAND_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace dornis {

struct CommandResult {
  bool started = false;    // false: it could not be run; `error` says why
  bool timed_out = false;  // killed at the time limit
  int exit_code = -1;      // when it exited
  int signal = 0;          // when a signal ended it
  std::string output;      // standard output and error together (the first 64 KB)
  std::string error;

  bool ok() const { return started && !timed_out && signal == 0 && exit_code == 0; }
  // One line for a log: how it ended, then its output.
  std::string Describe() const;
};

// Splits `line` into arguments: blanks separate them; double or single
// quotes group blanks into one (nothing is special inside single quotes);
// outside single quotes a backslash takes the next character as it is.
// False on an unclosed quote or a trailing backslash.
bool SplitCommandLine(std::string_view line, std::vector<std::string>* args);

// Runs `args[0]` (searched in PATH when it holds no separator) with the
// rest as its arguments, no shell in between, standard input empty. When it
// runs longer than `timeout` it is killed, with every process it started.
CommandResult RunCommand(const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_COMMAND_H_
