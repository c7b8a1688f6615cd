// The portable half of running a command: splitting its line, describing
// how it ended.

#include "platform/command.h"
#include "platform/reason.h"

namespace dornis {

// Splits in one pass: `quote` holds the open quote or 0, and `in_arg` records that an argument has
// begun, even an empty one. The line a "b c"d '' gives three arguments: a, then b cd, then an
// empty one. On false, `args` may already hold the arguments split so far.
bool SplitCommandLine(std::string_view line, std::vector<std::string>* args) {
  args->clear();
  std::string current;
  bool in_arg = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Tested before the backslash, which is therefore an ordinary character inside single quotes.
    if (quote == '\'') {
      if (c == '\'') quote = 0; else current += c;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= line.size()) return false;
      current += line[++i];
      in_arg = true;
      continue;
    }
    if (quote == '"') {
      if (c == '"') quote = 0; else current += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      in_arg = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_arg) args->push_back(std::move(current));
      // After the move the string's content is unspecified, so it is cleared before the next
      // argument.
      current.clear();
      in_arg = false;
      continue;
    }
    current += c;
    in_arg = true;
  }
  if (quote != 0) return false;
  if (in_arg) args->push_back(std::move(current));
  return true;
}

// The order decides which cause is named: a command killed at the time limit is reported as such
// even if `signal` is set too.
std::string CommandResult::Describe() const {
  std::string out;
  if (!started) {
    out = Compose(kReasonCannotRun, {error});
  } else if (timed_out) {
    out = Compose(kReasonTimeLimit);
  } else if (signal != 0) {
    out = Compose(kReasonSignal, {std::to_string(signal)});
  } else {
    out = Compose(kReasonExitStatus, {std::to_string(exit_code)});
  }
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) out += ": " + text;
  return out;
}

}  // namespace dornis
