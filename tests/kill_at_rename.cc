// Preloaded into a child dornis-batch by tests: the process kills itself
// (SIGKILL) as it would give a file the name DORNIS_KILL_AT_RENAME ends
// with, the moment a temporary file holds the whole new content under its
// temporary name. Every other rename goes through.
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  const char* end = std::getenv("DORNIS_KILL_AT_RENAME");
  if (end != nullptr && *end != '\0') {
    const size_t n = std::strlen(to), m = std::strlen(end);
    if (n >= m && std::strcmp(to + n - m, end) == 0) ::raise(SIGKILL);
  }
  using Rename = int (*)(const char*, const char*);
  static Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}
