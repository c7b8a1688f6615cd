// Path comparison on Windows: names compare as the file systems compare
// them, without regard to case.

#include "platform/path.h"
#include "platform/win32/win32_util.h"

namespace dornis {

bool SamePath(std::string_view a, std::string_view b) {
  std::wstring wa, wb;
  if (!win32::ToWide(a, &wa) || !win32::ToWide(b, &wb)) return a == b;
  for (wchar_t* s : {wa.data(), wb.data()}) {
    for (; *s; ++s) {
      if (*s == L'/') *s = L'\\';
    }
  }
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace dornis
