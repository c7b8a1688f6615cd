// The shared journal file on POSIX systems.

#include "platform/shared_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/posix/posix_error.h"

namespace dornis {

namespace {

FileVersion VersionOf(const struct stat& st) {
  FileVersion v;
  v.exists = true;
  v.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  v.size = static_cast<uint64_t>(st.st_size);
  v.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return v;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false when close reports a late write error.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Writes all of `data`; the errno of the failure otherwise.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

class PosixSharedFile final : public SharedFile {
 public:
  std::string Resolve(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return buf;
    return path;
  }

  std::string ReadFrom(const std::string& path, uint64_t offset,
                       FileVersion* version) override {
    *version = FileVersion();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return "";
      posix::ThrowIOError(path);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) posix::ThrowIOError(path);
    if (!S_ISREG(st.st_mode)) posix::ThrowIOError(path, EACCES);
    std::string data;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > offset) data.reserve(size - offset);
    char buf[1 << 16];
    uint64_t at = offset;
    while (true) {
      ssize_t n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        posix::ThrowIOError(path);
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
    // The version of what was read: stat again, the file may have grown.
    if (::fstat(fd.get(), &st) != 0) posix::ThrowIOError(path);
    *version = VersionOf(st);
    version->size = at;
    return data;
  }

  FileVersion Append(const std::string& path, std::string_view data) override {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0) posix::ThrowIOError(path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) posix::ThrowIOError(path);
    if (!S_ISREG(st.st_mode)) posix::ThrowIOError(path, EACCES);
    int err = WriteAll(fd.get(), data);
    if (err == 0 && ::fstat(fd.get(), &st) == 0) return VersionOf(st);
    if (err == 0) err = errno;
    // Nothing of a failed commit stays.
    if (::ftruncate(fd.get(), st.st_size) != 0) {
      // Cannot happen on a file we could write to; the caller reports err.
    }
    posix::ThrowIOError(path, err);
  }

  FileVersion Replace(const std::string& path, std::string_view data) override {
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".dornis-tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++);
    struct stat old;
    bool had_old = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) posix::ThrowIOError(path);
    int err = WriteAll(fd.get(), data);
    if (err == 0 && had_old) {
      if (::fchmod(fd.get(), old.st_mode & 07777) != 0) err = errno;
      // Another owner only where the process may give it (root).
      if (err == 0 && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
          ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
        err = errno;
      }
    }
    struct stat st;
    if (err == 0 && ::fstat(fd.get(), &st) != 0) err = errno;
    // No fsync: the rename gives readers the old or the new file, and a
    // commit must not wait for the writeback of every site copied before it.
    if (!fd.Close() && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
      ::unlink(tmp.c_str());
      posix::ThrowIOError(path, err);
    }
    return VersionOf(st);
  }

  void Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) posix::ThrowIOError(path);
  }

  std::vector<std::string> List(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) posix::ThrowIOError(dir);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    return names;
  }
};

}  // namespace

SharedFile* SharedFile::Default() {
  static PosixSharedFile* file = new PosixSharedFile;
  return file;
}

}  // namespace dornis
