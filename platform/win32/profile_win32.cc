// Profile files through the system's private-profile functions, whose
// behaviour is the reference for the format. Those functions take a name
// without a directory as one in the Windows directory: every file is named
// to them by its full path, so that a relative name means the current
// directory's file, as it does everywhere else.

#include <string>

#include "platform/env.h"
#include "platform/profile.h"
#include "platform/win32/win32_util.h"

namespace dornis {

namespace {

// `file` from the current directory; as it is when that cannot be read
// (the system then says what it does with it).
std::string FullPath(const std::string& file) {
  try {
    return AbsolutePath(file, Env::Default());
  } catch (const IOError&) {
    return file;
  }
}

}  // namespace

std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& default_value) {
  std::string buf(kProfileValueBuffer, '\0');
  DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(),
                                       buf.data(), static_cast<DWORD>(buf.size()),
                                       FullPath(file).c_str());
  buf.resize(n);
  return buf;
}

bool WriteProfileString(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value) {
  return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                      FullPath(file).c_str()) != 0;
}

bool DeleteProfileKey(const std::string& file, const std::string& section,
                      const std::string& key) {
  // A null value removes the key's line; one removal at a time, until the
  // reads no longer find it. A missing key is not written at all, so no
  // file is created.
  const std::string absent(1, '\x01');
  for (int i = 0; i < 64; ++i) {
    if (ReadProfileString(file, section, key, absent) == absent) return true;
    if (!::WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr,
                                      file.c_str())) {
      return false;
    }
  }
  return ReadProfileString(file, section, key, absent) == absent;
}

}  // namespace dornis
