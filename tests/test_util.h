// Small helpers shared by the tests: a temporary directory, file fixtures,
// a recording run host and an Env that forwards to the real one so that a
// test can make one call fail.
#ifndef DORNIS_TESTS_TEST_UTIL_H_
#define DORNIS_TESTS_TEST_UTIL_H_

#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#ifdef _WIN32
#include <cstdio>
#include <random>
#endif

#include "platform/env.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"
#include "platform/path.h"
#include "provisioning/batch.h"

namespace dornis::test {

#ifndef _WIN32

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/dornis-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `data` to `path`, creating its parent directories.
inline void PutFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// The whole file, or "<missing>" when it cannot be opened.
inline std::string GetFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#else  // Windows

// A fresh directory in the user's temporary directory, removed with
// everything in it at the end. Its path is ASCII, so the standard library
// may name it too.
class TempDir {
 public:
  TempDir() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    std::filesystem::path dir;
    do {
      char name[32];
      std::snprintf(name, sizeof name, "dornis-test-%08x", random());
      dir = base / name;
    } while (!std::filesystem::create_directory(dir));  // taken: another name
    path_ = dir.string();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // path() + "\\" + rel, each '/' of rel written as '\\'.
  std::string operator/(std::string rel) const {
    for (char& c : rel) c = c == '/' ? kPathSeparator : c;
    return path_ + kPathSeparator + rel;
  }

 private:
  std::string path_;
};

// Paths hold text of the ANSI code page, which the standard library's
// narrow paths do not take; the fixtures go through the platform layer.

// Writes `data` to `path`, creating its parent directories.
inline void PutFile(const std::string& path, const std::string& data) {
  size_t sep = FindLastSeparator(path);
  if (sep != std::string::npos) Env::Default()->CreateDirs(path.substr(0, sep));
  Env::Default()->WriteFile(path, data);
}

// The whole file, or "<missing>" when it cannot be read.
inline std::string GetFile(const std::string& path) {
  try {
    return Env::Default()->ReadFile(path);
  } catch (const IOError&) {
    return "<missing>";
  }
}

#endif

// Every entry below `root` as "relative path" -> content ("<dir>" for a
// directory, "-> target" for a link).
inline std::map<std::string, std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: fs::relative would resolve the links it lists.
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else {
      tree[rel] = GetFile(it->path().string());
    }
  }
  return tree;
}

// Records what a run shows and how often it lets the window breathe.
class RecordingHost : public IRunHost {
 public:
  void ProcessMessages() override { ++process_calls; }
  // Counted apart: how often a copy reports progress depends on its speed.
  void KeepAlive() override { ++keep_alive_calls; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void LogDetail(const std::string& entry) override { details.push_back(entry); }
  void DomainFailedLater() override { ++failed_later; }

  int process_calls = 0;
  int failed_later = 0;  // domains counted as done that failed at the run's end
  int keep_alive_calls = 0;
  std::vector<std::string> messages;
  std::vector<std::string> details;  // the detail log
};

// Forwards every call to another Env; override one to inject a fault.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target = Env::Default()) : target_(target) {}
  std::string GetCurrentDir() override { return target_->GetCurrentDir(); }
  void SetCurrentDir(const std::string& d) override { target_->SetCurrentDir(d); }
  void CheckEnterable(const std::string& d) override { target_->CheckEnterable(d); }
  bool ListDir(const std::string& d, std::vector<DirEntry>* e,
               std::string* r = nullptr) override {
    return target_->ListDir(d, e, r);
  }
  bool RemoveLeftoverTemp(const std::string& p) override {
    return target_->RemoveLeftoverTemp(p);
  }
  bool DirExists(const std::string& p) override { return target_->DirExists(p); }
  bool FileExists(const std::string& p) override { return target_->FileExists(p); }
  FileKind KindOf(const std::string& p, std::string* r = nullptr) override {
    return target_->KindOf(p, r);
  }
  bool CreateDirs(const std::string& p, std::string* r = nullptr) override {
    return target_->CreateDirs(p, r);
  }
  bool CopyDirAttributes(const std::string& f, const std::string& t) override {
    return target_->CopyDirAttributes(f, t);
  }
  CopyResult CopyFile(const std::string& f, const std::string& t, bool x,
                      std::string* r = nullptr) override {
    return target_->CopyFile(f, t, x, r);
  }
  bool RealPath(const std::string& p, std::string* r, std::string* why = nullptr) override {
    return target_->RealPath(p, r, why);
  }
  std::string FileStamp(const std::string& p) override { return target_->FileStamp(p); }
  std::string ReadFile(const std::string& p) override { return target_->ReadFile(p); }
  void WriteFile(const std::string& p, std::string_view d) override {
    target_->WriteFile(p, d);
  }
  void ReplaceFile(const std::string& p, std::string_view d) override {
    target_->ReplaceFile(p, d);
  }
  void ReplacePrivateFile(const std::string& p, std::string_view d) override {
    target_->ReplacePrivateFile(p, d);
  }
  std::string ExecutableDir() override { return target_->ExecutableDir(); }
  void RandomBytes(void* b, size_t n) override { target_->RandomBytes(b, n); }

 private:
  Env* target_;
};

#ifndef _WIN32

// The unprivileged user the permission cases run as.
inline constexpr uid_t kNobody = 65534;

// What a child process reported: its exit status (-1 when it did not exit)
// and the text it put into *output.
struct ChildResult {
  int status = -1;
  std::string output;
};

// Runs `body` in a child process as the user nobody, so that file modes are
// enforced even when the tests run as root (as they do in CI); when the
// tests already run unprivileged, as that user. `body` returns the child's
// exit status. Whatever the child needs to reach must be open to nobody.
inline ChildResult RunAsNobody(const std::function<int(std::string*)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(125);
    }
    std::string output;
    int status = body(&output);
    (void)!::write(fds[1], output.data(), output.size());
    ::_exit(status);
  }
  ::close(fds[1]);
  ChildResult result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int raw = 0;
  if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) {
    result.status = WEXITSTATUS(raw);
  }
  return result;
}

// A small tmpfs mounted at `dir` (made if missing) for as long as the
// object lives: a disk that fills up. Mounting needs root; a test checks
// mounted() and skips with error() otherwise. Declare it after the TempDir
// holding `dir`, so that it is unmounted before the directory is removed.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, const std::string& size) : dir_(dir) {
    ::mkdir(dir.c_str(), 0755);
    std::string options = "size=" + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::string("cannot mount a tmpfs: ") + ::strerror(errno);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

#endif  // !_WIN32

}  // namespace dornis::test

#endif  // DORNIS_TESTS_TEST_UTIL_H_
