// The standard streams of a command-line program.
#ifndef DORNIS_PLATFORM_CONSOLE_H_
#define DORNIS_PLATFORM_CONSOLE_H_

#include <cstdio>

namespace dornis {

// True when `stream` is a terminal that shows progress written as a line
// rewritten in place ("\r" and the "ESC [K" erase sequence). On Windows
// that is a console whose virtual-terminal mode could be turned on.
bool IsProgressTerminal(std::FILE* stream);

// Makes `stream` pass bytes unchanged, so text that holds its own line
// breaks is not given a second CR on the way out.
void SetBinaryMode(std::FILE* stream);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_CONSOLE_H_
