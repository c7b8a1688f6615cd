// The file-system services on POSIX systems (Linux).

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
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
#include "platform/posix/posix_error.h"
#include "platform/reason.h"

namespace dornis {

const char kPathSeparator = '/';
const char* const kLineBreak = "\n";
const char* const kRootDir = "/";

namespace {

using posix::SystemText;
using posix::ThrowIOError;

// Sets *reason (when given) to the system's text for `err`; returns false
// so that a failure can be reported in one statement.
bool Fail(std::string* reason, int err = errno) {
  if (reason != nullptr) *reason = SystemText(err);
  return false;
}

// The same, naming the part of a path where it happened.
bool FailAt(const std::string& where, std::string* reason, int err = errno) {
  if (reason != nullptr) *reason = where + ": " + SystemText(err);
  return false;
}

// The same for a copy.
CopyResult CopyFailed(std::string* reason, int err = errno) {
  Fail(reason, err);
  return CopyResult::kFailed;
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
  bool Reset(int fd = -1) {
    bool ok = true;
    if (fd_ >= 0) ok = ::close(fd_) == 0;
    fd_ = fd;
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
  return path + kTempInfix + pid + "-" + std::to_string(counter++);
}

// The directory `path` is in ("." for a bare name).
std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Gives `tmp` the name `to`. With `no_replace` an existing `to` makes the
// call fail with EEXIST and `tmp` stays where it is.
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

// Gives the unnamed file `fd` (opened with O_TMPFILE) the name `to`; fails
// with EEXIST when `to` exists.
bool LinkUnnamed(int fd, const std::string& to) {
  // linkat with AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH (root has it); the
  // /proc path works for every user. Once refused, the first is not tried.
  static std::atomic<bool> empty_path_refused{false};
  if (!empty_path_refused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  empty_path_refused.store(true, std::memory_order_relaxed);
  return true;
}

// A new file that gets its final name only once it is complete. It is made
// without a name (O_TMPFILE), so a process killed while writing it leaves
// nothing behind; where the file system cannot do that, under a temporary
// name beside the target, removed again when the file is given up.
class PendingFile {
 public:
  explicit PendingFile(std::string target) : target_(std::move(target)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    fd_.Reset();
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }

  // False, with errno set, when no file can be made beside the target.
  bool Open(mode_t mode) {
    fd_.Reset(::open(ParentDir(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                     mode));
    if (fd_.valid()) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    std::string tmp = TempNameFor(target_);
    fd_.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     mode));
    if (!fd_.valid()) return false;
    tmp_ = std::move(tmp);
    return true;
  }

  int fd() const { return fd_.get(); }

  // Gives the complete file the target's name. With `no_replace` an
  // existing target makes it fail with EEXIST. False with errno set; the
  // target is then as it was.
  bool Commit(bool no_replace) {
    if (tmp_.empty()) {  // unnamed
      if (no_replace) {
        // On failure the file stays open, to be committed otherwise.
        if (!LinkUnnamed(fd_.get(), target_)) return false;
        fd_.Reset();  // its data was written: a late close error is moot
        return true;
      }
      std::string tmp = TempNameFor(target_);
      if (!LinkUnnamed(fd_.get(), tmp)) return false;
      tmp_ = std::move(tmp);
    }
    if (!fd_.Reset()) return false;
    if (!RenameInto(tmp_, target_, no_replace)) return false;
    tmp_.clear();
    return true;
  }

 private:
  std::string target_;
  std::string tmp_;  // the temporary name, while the file has one
  ScopedFd fd_;
};

// Copies `size` bytes (or up to the end) from `in` to `out` through the
// kernel where it can, falling back to sendfile and then to read/write.
// False with errno set.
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
          ssize_t w = ::write(out, buf + written, static_cast<size_t>(n - written));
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
    if (n == 0) return true;  // end of the source (it may have shrunk)
    done += n;
    if (size > 0 && done >= size) return true;  // as large as it was
  }
}

CopyResult CopySymlink(const std::string& from, const std::string& to,
                       const struct stat& st, bool fail_if_exists,
                       bool dest_exists, std::string* reason) {
  std::string target(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
  ssize_t len = ::readlink(from.c_str(), target.data(), target.size());
  if (len < 0) return CopyFailed(reason);
  if (static_cast<size_t>(len) >= target.size()) {
    return CopyFailed(reason, ENAMETOOLONG);
  }
  target.resize(static_cast<size_t>(len));
  // A link is complete the moment it exists, so a new one is made in place;
  // one that replaces another goes through a temporary name.
  std::string made = to;
  if (dest_exists || ::symlink(target.c_str(), to.c_str()) != 0) {
    if (!dest_exists && errno != EEXIST) return CopyFailed(reason);
    if (fail_if_exists) return CopyResult::kKept;
    made = TempNameFor(to);
    if (::symlink(target.c_str(), made.c_str()) != 0) {
      return CopyFailed(reason);
    }
  }
  (void)::lchown(made.c_str(), st.st_uid, st.st_gid);  // where permitted
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::utimensat(AT_FDCWD, made.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (made != to && !RenameInto(made, to, /*no_replace=*/false)) {
    Fail(reason);
    ::unlink(made.c_str());
    return CopyResult::kFailed;
  }
  return CopyResult::kCopied;
}

// The process's file mode creation mask, read once. (umask() itself would
// change it for a moment, under the feet of other threads.)
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    FILE* f = std::fopen("/proc/self/status", "re");
    unsigned value = 022;
    if (f != nullptr) {
      char line[256];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &value) == 1) break;
      }
      std::fclose(f);
    }
    return static_cast<mode_t>(value);
  }();
  return mask;
}

// The mode a new file is opened with for a copy of a file of mode `mode`.
mode_t OpenMode(mode_t mode) { return mode & 0777; }

// Copies the data, owner, mode and times of the open file `in` into `out`,
// opened with OpenMode(st.st_mode). False with errno set.
bool CopyOpenFile(int in, const struct stat& st, int out) {
  if (!CopyContents(in, out, st.st_size)) return false;
  // Owner first: a change of owner clears the set-id bits set below.
  (void)::fchown(out, st.st_uid, st.st_gid);  // where permitted
  // The mode is set only where the mask took something away or set-id
  // bits are wanted: one metadata change less for most files.
  const mode_t mode = st.st_mode & 07777;
  if ((OpenMode(mode) & ~ProcessUmask()) != mode && ::fchmod(out, mode) != 0) {
    return false;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  return ::futimens(out, times) == 0;
}

// What is in the way at `to`, when a copy may replace it: nothing (true),
// or why it is not replaced (false, with *reason).
bool MayReplace(const std::string& to, std::string* reason) {
  struct stat dst;
  if (::lstat(to.c_str(), &dst) != 0) return true;
  // A directory, a device or a read-only file in the way is not replaced.
  if (S_ISDIR(dst.st_mode)) return Fail(reason, EISDIR);
  if (!S_ISLNK(dst.st_mode) && !S_ISREG(dst.st_mode)) return Fail(reason, EEXIST);
  if (!S_ISLNK(dst.st_mode) && (dst.st_mode & S_IWUSR) == 0) {
    if (reason) *reason = Compose(kReasonReadOnlyInWay);
    return false;
  }
  return true;
}

CopyResult CopyRegularFile(const std::string& from, const std::string& to,
                           bool fail_if_exists, std::string* reason) {
  ScopedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return CopyFailed(reason);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return CopyFailed(reason);
  if (!S_ISREG(st.st_mode)) return CopyFailed(reason, EINVAL);

  PendingFile out(to);
  if (!out.Open(OpenMode(st.st_mode)) || !CopyOpenFile(in.get(), st, out.fd())) {
    return CopyFailed(reason);
  }
  // The copy takes a free name only, so a file in the way is looked at
  // only when there is one: kept with `fail_if_exists`, replaced without
  // when it may be.
  if (!out.Commit(/*no_replace=*/true)) {
    if (errno != EEXIST) return CopyFailed(reason);
    if (fail_if_exists) return CopyResult::kKept;
    if (!MayReplace(to, reason)) return CopyResult::kFailed;
    if (!out.Commit(/*no_replace=*/false)) return CopyFailed(reason);
  }
  return CopyResult::kCopied;
}

// Removes entry `name` of the directory open as `parent` (shown as `path`),
// a directory with everything in it; links are never followed: a directory
// replaced by a link meanwhile is refused by O_NOFOLLOW.
bool RemoveTreeAt(int parent, const std::string& name, const std::string& path,
                  std::string* reason) {
  auto fail = [&](const std::string& what) {
    if (reason) *reason = what + ": " + ::strerror(errno);
    return false;
  };
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(path);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return fail(path);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  if (errno != 0) return fail(path);
  for (const std::string& n : names) {
    const std::string child = path + "/" + n;
    struct stat st;
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(child);
    }
    if (S_ISDIR(st.st_mode)) {
      if (!RemoveTreeAt(fd, n, child, reason)) return false;
    } else if (::unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) {
      return fail(child);
    }
  }
  closer.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return fail(path);
  return true;
}

// Fills `out` from /dev/urandom, where getrandom is missing.
void ReadUrandom(unsigned char* out, size_t size) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Error(Compose(kReasonNoRandom, {"/dev/urandom: " + std::string(::strerror(errno))}));
  }
  ScopedFd closer(fd);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw Error(Compose(kReasonNoRandom,
                          {"/dev/urandom: " + (n < 0 ? std::string(::strerror(errno))
                                                     : Compose(kReasonEndOfFile))}));
    }
    done += static_cast<size_t>(n);
  }
}


// The ids of the user and group names; false with *reason when either is
// not known to the system.
bool LookUpIds(const std::string& user, const std::string& group, uid_t* uid, gid_t* gid,
               std::string* reason) {
  std::vector<char> buf(16384);
  struct passwd pw, *pw_found = nullptr;
  int err = ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &pw_found);
  if (pw_found == nullptr) {
    if (reason)
      *reason = Compose(kReasonNoSuchUser, {user}) + (err != 0 ? ": " + SystemText(err) : "");
    return false;
  }
  *uid = pw.pw_uid;
  struct group gr, *gr_found = nullptr;
  err = ::getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &gr_found);
  if (gr_found == nullptr) {
    if (reason)
      *reason = Compose(kReasonNoSuchGroup, {group}) + (err != 0 ? ": " + SystemText(err) : "");
    return false;
  }
  *gid = gr.gr_gid;
  return true;
}

struct GiveTreeJob {
  uid_t uid;
  gid_t gid;
  const TreeModes* modes;
  const std::function<bool(const std::string&)>* is_private;
  std::string* reason;

  bool Fail(const std::string& what, int err = errno) const {
    if (reason) *reason = what + ": " + SystemText(err);
    return false;
  }
  bool Refuse(const std::string& what) const {
    if (reason) *reason = what;
    return false;
  }

  // `fd` is the directory `shown`, `relative` its path below the top
  // ("" for the top), opened without following a link.
  bool Directory(int fd, const std::string& shown, const std::string& relative) const {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(shown);
    if (!S_ISDIR(st.st_mode)) return Refuse(Compose(kReasonTreeNotDirectory, {shown}));
    if (::fchown(fd, uid, gid) != 0) return Fail(shown);
    if (::fchmod(fd, modes->dir) != 0) return Fail(shown);
    int list_fd = ::dup(fd);
    if (list_fd < 0) return Fail(shown);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(list_fd));
    if (!dir) {
      ::close(list_fd);
      return Fail(shown);
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
      std::string n = entry->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
      errno = 0;
    }
    if (errno != 0) return Fail(shown);
    dir.reset();
    for (const std::string& n : names) {
      const std::string child = shown + "/" + n;
      const std::string child_relative = relative.empty() ? n : relative + "/" + n;
      struct stat cst;
      if (::fstatat(fd, n.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return Fail(child);
      }
      if (S_ISLNK(cst.st_mode)) continue;  // a link is never followed
      if (!S_ISDIR(cst.st_mode) && !S_ISREG(cst.st_mode)) {
        return Refuse(Compose(kReasonTreeOddEntry, {child}));
      }
      // Opened without following a link and without blocking on anything
      // that is not a plain file; what was opened is what is judged.
      ScopedFd cfd(::openat(fd, n.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!cfd.valid()) {
        if (errno == ENOENT) continue;
        if (errno == ELOOP) continue;  // it became a link meanwhile
        return Fail(child);
      }
      struct stat ost;
      if (::fstat(cfd.get(), &ost) != 0) return Fail(child);
      if (S_ISDIR(ost.st_mode)) {
        if (!Directory(cfd.get(), child, child_relative)) return false;
        continue;
      }
      if (!S_ISREG(ost.st_mode)) {
        return Refuse(Compose(kReasonTreeOddEntry, {child}));
      }
      if (ost.st_nlink > 1) {
        return Refuse(Compose(kReasonTreeHardLink, {child}));
      }
      unsigned mode = (*is_private)(child_relative) ? modes->private_file : modes->file;
      if ((ost.st_mode & S_IXUSR) != 0) mode |= S_IXUSR;
      if (::fchown(cfd.get(), uid, gid) != 0) return Fail(child);
      if (::fchmod(cfd.get(), mode) != 0) return Fail(child);
    }
    return true;
  }
};

class PosixEnv final : public Env {
 public:
  bool GiveTree(const std::string& dir, const std::string& user, const std::string& group,
                const TreeModes& modes,
                const std::function<bool(const std::string&)>& is_private,
                std::string* reason) override {
    uid_t uid;
    gid_t gid;
    if (!LookUpIds(user, group, &uid, &gid, reason)) return false;
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      if (reason) *reason = path + ": " + SystemText(errno);
      return false;
    }
    const GiveTreeJob job{uid, gid, &modes, &is_private, reason};
    return job.Directory(fd.get(), path, "");
  }

  bool RemoveTree(const std::string& dir, std::string* reason) override {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string parent_path =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int parent = ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
      if (reason) *reason = parent_path + ": " + ::strerror(errno);
      return false;
    }
    bool ok = RemoveTreeAt(parent, name, path, reason);
    ::close(parent);
    return ok;
  }

  bool RemoveLeftoverTemp(const std::string& path) override {
    const size_t slash = path.rfind('/');
    const unsigned long pid =
        TempNameProcess(slash == std::string::npos ? path : path.substr(slash + 1));
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    // Its process still runs (or is another user's, which may not be asked).
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
  }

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

  void CheckEnterable(const std::string& dir) override {
    if (dir.empty()) ThrowIOError(dir, ENOENT);
    // Looking up "." inside `dir` asks what chdir asks: that every
    // component leads to a directory, and leave to search the last one.
    struct stat st;
    if (::stat(JoinPath(dir, ".").c_str(), &st) != 0) ThrowIOError(dir);
  }

  bool ListDir(const std::string& dir, std::vector<DirEntry>* entries,
               std::string* reason) override {
    entries->clear();
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return Fail(reason);
    while (true) {
      errno = 0;
      struct dirent* e = ::readdir(d.get());
      if (e == nullptr) {
        if (errno != 0) {
          entries->clear();
          return Fail(reason);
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

  FileKind KindOf(const std::string& path, std::string* reason) override {
    struct stat st;
    if (path.empty()) return FileKind::kMissing;
    if (::lstat(path.c_str(), &st) != 0) {
      // Only "no such entry" (or a file where a directory should be on the
      // way) says that nothing is there.
      if (errno == ENOENT || errno == ENOTDIR) return FileKind::kMissing;
      Fail(reason);
      return FileKind::kUnreadable;
    }
    if (S_ISREG(st.st_mode)) return FileKind::kFile;
    if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
    if (S_ISLNK(st.st_mode)) return FileKind::kSymlink;
    return FileKind::kOther;
  }

  bool CreateDirs(const std::string& path, std::string* reason) override {
    if (path.empty()) return Fail(reason, ENOENT);
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    int err = errno;
    if (err == ENOENT) {
      // A parent is missing: make it, then try again.
      std::string parent = path;
      while (!parent.empty() && parent.back() == '/') parent.pop_back();
      size_t slash = parent.find_last_of('/');
      if (slash != std::string::npos && slash > 0) {
        if (!CreateDirs(parent.substr(0, slash), reason)) return false;
        if (::mkdir(path.c_str(), 0777) == 0) return true;
        err = errno;
      }
    }
    if (DirExists(path)) return true;
    return Fail(reason, err == EEXIST ? ENOTDIR : err);
  }

  bool CopyDirAttributes(const std::string& from,
                         const std::string& to) override {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    (void)::chown(to.c_str(), st.st_uid, st.st_gid);  // where permitted
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
  }

  CopyResult CopyFile(const std::string& from, const std::string& to,
                      bool fail_if_exists, std::string* reason) override {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return CopyFailed(reason);
    // An existing file is kept without copying anything; otherwise what is
    // in the way is looked at only when there is something (see
    // CopyRegularFile), as most copies go to new directories.
    struct stat dst;
    if (fail_if_exists && ::lstat(to.c_str(), &dst) == 0) return CopyResult::kKept;
    if (S_ISREG(st.st_mode)) return CopyRegularFile(from, to, fail_if_exists, reason);
    if (S_ISLNK(st.st_mode)) {
      const bool dest_exists = ::lstat(to.c_str(), &dst) == 0;
      if (dest_exists && !fail_if_exists && !MayReplace(to, reason)) {
        return CopyResult::kFailed;
      }
      return CopySymlink(from, to, st, fail_if_exists, dest_exists, reason);
    }
    // Devices, pipes and sockets are not copied.
    if (reason) *reason = Compose(kReasonNotFileLinkOrDir);
    return CopyResult::kFailed;
  }

  bool RealPath(const std::string& path, std::string* resolved,
                std::string* reason) override {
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
          if (!real) return FailAt(next, reason);
          next = real.get();
        } else if (errno == ENOENT) {
          missing = true;
        } else {
          return FailAt(next, reason);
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
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowIOError(path);
      }
      if (n == 0) return data;
      data.append(buf, static_cast<size_t>(n));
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
    Replace(path, data, 07777);
  }

  void ReplacePrivateFile(const std::string& path, std::string_view data) override {
    Replace(path, data, 07700);
  }

  // ReplaceFile, the new file's mode bits kept only where `keep` has them.
  void Replace(const std::string& path, std::string_view data, mode_t keep) {
    struct stat old;
    const bool has_old = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    PendingFile file(path);
    if (!file.Open(0666 & keep)) ThrowIOError(path);
    WriteAll(file.fd(), path, data);
    if (has_old) {
      // Owner first: a change of owner clears the set-id bits.
      (void)::fchown(file.fd(), old.st_uid, old.st_gid);  // where permitted
      if (::fchmod(file.fd(), old.st_mode & keep) != 0) ThrowIOError(path);
    }
    // No fsync: the rename alone gives readers the old or the new file, and
    // forcing every commit to disk while a run copies gigabytes would wait
    // for all of that writeback each time.
    if (!file.Commit(/*no_replace=*/false)) ThrowIOError(path);
  }

  std::string ExecutableDir() override {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return "./";
    buf.resize(static_cast<size_t>(n));
    return buf.substr(0, buf.find_last_of('/') + 1);
  }

  void RandomBytes(void* buffer, size_t size) override {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
      // Without GRND_NONBLOCK the call waits until the pool is seeded, and
      // a request of up to 256 bytes is never cut short.
      ssize_t n = ::getrandom(out + done, size - done, 0);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == ENOSYS) {
        ReadUrandom(out + done, size - done);  // a kernel before 3.17
        return;
      } else {
        throw Error(Compose(kReasonNoRandom, {::strerror(errno)}));
      }
    }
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
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
};

}  // namespace

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv;
  return env;
}

}  // namespace dornis
