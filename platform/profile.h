// Profile (ini) files with the semantics of the platform's
// private-profile functions: a "[section]" line, then "key=value" lines.
#ifndef DORNIS_PLATFORM_PROFILE_H_
#define DORNIS_PLATFORM_PROFILE_H_

#include <string>

namespace dornis {

// The size of the buffer one value is read through; at most one less comes
// back.
inline constexpr size_t kProfileValueBuffer = 2048;

// The value of `key` in `section` of `file`, or `default_value` when the
// file, the section or the key is missing or the file cannot be read.
// Section and key names match without regard to ASCII case. Blanks at either
// end of the value are dropped, then one pair of single or double quotes
// enclosing it. The value is cut to kProfileValueBuffer - 1 bytes.
std::string ReadProfileString(const std::string& file,
                              const std::string& section,
                              const std::string& key,
                              const std::string& default_value);

// Writes `key`=`value` into `section` of `file`: replaces the key's line
// when it exists, otherwise adds it at the end of the section, creating the
// section (and the file) when missing. Every other line is kept as it was.
// False when the file cannot be read or written.
bool WriteProfileString(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value);

// Removes every line of `key` from `section` of `file` (the section the
// reads see), keeping every other line as it was. A file, section or key
// that is missing is left as it is (nothing is created). False when the file
// cannot be read or written.
bool DeleteProfileKey(const std::string& file, const std::string& section,
                      const std::string& key);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_PROFILE_H_
