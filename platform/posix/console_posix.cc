// The standard streams on POSIX systems: a terminal is what isatty says;
// streams never translate line breaks.

#include <unistd.h>

#include "platform/console.h"

namespace dornis {

bool IsProgressTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

void SetBinaryMode(std::FILE*) {}

}  // namespace dornis
