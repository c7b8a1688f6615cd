// Small helpers shared by the tests: a temporary directory, file fixtures,
// a recording run host and an Env that forwards to the real one so that a
// test can make one call fail.
#ifndef DORNIS_TESTS_TEST_UTIL_H_
#define DORNIS_TESTS_TEST_UTIL_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#ifdef _WIN32
#include <cstdio>
#include <random>
#endif

#include "platform/env.h"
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

// Records what a run shows and how often it lets the window breathe.
class RecordingHost : public IRunHost {
 public:
  void ProcessMessages() override { ++process_calls; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void LogDetail(const std::string& entry) override { details.push_back(entry); }

  int process_calls = 0;
  std::vector<std::string> messages;
  std::vector<std::string> details;  // the detail log
};

// Forwards every call to another Env; override one to inject a fault.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target = Env::Default()) : target_(target) {}
  std::string GetCurrentDir() override { return target_->GetCurrentDir(); }
  void SetCurrentDir(const std::string& d) override { target_->SetCurrentDir(d); }
  bool ListDir(const std::string& d, std::vector<DirEntry>* e) override {
    return target_->ListDir(d, e);
  }
  bool DirExists(const std::string& p) override { return target_->DirExists(p); }
  bool FileExists(const std::string& p) override { return target_->FileExists(p); }
  bool CreateDirs(const std::string& p) override { return target_->CreateDirs(p); }
  bool CopyDirAttributes(const std::string& f, const std::string& t) override {
    return target_->CopyDirAttributes(f, t);
  }
  bool CopyFile(const std::string& f, const std::string& t, bool x) override {
    return target_->CopyFile(f, t, x);
  }
  bool RealPath(const std::string& p, std::string* r) override {
    return target_->RealPath(p, r);
  }
  std::string FileStamp(const std::string& p) override { return target_->FileStamp(p); }
  std::string ReadFile(const std::string& p) override { return target_->ReadFile(p); }
  void WriteFile(const std::string& p, std::string_view d) override {
    target_->WriteFile(p, d);
  }
  void ReplaceFile(const std::string& p, std::string_view d) override {
    target_->ReplaceFile(p, d);
  }
  std::string ExecutableDir() override { return target_->ExecutableDir(); }

 private:
  Env* target_;
};

}  // namespace dornis::test

#endif  // DORNIS_TESTS_TEST_UTIL_H_
