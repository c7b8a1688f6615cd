// Profile files, parsed and written here with the rules of the Windows
// private-profile functions (which the Windows build calls directly).

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace dornis {

namespace {

bool ReadAll(const std::string& file, std::string* data, bool* exists) {
  data->clear();
  *exists = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  *exists = true;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    data->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The lines of the file, without their line breaks.
std::vector<std::string_view> Lines(std::string_view data) {
  std::vector<std::string_view> lines;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    if (nl == std::string_view::npos) nl = data.size();
    lines.push_back(data.substr(0, nl));
    data.remove_prefix(nl < data.size() ? nl + 1 : nl);
  }
  return lines;
}

// The section name of a "[name]" line; false for other lines.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) close = line.size();
  *name = Trim(line.substr(1, close - 1));
  return true;
}

// The key and value of a "key=value" line; false for other lines.
bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key,
                              const std::string& default_value) {
  std::string data;
  bool exists;
  if (!ReadAll(file, &data, &exists) || !exists) return default_value;
  bool in_section = false;
  for (std::string_view line : Lines(data)) {
    std::string_view name, k, v;
    if (SectionOf(line, &name)) {
      if (in_section) break;  // the first section of that name is the one read
      in_section = SameName(name, section);
    } else if (in_section && KeyOf(line, &k, &v) && SameName(k, key)) {
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
          v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      return std::string(v.substr(0, kProfileValueBuffer - 1));
    }
  }
  return default_value;
}

namespace {

// Writes `data` over `file`. False when the file cannot be opened or written.
bool WriteAll(const std::string& file, std::string_view data) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ::close(fd) == 0;
}

// The line break the file uses: CR LF when it holds one, else LF.
const char* LineBreakOf(const std::string& data) {
  return data.find("\r\n") != std::string::npos ? "\r\n" : "\n";
}

}  // namespace

bool WriteProfileString(const std::string& file, const std::string& section,
                        const std::string& key, const std::string& value) {
  std::string data;
  bool exists;
  if (!ReadAll(file, &data, &exists)) return false;
  const char* eol = LineBreakOf(data);
  std::vector<std::string_view> lines = Lines(data);
  const std::string entry = key + "=" + value;

  // Where the entry goes: over the key's line, or after the section's last
  // non-blank line, or in a new section at the end.
  long section_at = -1, key_at = -1, insert_at = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name, k, v;
    if (SectionOf(lines[i], &name)) {
      if (section_at >= 0) break;
      if (SameName(name, section)) {
        section_at = static_cast<long>(i);
        insert_at = section_at + 1;
      }
    } else if (section_at >= 0) {
      if (KeyOf(lines[i], &k, &v) && SameName(k, key)) {
        key_at = static_cast<long>(i);
        break;
      }
      if (!Trim(lines[i]).empty()) insert_at = static_cast<long>(i) + 1;
    }
  }

  std::string out;
  auto put = [&](std::string_view line) {
    out.append(line);
    if (!line.empty() && line.back() == '\r') out.pop_back();
    out += eol;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<long>(i) == key_at) {
      put(entry);
      continue;
    }
    if (key_at < 0 && static_cast<long>(i) == insert_at) put(entry);
    put(lines[i]);
  }
  if (key_at < 0 && insert_at == static_cast<long>(lines.size())) put(entry);
  if (section_at < 0) {
    put("[" + section + "]");
    put(entry);
  }

  return WriteAll(file, out);
}

bool DeleteProfileKey(const std::string& file, const std::string& section,
                      const std::string& key) {
  std::string data;
  bool exists;
  if (!ReadAll(file, &data, &exists)) return false;
  if (!exists) return true;
  const char* eol = LineBreakOf(data);
  std::string out;
  bool in_section = false, seen_section = false, removed = false;
  for (std::string_view line : Lines(data)) {
    std::string_view name, k, v;
    if (SectionOf(line, &name)) {
      // The first section of that name is the one the reads see.
      in_section = !seen_section && SameName(name, section);
      seen_section = seen_section || in_section;
    } else if (in_section && KeyOf(line, &k, &v) && SameName(k, key)) {
      removed = true;
      continue;
    }
    out.append(line);
    if (!line.empty() && line.back() == '\r') out.pop_back();
    out += eol;
  }
  // A file without the key is left exactly as it is.
  return !removed || WriteAll(file, out);
}

}  // namespace dornis
