// The standard streams on Windows. A console is told apart from a file or a
// pipe by GetConsoleMode (the C runtime's isatty also says yes for the NUL
// device, and returns 64 rather than 1), and progress needs its
// virtual-terminal mode for the erase sequence.

#include <fcntl.h>
#include <io.h>

#include "platform/console.h"
#include "platform/win32/win32_util.h"

namespace dornis {

bool IsProgressTerminal(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void SetBinaryMode(std::FILE* stream) {
  std::fflush(stream);
  ::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace dornis
