// The shared journal file on Windows. Every handle lets other processes
// read, write, rename and delete the file meanwhile, so a rewrite of one
// process is never refused because another is reading.

#include "platform/shared_file.h"

#include <atomic>

#include "platform/win32/win32_util.h"

namespace dornis {

namespace {

using win32::ScopedHandle;
using win32::ThrowIOError;
using win32::WideOrThrow;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t FileTimeNs(const FILETIME& t) {
  uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks) * 100;  // 100 ns ticks
}

// The version of the open file `h`; throws IOError for `path`.
FileVersion VersionOf(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) ThrowIOError(path);
  FileVersion v;
  v.exists = true;
  v.identity = std::to_string(info.dwVolumeSerialNumber) + ":" +
               std::to_string((static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
                              info.nFileIndexLow);
  v.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  v.mtime_ns = FileTimeNs(info.ftLastWriteTime);
  return v;
}

// The version of the file at `path` once its writer has closed it (the
// system may set the last-write time only at the close).
FileVersion VersionAt(const std::wstring& wide, const std::string& path) {
  ScopedHandle h(::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) ThrowIOError(path);
  return VersionOf(h.get(), path);
}

// Writes all of `data` at the end of the file; the system's error code
// otherwise (0 when all was written).
DWORD WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_DISK_FULL;
    data.remove_prefix(written);
  }
  return 0;
}

class Win32SharedFile final : public SharedFile {
 public:
  std::string Resolve(const std::string& path) override {
    std::wstring wide;
    if (!win32::ToWide(path, &wide)) return path;
    DWORD attrs = ::GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return path;
    }
    ScopedHandle h(::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring final_path;
    if (!h.valid() || !win32::FinalPath(h.get(), &final_path)) return path;
    bool lossless = false;
    std::string resolved = win32::FromWide(final_path, CP_ACP, &lossless);
    return lossless ? resolved : path;
  }

  std::string ReadFrom(const std::string& path, uint64_t offset,
                       FileVersion* version) override {
    *version = FileVersion();
    std::wstring wide = WideOrThrow(path);
    ScopedHandle h(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) {
      DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) return "";
      ThrowIOError(path, err);
    }
    FileVersion before = VersionOf(h.get(), path);
    std::string data;
    if (before.size > offset) data.reserve(before.size - offset);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN)) ThrowIOError(path);
    uint64_t end = offset;
    char buf[1 << 16];
    while (true) {
      DWORD n = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) ThrowIOError(path);
      if (n == 0) break;
      data.append(buf, n);
      end += n;
    }
    // The version of what was read: asked again, the file may have grown.
    *version = VersionOf(h.get(), path);
    version->size = end;
    return data;
  }

  FileVersion Append(const std::string& path, std::string_view data) override {
    std::wstring wide = WideOrThrow(path);
    {
      ScopedHandle h(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!h.valid()) ThrowIOError(path);
      LARGE_INTEGER size;
      if (!::GetFileSizeEx(h.get(), &size)) ThrowIOError(path);
      LARGE_INTEGER zero = {};
      DWORD err = 0;
      if (!::SetFilePointerEx(h.get(), zero, nullptr, FILE_END)) err = ::GetLastError();
      if (err == 0) err = WriteAll(h.get(), data);
      if (err != 0) {
        // Nothing of a failed commit stays.
        ::SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN);
        ::SetEndOfFile(h.get());
        ThrowIOError(path, err);
      }
      if (!h.Close()) ThrowIOError(path);
    }
    return VersionAt(wide, path);
  }

  FileVersion Replace(const std::string& path, std::string_view data) override {
    static std::atomic<unsigned> counter{0};
    std::wstring wide = WideOrThrow(path);
    std::wstring tmp = wide + L".dornis-tmp-" + std::to_wstring(::GetCurrentProcessId()) +
                       L"-" + std::to_wstring(counter++);
    // The attributes of the file it replaces (a read-only one is not
    // replaced: the rename refuses it).
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    DWORD old = ::GetFileAttributesW(wide.c_str());
    if (old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY)) {
      attrs = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
    }
    DWORD err = 0;
    {
      ScopedHandle h(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs,
                                   nullptr));
      if (!h.valid()) ThrowIOError(path);
      err = WriteAll(h.get(), data);
      // No flush to disk: the rename gives readers the old or the new file.
      if (!h.Close() && err == 0) err = ::GetLastError();
    }
    if (err == 0 && !::MoveFileExW(tmp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      err = ::GetLastError();
    }
    if (err != 0) {
      ::DeleteFileW(tmp.c_str());
      ThrowIOError(path, err);
    }
    return VersionAt(wide, path);
  }

  void Remove(const std::string& path) override {
    std::wstring wide = WideOrThrow(path);
    if (!::DeleteFileW(wide.c_str())) {
      DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND) ThrowIOError(path, err);
    }
  }

  std::vector<std::string> List(const std::string& dir) override {
    std::wstring wide = WideOrThrow(dir);
    if (!wide.empty() && !win32::IsSep(wide.back())) wide += L'\\';
    wide += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) return {};  // an empty drive root
      ThrowIOError(dir, err);
    }
    std::vector<std::string> names;
    do {
      std::wstring_view name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(win32::FromWide(name));
    } while (::FindNextFileW(find, &data));
    DWORD err = ::GetLastError();
    ::FindClose(find);
    if (err != ERROR_NO_MORE_FILES) ThrowIOError(dir, err);
    return names;
  }
};

}  // namespace

SharedFile* SharedFile::Default() {
  static Win32SharedFile* file = new Win32SharedFile;
  return file;
}

}  // namespace dornis
