// The file-system services on Windows, through the wide-character API: the
// program's paths (8-bit text in the ANSI code page) are converted once at
// this boundary, so a path that is not text of the code page never names
// another file.

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "platform/win32/win32_util.h"

// After <windows.h> (through win32_util.h), which it needs.
#include <bcrypt.h>

namespace dornis {

const char kPathSeparator = '\\';
const char* const kLineBreak = "\r\n";
const char* const kRootDir = "C:\\";

namespace {

using win32::FromWide;
using win32::ScopedHandle;
using win32::LongPath;
using win32::ToWidePath;

using win32::IsSep;
using win32::ThrowIOError;
using win32::WideOrThrow;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sets *reason (when given) to the system's text for `code`; returns false
// so that a failure can be reported in one statement.
bool Fail(std::string* reason, DWORD code = ::GetLastError()) {
  if (reason != nullptr) *reason = win32::SystemMessage(code);
  return false;
}

// The same for a copy.
CopyResult CopyFailed(std::string* reason, DWORD code = ::GetLastError()) {
  Fail(reason, code);
  return CopyResult::kFailed;
}

std::wstring JoinWide(std::wstring dir, std::wstring_view name) {
  if (!dir.empty() && !IsSep(dir.back())) dir += L'\\';
  dir += name;
  return dir;
}

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

// A name beside `path` for data that takes `path`'s name once complete.
std::wstring TempNameFor(const std::wstring& path) {
  static std::atomic<unsigned> counter{0};
  static const std::wstring infix(kTempInfix, kTempInfix + sizeof kTempInfix - 1);
  return LongPath(path + infix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(counter++));
}

// A temporary name taken already can only be one that an ended process of
// this process's id left (this process never gives a name twice): the
// next name is tried, a few times.
constexpr int kTempAttempts = 16;
bool TakenName(DWORD err) { return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS; }

// Opens `path` itself, a link or junction as what it is, never what it
// points at, to read and change its attributes (and, with `share_delete`
// false, so that it can be neither removed nor renamed while open).
ScopedHandle OpenItself(const std::wstring& path, bool share_delete = true) {
  return ScopedHandle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0), nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The attributes of the open file `h`; INVALID_FILE_ATTRIBUTES on failure.
DWORD AttributesOf(HANDLE h) {
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.FileAttributes;
}

// Sets the attributes of the open file `h` (the link itself for a link).
bool SetAttributesOf(HANDLE h, DWORD attrs) {
  FILE_BASIC_INFO info = {};  // times of 0 stay as they are
  info.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// Takes the read-only attribute off `path` itself; true when it had none
// or it is off now.
bool ClearReadOnly(const std::wstring& path) {
  ScopedHandle h = OpenItself(path);
  if (!h.valid()) return false;
  DWORD attrs = AttributesOf(h.get());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attrs & FILE_ATTRIBUTE_READONLY)) return true;
  return SetAttributesOf(h.get(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

// Removes `path` itself, a file, a link or junction, or an empty
// directory (`directory`), read-only or not. False with the last error set.
bool RemoveItself(const std::wstring& path, bool directory) {
  auto remove = [&] {
    return directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  };
  if (remove()) return true;
  DWORD err = ::GetLastError();
  if (err != ERROR_ACCESS_DENIED || !ClearReadOnly(path)) {
    ::SetLastError(err);
    return false;
  }
  return remove() != 0;
}

// Removes a file this process made, read-only or not.
void RemoveTemp(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

void WriteAll(HANDLE h, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) ThrowIOError(path);
    data.remove_prefix(written);
  }
}

// The root part of a full path: "C:\" or "\\server\share\".
size_t RootLength(const std::wstring& full) {
  if (full.size() >= 3 && full[1] == L':' && IsSep(full[2])) return 3;
  if (full.size() >= 2 && IsSep(full[0]) && IsSep(full[1])) {
    size_t server = full.find_first_of(L"\\/", 2);
    if (server == std::wstring::npos) return full.size();
    size_t share = full.find_first_of(L"\\/", server + 1);
    return share == std::wstring::npos ? full.size() : share + 1;
  }
  return 0;
}

class Win32Env final : public Env {
 public:
  std::string GetCurrentDir() override {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
      DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
      if (n == 0) ThrowIOError(".");
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n);
    }
    if (buf.size() > RootLength(buf) && IsSep(buf.back())) buf.pop_back();
    return FromWide(buf);
  }

  void SetCurrentDir(const std::string& dir) override {
    if (dir.empty()) ThrowIOError(dir, ERROR_FILE_NOT_FOUND);
    std::wstring wide = WideOrThrow(dir);
    if (!::SetCurrentDirectoryW(wide.c_str())) ThrowIOError(dir);
  }

  void CheckEnterable(const std::string& dir) override {
    if (dir.empty()) ThrowIOError(dir, ERROR_FILE_NOT_FOUND);
    std::wstring wide = WideOrThrow(dir);
    // SetCurrentDirectory opens the directory for traversal; so does this,
    // and closes it again.
    HANDLE h = ::CreateFileW(wide.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) ThrowIOError(dir);
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = ::GetFileInformationByHandle(h, &info) != 0;
    const DWORD err = read ? ERROR_DIRECTORY : ::GetLastError();
    ::CloseHandle(h);
    if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ThrowIOError(dir, err);
    }
  }

  bool ListDir(const std::string& dir, std::vector<DirEntry>* entries,
               std::string* reason) override {
    entries->clear();
    std::wstring wide;
    if (dir.empty()) return Fail(reason, ERROR_PATH_NOT_FOUND);
    if (!ToWidePath(dir, &wide)) return Fail(reason, ERROR_INVALID_NAME);
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(JoinWide(wide, L"*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      // A drive's root may hold nothing at all, not even "." and "..".
      DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND && DirExists(dir)) return true;
      return Fail(reason, err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
    }
    bool ok = true;
    do {
      std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      FileKind kind = FileKind::kFile;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Symbolic links and junctions: copied as what they are, never
        // followed, so a link back into the tree cannot make a copy endless.
        kind = FileKind::kSymlink;
      } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = FileKind::kDirectory;
      } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        kind = FileKind::kOther;
      }
      // A name the code page cannot hold comes out with '?' in it, as the
      // ANSI functions give it; no file has such a name, so using it fails
      // with the system's reason instead of reaching another file.
      entries->push_back({FromWide(name), kind});
    } while (::FindNextFileW(find, &data));
    DWORD err = ::GetLastError();
    if (err != ERROR_NO_MORE_FILES) ok = false;
    ::FindClose(find);
    if (!ok) {
      entries->clear();
      return Fail(reason, err);
    }
    return true;
  }

  bool RemoveLeftoverTemp(const std::string& path) override {
    const size_t sep = FindLastSeparator(path);
    const unsigned long pid =
        TempNameProcess(sep == std::string::npos ? path : path.substr(sep + 1));
    std::wstring wide;
    if (pid == 0 || !ToWidePath(path, &wide)) return false;
    // Its process still runs, or cannot be asked about: left alone.
    ScopedHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (process.valid()) {
      DWORD code = 0;
      if (!::GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE) return false;
    } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
      return false;
    }
    DWORD attrs = Attributes(wide);
    if (attrs == INVALID_FILE_ATTRIBUTES ||
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return false;
    }
    return RemoveItself(wide, /*directory=*/false);
  }

  bool RemoveTree(const std::string& dir, std::string* reason) override {
    std::wstring wide;
    if (dir.empty()) return Fail(reason, ERROR_PATH_NOT_FOUND);
    if (!ToWidePath(dir, &wide)) return Fail(reason, ERROR_INVALID_NAME);
    std::string shown = dir;
    while (!wide.empty() && IsSep(wide.back())) wide.pop_back();
    while (shown.size() > 1 && EndsWithSeparator(shown)) shown.pop_back();
    return RemoveTreeWide(wide, shown, reason);
  }

  bool DirExists(const std::string& path) override {
    std::wstring wide;
    if (path.empty() || !ToWidePath(path, &wide)) return false;
    DWORD attrs = Attributes(wide);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool FileExists(const std::string& path) override {
    std::wstring wide;
    if (path.empty() || !ToWidePath(path, &wide)) return false;
    return Attributes(wide) != INVALID_FILE_ATTRIBUTES;
  }

  FileKind KindOf(const std::string& path, std::string* reason) override {
    std::wstring wide;
    if (path.empty()) return FileKind::kMissing;
    if (!ToWidePath(path, &wide)) {
      Fail(reason, ERROR_INVALID_NAME);
      return FileKind::kUnreadable;
    }
    DWORD attrs = Attributes(wide);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      // Only "not found" says that nothing is there.
      const DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
        return FileKind::kMissing;
      }
      Fail(reason, err);
      return FileKind::kUnreadable;
    }
    // Symbolic links and junctions alike: what they point at is not looked at.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kSymlink;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
    return FileKind::kFile;
  }

  bool CreateDirs(const std::string& path, std::string* reason) override {
    std::wstring wide;
    if (path.empty()) return Fail(reason, ERROR_PATH_NOT_FOUND);
    if (!ToWidePath(path, &wide)) return Fail(reason, ERROR_INVALID_NAME);
    return CreateDirsWide(wide, reason);
  }

  bool CopyDirAttributes(const std::string& from, const std::string& to) override {
    std::wstring wfrom, wto;
    if (!ToWidePath(from, &wfrom) || !ToWidePath(to, &wto)) return false;
    DWORD attrs = Attributes(wfrom);
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    attrs &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return ::SetFileAttributesW(wto.c_str(), attrs ? attrs : FILE_ATTRIBUTE_NORMAL) != 0;
  }

  CopyResult CopyFile(const std::string& from, const std::string& to, bool fail_if_exists,
                      std::string* reason) override {
    std::wstring wfrom, wto;
    if (!ToWidePath(from, &wfrom) || !ToWidePath(to, &wto)) {
      return CopyFailed(reason, ERROR_INVALID_NAME);
    }
    DWORD src = Attributes(wfrom);
    if (src == INVALID_FILE_ATTRIBUTES) return CopyFailed(reason);
    const bool link = src & FILE_ATTRIBUTE_REPARSE_POINT;
    if (((src & FILE_ATTRIBUTE_DIRECTORY) && !link) || (src & FILE_ATTRIBUTE_DEVICE)) {
      if (reason) *reason = Compose(kReasonNotFileLinkOrDir);
      return CopyResult::kFailed;
    }
    DWORD dst = Attributes(wto);
    if (dst != INVALID_FILE_ATTRIBUTES) {
      if (fail_if_exists) return CopyResult::kKept;
      // A directory in the way is not replaced. A read-only or hidden file
      // is (a copy gave it those attributes; under wine every name starting
      // with a dot is hidden): the new file takes the source's.
      if (dst & FILE_ATTRIBUTE_DIRECTORY) {
        if (reason) *reason = Compose(kReasonDirectoryInWay);
        return CopyResult::kFailed;
      }
    }
    // The data goes to a temporary file beside the destination (the copy
    // takes over the attributes and the last-write time); only a complete
    // copy takes the destination's name.
    std::wstring tmp;
    DWORD flags = COPY_FILE_FAIL_IF_EXISTS | (link ? COPY_FILE_COPY_SYMLINK : 0);
    for (int attempt = 0;; ++attempt) {
      tmp = TempNameFor(wto);
      if (::CopyFileExW(wfrom.c_str(), tmp.c_str(), nullptr, nullptr, nullptr, flags)) break;
      DWORD err = ::GetLastError();
      if (!TakenName(err)) RemoveTemp(tmp);
      if (TakenName(err) && attempt < kTempAttempts) continue;
      return CopyFailed(reason, err);
    }
    DWORD move = fail_if_exists ? 0 : MOVEFILE_REPLACE_EXISTING;
    BOOL moved = ::MoveFileExW(tmp.c_str(), wto.c_str(), move);
    if (!moved && !fail_if_exists && ::GetLastError() == ERROR_ACCESS_DENIED) {
      // A read-only file in the way refuses the rename: its attribute is
      // taken off for it, and put back when the rename fails all the same.
      // The file stays whole either way.
      ScopedHandle in_way = OpenItself(wto);
      DWORD attrs = in_way.valid() ? AttributesOf(in_way.get()) : INVALID_FILE_ATTRIBUTES;
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
          !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
          SetAttributesOf(in_way.get(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
        in_way.Close();
        moved = ::MoveFileExW(tmp.c_str(), wto.c_str(), move);
        if (!moved) {
          DWORD err = ::GetLastError();
          ScopedHandle again = OpenItself(wto);
          if (again.valid()) SetAttributesOf(again.get(), attrs);
          ::SetLastError(err);
        }
      } else {
        ::SetLastError(ERROR_ACCESS_DENIED);
      }
    }
    if (!moved) {
      DWORD err = ::GetLastError();
      RemoveTemp(tmp);
      // Another process made the file meanwhile.
      if (fail_if_exists && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) {
        return CopyResult::kKept;
      }
      return CopyFailed(reason, err);
    }
    return CopyResult::kCopied;
  }

  bool RealPath(const std::string& path, std::string* resolved,
                std::string* reason) override {
    // The failure named by the path it happened at.
    auto fail_at = [reason](const std::string& where, DWORD code) {
      if (reason != nullptr) *reason = where + ": " + win32::SystemMessage(code);
      return false;
    };
    std::wstring wide;
    if (path.empty() || !win32::ToWide(path, &wide)) return fail_at(path, ERROR_INVALID_NAME);
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return fail_at(path, ::GetLastError());
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return fail_at(path, ::GetLastError());
    full.resize(n);

    // The parts below the root, with ".", ".." and doubled separators gone.
    size_t root_len = RootLength(full);
    if (root_len == 0) return fail_at(path, ERROR_INVALID_NAME);
    std::wstring root = full.substr(0, root_len);
    for (wchar_t& c : root) c = c == L'/' ? L'\\' : c;
    std::vector<std::wstring> parts;
    for (size_t pos = root_len; pos <= full.size();) {
      size_t end = full.find_first_of(L"\\/", pos);
      if (end == std::wstring::npos) end = full.size();
      std::wstring part = full.substr(pos, end - pos);
      pos = end + 1;
      if (part.empty() || part == L".") continue;
      if (part == L"..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(std::move(part));
    }

    // The deepest part that exists, as the system names it (links
    // resolved, the case of each name as stored); the rest as written.
    for (size_t exist = parts.size() + 1; exist-- > 0;) {
      std::wstring prefix = root;
      for (size_t i = 0; i < exist; ++i) prefix = JoinWide(prefix, parts[i]);
      ScopedHandle h(::CreateFileW(LongPath(prefix).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (!h.valid()) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) continue;
        return fail_at(FromWide(prefix, CP_ACP, nullptr), err);
      }
      std::wstring out;
      if (!win32::FinalPath(h.get(), &out) && !StoredPath(root, parts, exist, &out)) {
        return fail_at(FromWide(prefix, CP_ACP, nullptr), ::GetLastError());
      }
      for (size_t i = exist; i < parts.size(); ++i) out = JoinWide(out, parts[i]);
      if (out.size() > RootLength(out) && IsSep(out.back())) out.pop_back();
      bool lossless;
      *resolved = FromWide(out, CP_ACP, &lossless);
      if (!lossless && reason != nullptr) {
        *reason = Compose(kReasonNotInCodePage,
                          {path, std::to_string(::GetACP())});
      }
      return lossless;
    }
    return fail_at(path, ERROR_PATH_NOT_FOUND);
  }

  std::string FileStamp(const std::string& path) override {
    std::wstring wide;
    if (!ToWidePath(path, &wide)) return "";
    ScopedHandle h(::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) return "";
    auto u64 = [](DWORD hi, DWORD lo) {
      return std::to_string((static_cast<unsigned long long>(hi) << 32) | lo);
    };
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           u64(info.nFileIndexHigh, info.nFileIndexLow) + ":" +
           u64(info.nFileSizeHigh, info.nFileSizeLow) + ":" +
           u64(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  }

  std::string ReadFile(const std::string& path) override {
    std::wstring wide = WideOrThrow(path);
    DWORD attrs = Attributes(wide);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      ThrowIOError(path, ERROR_ACCESS_DENIED);
    }
    ScopedHandle h(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) ThrowIOError(path);
    std::string data;
    LARGE_INTEGER size;
    if (::GetFileSizeEx(h.get(), &size)) data.reserve(static_cast<size_t>(size.QuadPart));
    char buf[1 << 16];
    while (true) {
      DWORD n = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) ThrowIOError(path);
      if (n == 0) return data;
      data.append(buf, n);
    }
  }

  void WriteFile(const std::string& path, std::string_view data) override {
    std::wstring wide = WideOrThrow(path);
    ScopedHandle h(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) ThrowIOError(path);
    WriteAll(h.get(), path, data);
    if (!h.Close()) ThrowIOError(path);
  }

  void ReplaceFile(const std::string& path, std::string_view data) override {
    std::wstring wide = WideOrThrow(path);
    std::wstring tmp;
    // The new file keeps the attributes of the one it replaces (a read-only
    // one is not replaced: the rename refuses it).
    DWORD old = Attributes(wide);
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    if (old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY)) {
      attrs = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
    }
    {
      ScopedHandle h;
      for (int attempt = 0; !h.valid(); ++attempt) {
        tmp = TempNameFor(wide);
        h = ScopedHandle(
            ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr));
        if (!h.valid() && !(TakenName(::GetLastError()) && attempt < kTempAttempts)) {
          ThrowIOError(path);
        }
      }
      try {
        WriteAll(h.get(), path, data);
        if (!h.Close()) ThrowIOError(path);
      } catch (...) {
        h.Close();
        RemoveTemp(tmp);
        throw;
      }
    }
    if (!::MoveFileExW(tmp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DWORD err = ::GetLastError();
      RemoveTemp(tmp);
      ThrowIOError(path, err);
    }
  }

  std::string ExecutableDir() override {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
      DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return ".\\";
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(buf.size() * 2);
    }
    return FromWide(buf.substr(0, buf.find_last_of(L"\\/") + 1));
  }

  void RandomBytes(void* buffer, size_t size) override {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
      // The system's preferred generator (the one CryptGenRandom and
      // RtlGenRandom use), no algorithm handle to own.
      const NTSTATUS status =
          ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
        throw Error(Compose(kReasonNoRandom, {Compose(kReasonRandomStatus, {code})}));
      }
      out += chunk;
      size -= chunk;
    }
  }

 private:
  // The existing path `root` + parts[0, n) as the system names it where it
  // cannot give the whole path of an open file (wine cannot beyond
  // MAX_PATH): the deepest part it does give, then each further name as
  // stored, found by listing. False when a further part is a link or
  // junction (not resolved here) or is not found.
  static bool StoredPath(const std::wstring& root, const std::vector<std::wstring>& parts,
                         size_t n, std::wstring* out) {
    std::wstring base;
    size_t known = n;
    while (known-- > 0) {
      std::wstring prefix = root;
      for (size_t i = 0; i < known; ++i) prefix = JoinWide(prefix, parts[i]);
      ScopedHandle h(::CreateFileW(LongPath(prefix).c_str(), 0, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (h.valid() && win32::FinalPath(h.get(), &base)) break;
    }
    if (known >= n) return false;  // not even the root
    for (size_t i = known; i < n; ++i) {
      if (parts[i].find_first_of(L"*?") != std::wstring::npos) return false;
      WIN32_FIND_DATAW data;
      HANDLE find = ::FindFirstFileExW(LongPath(JoinWide(base, parts[i])).c_str(),
                                       FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
      if (find == INVALID_HANDLE_VALUE) return false;
      ::FindClose(find);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
      base = JoinWide(base, data.cFileName);
    }
    *out = std::move(base);
    return true;
  }

  // Removes the directory `wide` (shown as `shown`) with everything in it.
  // It is held open while its entries go, so that it cannot be replaced
  // (by a junction, say) meanwhile; a link or junction is removed as what
  // it is, never entered.
  static bool RemoveTreeWide(const std::wstring& wide, const std::string& shown,
                             std::string* reason) {
    auto fail = [&](const std::string& what, DWORD code = ::GetLastError()) {
      if (reason) *reason = what + ": " + win32::SystemMessage(code);
      return false;
    };
    {
      ScopedHandle held = OpenItself(wide, /*share_delete=*/false);
      if (!held.valid()) return fail(shown);
      const DWORD attrs = AttributesOf(held.get());
      if (attrs == INVALID_FILE_ATTRIBUTES) return fail(shown);
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (reason) *reason = shown + ": a link, not a directory";
        return false;
      }
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail(shown, ERROR_DIRECTORY);

      WIN32_FIND_DATAW data;
      HANDLE find = ::FindFirstFileExW(JoinWide(wide, L"*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, 0);
      if (find == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return fail(shown);
      } else {
        std::vector<std::pair<std::wstring, DWORD>> entries;
        do {
          std::wstring_view name = data.cFileName;
          if (name != L"." && name != L"..") entries.emplace_back(name, data.dwFileAttributes);
        } while (::FindNextFileW(find, &data));
        DWORD err = ::GetLastError();
        ::FindClose(find);
        if (err != ERROR_NO_MORE_FILES) return fail(shown, err);
        for (const auto& [name, entry_attrs] : entries) {
          const std::wstring child = LongPath(JoinWide(wide, name));
          const std::string child_shown = JoinPath(shown, FromWide(name));
          const bool dir = entry_attrs & FILE_ATTRIBUTE_DIRECTORY;
          if (dir && !(entry_attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // Looked at again, held, by RemoveTreeWide: a directory that
            // became a link since the listing is removed as a link.
            ScopedHandle h = OpenItself(child);
            DWORD now = h.valid() ? AttributesOf(h.get()) : INVALID_FILE_ATTRIBUTES;
            const DWORD err = ::GetLastError();
            h.Close();
            if (now == INVALID_FILE_ATTRIBUTES) {
              if (err == ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile
              return fail(child_shown, err);
            }
            if (!(now & FILE_ATTRIBUTE_REPARSE_POINT)) {
              if (!RemoveTreeWide(child, child_shown, reason)) return false;
              continue;
            }
          }
          // A file, or a link or junction itself (a directory link is
          // removed as a directory, never through).
          if (!RemoveItself(child, dir) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return fail(child_shown);
          }
        }
      }
    }
    if (!RemoveItself(wide, /*directory=*/true)) return fail(shown);
    return true;
  }

  static bool CreateDirsWide(const std::wstring& path, std::string* reason) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    DWORD err = ::GetLastError();
    if (err == ERROR_PATH_NOT_FOUND) {
      // A parent is missing: make it, then try again.
      std::wstring parent = path;
      while (!parent.empty() && IsSep(parent.back())) parent.pop_back();
      size_t sep = parent.find_last_of(L"\\/");
      if (sep != std::wstring::npos && sep > 0) {
        if (!CreateDirsWide(parent.substr(0, sep + 1), reason)) return false;
        if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
        err = ::GetLastError();
      }
    }
    DWORD attrs = Attributes(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return true;
    // A file in the way: the name is taken, but not by a directory.
    return Fail(reason, err == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : err);
  }
};

}  // namespace

bool IsAbsolutePath(std::string_view path) {
  // "C:\x", "\\server\share"; and "\x", which depends on the current drive
  // only, not on the current directory.
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

Env* Env::Default() {
  static Win32Env* env = new Win32Env;
  return env;
}

}  // namespace dornis
