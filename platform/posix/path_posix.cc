// Path comparison on POSIX systems: names are bytes, case counts.

#include "platform/path.h"

namespace dornis {

bool SamePath(std::string_view a, std::string_view b) { return a == b; }

}  // namespace dornis
