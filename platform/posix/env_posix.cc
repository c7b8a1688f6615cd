// The file-system services on POSIX systems (Linux).

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace dornis {

const char kPathSeparator = '/';
const char* const kLineBreak = "\n";
const char* const kRootDir = "/";

namespace {

// errno as the system error code the program reports: the Windows numbers
// for the three errors it names, the native number otherwise.
int SystemErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return 3;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    default:
      return err;
  }
}

[[noreturn]] void ThrowIOError(const std::string& path, int err = errno) {
  throw IOError(SystemErrorCode(err), path);
}

// Owns one file descriptor.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor; false when close reports an error (for a file
  // just written, a failed write that surfaced late).
  bool Reset() {
    bool ok = true;
    if (fd_ >= 0) ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A name beside `path` for data that takes `path`'s name once complete.
std::string TempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  static const std::string pid = std::to_string(::getpid());
  return path + ".dornis-tmp-" + pid + "-" + std::to_string(counter++);
}

// Gives `tmp` the name `to`. With `no_replace` an existing `to` makes the
// call fail and `tmp` stays where it is.
bool RenameInto(const std::string& tmp, const std::string& to,
                bool no_replace) {
  if (!no_replace) return ::rename(tmp.c_str(), to.c_str()) == 0;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name.
  if (::link(tmp.c_str(), to.c_str()) != 0) return false;
  ::unlink(tmp.c_str());
  return true;
}

// Copies `size` bytes (or up to the end) from `in` to `out` through the
// kernel where it can, falling back to sendfile and then to read/write.
bool CopyContents(int in, int out, off_t size) {
  off_t done = 0;
  bool try_copy_range = true;
  bool try_sendfile = true;
  while (true) {
    ssize_t n = -1;
    size_t chunk = size > done ? static_cast<size_t>(size - done) : 1 << 20;
    if (chunk > (1u << 30)) chunk = 1u << 30;
    if (try_copy_range) {
      n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                    errno == EOPNOTSUPP || errno == EBADF)) {
        try_copy_range = false;
        continue;
      }
    } else if (try_sendfile) {
      n = ::sendfile(out, in, nullptr, chunk);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        try_sendfile = false;
        continue;
      }
    } else {
      char buf[1 << 16];
      n = ::read(in, buf, sizeof buf);
      if (n > 0) {
        ssize_t written = 0;
        while (written < n) {
          ssize_t w = ::write(out, buf + written, n - written);
          if (w < 0) {
            if (errno == EINTR) continue;
            return false;
          }
          written += w;
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;  // end of the source (it may have grown)
    done += n;
  }
}

bool CopySymlink(const std::string& from, const std::string& to,
                 const struct stat& st, bool fail_if_exists) {
  std::string target(st.st_size > 0 ? st.st_size + 1 : PATH_MAX, '\0');
  ssize_t len = ::readlink(from.c_str(), target.data(), target.size());
  if (len < 0 || static_cast<size_t>(len) >= target.size()) return false;
  target.resize(len);
  std::string tmp = TempNameFor(to);
  if (::symlink(target.c_str(), tmp.c_str()) != 0) return false;
  (void)::lchown(tmp.c_str(), st.st_uid, st.st_gid);  // where permitted
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::utimensat(AT_FDCWD, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (!RenameInto(tmp, to, fail_if_exists)) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Copies the data, owner, mode and times of the open file `in` into the new
// file `out`, then closes `out`. False on any failure.
bool CopyOpenFile(int in, const struct stat& st, ScopedFd* out) {
  bool ok = CopyContents(in, out->get(), st.st_size);
  if (ok) {
    // Owner first: a change of owner clears the set-id bits set below.
    (void)::fchown(out->get(), st.st_uid, st.st_gid);  // where permitted
    ok = ::fchmod(out->get(), st.st_mode & 07777) == 0;
  }
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::futimens(out->get(), times) == 0;
  }
  return out->Reset() && ok;
}

// `dest_exists` tells whether `to` existed when the caller looked.
bool CopyRegularFile(const std::string& from, const std::string& to,
                     bool fail_if_exists, bool dest_exists) {
  ScopedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return false;
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  if (!dest_exists) {
    // Nothing to keep at `to`: the copy is made there directly and removed
    // again if it fails part way.
    ScopedFd out(::open(to.c_str(), flags, 0600));
    if (out.valid()) {
      if (CopyOpenFile(in.get(), st, &out)) return true;
      ::unlink(to.c_str());
      return false;
    }
    if (errno != EEXIST || fail_if_exists) return false;
  }
  // The file in place stays whole until the new one is complete.
  std::string tmp = TempNameFor(to);
  ScopedFd out(::open(tmp.c_str(), flags, 0600));
  if (!out.valid()) return false;
  bool ok = CopyOpenFile(in.get(), st, &out) && RenameInto(tmp, to, fail_if_exists);
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

class PosixEnv final : public Env {
 public:
  std::string GetCurrentDir() override {
    std::string buf(PATH_MAX, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) ThrowIOError(".");
      buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
  }

  void SetCurrentDir(const std::string& dir) override {
    if (dir.empty()) ThrowIOError(dir, ENOENT);
    if (::chdir(dir.c_str()) != 0) ThrowIOError(dir);
  }

  bool ListDir(const std::string& dir,
               std::vector<DirEntry>* entries) override {
    entries->clear();
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return false;
    while (true) {
      errno = 0;
      struct dirent* e = ::readdir(d.get());
      if (e == nullptr) {
        if (errno != 0) {
          entries->clear();
          return false;
        }
        return true;
      }
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      FileKind kind;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d.get()), e->d_name, &st,
                      AT_SYMLINK_NOFOLLOW) != 0) {
          type = DT_UNKNOWN;
        } else if (S_ISDIR(st.st_mode)) {
          type = DT_DIR;
        } else if (S_ISLNK(st.st_mode)) {
          type = DT_LNK;
        } else if (S_ISREG(st.st_mode)) {
          type = DT_REG;
        }
      }
      switch (type) {
        case DT_DIR:
          kind = FileKind::kDirectory;
          break;
        case DT_LNK:
          kind = FileKind::kSymlink;
          break;
        case DT_REG:
          kind = FileKind::kFile;
          break;
        default:
          kind = FileKind::kOther;
      }
      entries->push_back({std::move(name), kind});
    }
  }

  bool DirExists(const std::string& path) override {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
  }

  bool CreateDirs(const std::string& path) override {
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == ENOENT) {
      // A parent is missing: make it, then try again.
      std::string parent = path;
      while (!parent.empty() && parent.back() == '/') parent.pop_back();
      size_t slash = parent.find_last_of('/');
      if (slash != std::string::npos && slash > 0 &&
          CreateDirs(parent.substr(0, slash))) {
        if (::mkdir(path.c_str(), 0777) == 0) return true;
      }
    }
    return DirExists(path);
  }

  bool CopyDirAttributes(const std::string& from,
                         const std::string& to) override {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    (void)::chown(to.c_str(), st.st_uid, st.st_gid);  // where permitted
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
  }

  bool CopyFile(const std::string& from, const std::string& to,
                bool fail_if_exists) override {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return false;
    struct stat dst;
    const bool dest_exists = ::lstat(to.c_str(), &dst) == 0;
    if (dest_exists) {
      if (fail_if_exists) return false;
      // A read-only file (or a directory) in the way is not replaced.
      if (S_ISDIR(dst.st_mode) ||
          (!S_ISLNK(dst.st_mode) && (dst.st_mode & S_IWUSR) == 0)) {
        return false;
      }
    }
    if (S_ISLNK(st.st_mode)) return CopySymlink(from, to, st, fail_if_exists);
    if (S_ISREG(st.st_mode)) {
      return CopyRegularFile(from, to, fail_if_exists, dest_exists);
    }
    return false;  // devices, pipes and sockets are not copied
  }

  bool RealPath(const std::string& path, std::string* resolved) override {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') abs = GetCurrentDir() + "/" + abs;
    std::string cur = "/";
    bool missing = false;
    size_t pos = 0;
    while (pos <= abs.size()) {
      size_t end = abs.find('/', pos);
      if (end == std::string::npos) end = abs.size();
      std::string part = abs.substr(pos, end - pos);
      pos = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        size_t slash = cur.find_last_of('/');
        cur = slash == 0 ? "/" : cur.substr(0, slash);
        continue;
      }
      std::string next = cur == "/" ? "/" + part : cur + "/" + part;
      if (!missing) {
        struct stat st;
        if (::lstat(next.c_str(), &st) == 0) {
          std::unique_ptr<char, decltype(&::free)> real(
              ::realpath(next.c_str(), nullptr), &::free);
          if (!real) return false;
          next = real.get();
        } else if (errno == ENOENT) {
          missing = true;
        } else {
          return false;
        }
      }
      cur = std::move(next);
    }
    *resolved = cur;
    return true;
  }

  std::string FileStamp(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
  }

  std::string ReadFile(const std::string& path) override {
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) ThrowIOError(path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) ThrowIOError(path);
    if (S_ISDIR(st.st_mode)) ThrowIOError(path, EACCES);
    std::string data;
    data.reserve(st.st_size);
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowIOError(path);
      }
      if (n == 0) return data;
      data.append(buf, n);
    }
  }

  void WriteFile(const std::string& path, std::string_view data) override {
    ScopedFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) ThrowIOError(path);
    WriteAll(fd.get(), path, data);
    if (!fd.Reset()) ThrowIOError(path);
  }

  void ReplaceFile(const std::string& path, std::string_view data) override {
    std::string tmp = TempNameFor(path);
    {
      ScopedFd fd(::open(tmp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!fd.valid()) ThrowIOError(path);
      try {
        WriteAll(fd.get(), path, data);
        // No fsync: the rename alone gives readers the old or the new file,
        // and forcing every commit to disk while a run copies gigabytes
        // would wait for all of that writeback each time.
        if (!fd.Reset()) ThrowIOError(path);
      } catch (...) {
        ::unlink(tmp.c_str());
        throw;
      }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      ThrowIOError(path, err);
    }
  }

  std::string ExecutableDir() override {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return "./";
    buf.resize(n);
    return buf.substr(0, buf.find_last_of('/') + 1);
  }

 private:
  static void WriteAll(int fd, const std::string& path,
                       std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowIOError(path);
      }
      data.remove_prefix(n);
    }
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv;
  return env;
}

}  // namespace dornis
