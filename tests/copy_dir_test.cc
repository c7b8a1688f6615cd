// CopyDir on real trees in a temporary directory.

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#undef CopyFile
#undef ReplaceFile
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "fileutil/copy_dir.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::EnvWrapper;
using test::GetFile;
using test::PutFile;
using test::TempDir;
using test::Tree;

// The id of a process that has ended, and a process that runs until the
// object goes (with the id of either, a copy's temporary file is one a
// killed copy left, or one a copy still running writes).
#ifndef _WIN32
unsigned long EndedProcessId() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status;
  ::waitpid(child, &status, 0);
  return static_cast<unsigned long>(child);
}

class RunningProcess {
 public:
  RunningProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~RunningProcess() {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  unsigned long id() const { return static_cast<unsigned long>(pid_); }

 private:
  pid_t pid_;
};
#else
unsigned long EndedProcessId() {
  wchar_t cmd[] = L"cmd.exe /c exit 0";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!::CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
    return 0;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

class RunningProcess {  // suspended: it runs, doing nothing
 public:
  RunningProcess() {
    wchar_t cmd[] = L"cmd.exe /c exit 0";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (!::CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi_)) {
      pi_ = {};
    }
  }
  ~RunningProcess() {
    if (pi_.hProcess == nullptr) return;
    ::TerminateProcess(pi_.hProcess, 1);
    ::WaitForSingleObject(pi_.hProcess, INFINITE);
    ::CloseHandle(pi_.hThread);
    ::CloseHandle(pi_.hProcess);
  }
  unsigned long id() const { return pi_.dwProcessId; }

 private:
  PROCESS_INFORMATION pi_;
};
#endif

class CopyDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = dir_ / "src/";
    dst_ = dir_ / "out/site/";
    PutFile(src_ + "index.php", "top");
    PutFile(src_ + ".hidden", "hidden");
    PutFile(src_ + "images/logo", "logo");
    PutFile(src_ + "inc/deep/conn.php", "conn");
    fs::create_directories(src_ + "empty");
    cwd_ = fs::current_path();
  }
  void TearDown() override { EXPECT_EQ(fs::current_path(), cwd_); }

  TempDir dir_;
  std::string src_, dst_;
  fs::path cwd_;
};

#ifndef _WIN32
TEST_F(CopyDirTest, CopiesTheWholeTreeWithModesAndOwners) {
  ::chmod((src_ + "index.php").c_str(), 0444);  // read-only is copied too
  ::chmod((src_ + "images").c_str(), 0555);
  ::chmod(src_.c_str(), 0750);
  ASSERT_EQ(::chown((src_ + "inc").c_str(), 4321, 4322), 0);  // as a server's own user
  ASSERT_TRUE(CopyDir(src_, dst_, true));
  EXPECT_EQ(Tree(dst_), Tree(src_));
  for (std::string rel : {"", "index.php", "images", "inc", "inc/deep"}) {
    struct stat from, to;
    ASSERT_EQ(::stat((src_ + rel).c_str(), &from), 0) << rel;
    ASSERT_EQ(::stat((dst_ + rel).c_str(), &to), 0) << rel;
    EXPECT_EQ(to.st_mode, from.st_mode) << rel;
    EXPECT_EQ(to.st_uid, from.st_uid) << rel;
    EXPECT_EQ(to.st_gid, from.st_gid) << rel;
  }
  struct stat inc;
  ASSERT_EQ(::stat((dst_ + "inc").c_str(), &inc), 0);
  EXPECT_EQ(inc.st_uid, 4321u);
}

#endif  // !_WIN32

TEST_F(CopyDirTest, SecondCopyKeepsTopLevelFilesAndReplacesNestedOnes) {
  ASSERT_TRUE(CopyDir(src_, dst_, true));
  PutFile(src_ + "index.php", "top v2");
  PutFile(src_ + "inc/deep/conn.php", "conn v2");
  PutFile(dst_ + "local.txt", "the site's own");
  ASSERT_TRUE(CopyDir(src_, dst_, true));
  EXPECT_EQ(GetFile(dst_ + "index.php"), "top");
  EXPECT_EQ(GetFile(dst_ + "inc/deep/conn.php"), "conn v2");
  EXPECT_EQ(GetFile(dst_ + "local.txt"), "the site's own");
}

// The temporary files a copy killed meanwhile left in the site (its
// process has ended) go with the next copy into those directories; one of
// a copy still running stays, and so does a name that is not one of them.
TEST_F(CopyDirTest, ARerunRemovesTheTemporaryFilesOfAKilledCopy) {
  ASSERT_TRUE(CopyDir(src_, dst_, true));
  const std::string ended = std::to_string(EndedProcessId());
  ASSERT_NE(ended, "0");
  RunningProcess process;
  const std::string running = std::to_string(process.id());
  ASSERT_NE(running, "0");
  struct Case {
    std::string rel;
    bool removed;
  } cases[] = {
      {"index.php.dornis-tmp-" + ended + "-0", true},
      {"new.txt.dornis-tmp-" + ended + "-3", true},  // its file never got its name
      {"inc/deep/conn.php.dornis-tmp-" + ended + "-12", true},
      {"images/logo.dornis-tmp-" + running + "-0", false},
      {"images/logo.dornis-tmp-" + ended, false},
      {"images/logo.dornis-tmp-x-0", false},
      {"images/dornis-tmp-" + ended + "-0", false},
  };
  for (const Case& c : cases) PutFile(dst_ + c.rel, "");
  std::string failure;
  ASSERT_TRUE(CopyDir(src_, dst_, true, Env::Default(), {}, &failure)) << failure;
  for (const Case& c : cases) {
    EXPECT_EQ(GetFile(dst_ + c.rel) == "<missing>", c.removed) << c.rel;
  }
  EXPECT_EQ(GetFile(dst_ + "inc/deep/conn.php"), "conn");
}

#ifdef _WIN32
DWORD AttributesOf(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) &
         (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

void SetAttributes(const std::string& path, DWORD attrs) {
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), attrs ? attrs : FILE_ATTRIBUTE_NORMAL))
      << path;
}

// Read-only, hidden and system files the copy made (under wine every name
// starting with a dot is hidden) are replaced by the next copy, which gives
// them the template's attributes as they are now.
TEST_F(CopyDirTest, ARerunReplacesReadOnlyAndHiddenFilesWithTheTemplatesAttributes) {
  struct Case {
    std::string rel;
    DWORD first, then;  // the template's attributes at the first copy, then
  } cases[] = {
      {"inc/.htaccess", 0, 0},
      {"inc/ro.php", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {"inc/hidden.php", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {"inc/both.php", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0},
      {"inc/deep/sys.php", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY,
       FILE_ATTRIBUTE_HIDDEN},
      {"inc/later-ro.php", 0, FILE_ATTRIBUTE_READONLY},
  };
  for (const Case& c : cases) {
    PutFile(src_ + c.rel, "v1");
    SetAttributes(src_ + c.rel, c.first | AttributesOf(src_ + c.rel));
  }
  ASSERT_TRUE(CopyDir(src_, dst_, true));
  for (const Case& c : cases) {
    EXPECT_EQ(AttributesOf(dst_ + c.rel), AttributesOf(src_ + c.rel)) << c.rel;
    SetAttributes(src_ + c.rel, 0);
    ASSERT_TRUE(fs::remove(src_ + c.rel)) << c.rel;
    PutFile(src_ + c.rel, "v2");
    SetAttributes(src_ + c.rel, c.then | AttributesOf(src_ + c.rel));
  }
  std::string failure;
  EXPECT_TRUE(CopyDir(src_, dst_, true, Env::Default(), {}, &failure)) << failure;
  for (const Case& c : cases) {
    EXPECT_EQ(GetFile(dst_ + c.rel), "v2") << c.rel;
    EXPECT_EQ(AttributesOf(dst_ + c.rel), AttributesOf(src_ + c.rel)) << c.rel;
  }
  // Nothing but the files is left in the directories.
  std::vector<DirEntry> entries;
  ASSERT_TRUE(Env::Default()->ListDir(dst_ + "inc", &entries));
  EXPECT_EQ(entries.size(), 6u);  // the five files and deep
  for (const Case& c : cases) {  // so that the temporary directory can go
    SetAttributes(src_ + c.rel, 0);
    SetAttributes(dst_ + c.rel, 0);
  }
}
#endif  // _WIN32

TEST_F(CopyDirTest, EmptySourceCreatesTheDestination) {
  fs::create_directories(dir_ / "void");
  EXPECT_TRUE(CopyDir(dir_ / "void/", dir_ / "a//b/", true));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b"));
}

TEST_F(CopyDirTest, SourceThatCannotBeEnteredRaises) {
  PutFile(dir_ / "plain", "x");
  struct Case {
    std::string source;
    std::string text;
  } cases[] = {
      {dir_ / "missing/", "File not found: " + (dir_ / "missing/")},
      {dir_ / "plain/", "Invalid filename: " + (dir_ / "plain/")},
  };
  for (const Case& c : cases) {
    try {
      CopyDir(c.source, dst_, true);
      ADD_FAILURE() << "no error for " << c.source;
    } catch (const IOError& e) {
      EXPECT_STREQ(e.what(), c.text.c_str());
    }
    EXPECT_EQ(fs::current_path(), cwd_);
  }
  EXPECT_FALSE(fs::exists(dst_));
}

// Root may list any directory, so the failure is injected at the listing.
class UnlistableEnv : public EnvWrapper {
 public:
  explicit UnlistableEnv(std::string dir) : dir_(std::move(dir)) {}
  bool ListDir(const std::string& d, std::vector<DirEntry>* e,
               std::string* reason) override {
    if (d == dir_) {
      e->clear();
      if (reason) *reason = "Input/output error";
      return false;
    }
    return EnvWrapper::ListDir(d, e, reason);
  }

 private:
  std::string dir_;
};

TEST_F(CopyDirTest, UnlistableSourceGivesFalseAndNestedOneIsReported) {
  UnlistableEnv top(src_);
  std::string failure;
  EXPECT_FALSE(CopyDir(src_, dst_, true, &top, {}, &failure));
  EXPECT_EQ(failure, src_ + ": Input/output error");
  EXPECT_FALSE(fs::exists(dst_));

  // The rest of the tree is copied all the same.
  const std::string inc = WithTrailingSeparator(src_ + "inc");
  UnlistableEnv nested(inc);
  EXPECT_FALSE(CopyDir(src_, dst_, true, &nested, {}, &failure));
  EXPECT_EQ(failure, inc + ": Input/output error");
  EXPECT_EQ(GetFile(dst_ + "index.php"), "top");
  EXPECT_EQ(GetFile(dst_ + "images/logo"), "logo");
  EXPECT_TRUE(fs::is_directory(dst_ + "inc"));
  EXPECT_FALSE(fs::exists(dst_ + "inc/deep"));
}

#ifndef _WIN32
TEST_F(CopyDirTest, LinksAreCopiedAsLinksSoALoopEnds) {
  ASSERT_EQ(::symlink("..", (src_ + "inc/up").c_str()), 0);
  ASSERT_EQ(::symlink("index.php", (src_ + "alias.php").c_str()), 0);
  ASSERT_TRUE(CopyDir(src_, dst_, true));
  EXPECT_EQ(Tree(dst_), Tree(src_));
  EXPECT_TRUE(fs::is_symlink(dst_ + "inc/up"));
}

#endif  // !_WIN32

TEST_F(CopyDirTest, DestinationInsideTheSourceIsRefused) {
  std::vector<std::string> inside = {src_, src_ + "site/", src_ + "/images//new/"};
#ifndef _WIN32
  ASSERT_EQ(::symlink(src_.c_str(), (dir_ / "alias").c_str()), 0);
  inside.push_back(dir_ / "alias/x/");
#else
  // Windows names compare without regard to case.
  inside.push_back(dir_ / "SRC/x/");
  inside.push_back(dir_ / "Src/Images/new/");
#endif
  for (const std::string& dest : inside) {
    EXPECT_FALSE(CopyDir(src_, dest, true)) << dest;
  }
  EXPECT_FALSE(fs::exists(src_ + "site"));
  EXPECT_FALSE(fs::exists(src_ + "images/new"));
  EXPECT_FALSE(fs::exists(src_ + "x"));
  // A sibling whose name starts like the source is not inside it.
  EXPECT_TRUE(CopyDir(src_, dir_ / "src2/", true));
}

#ifndef _WIN32

// Files the copy cannot read, and a directory it cannot list, as an
// unprivileged user: the copy fails naming the first, counts the others and
// copies everything else.
TEST_F(CopyDirTest, UnreadableEntriesFailTheCopyWithTheirReason) {
  ::chmod((src_ + "images/logo").c_str(), 0600);
  ::chmod((src_ + "inc/deep").c_str(), 0311);  // entered, not listed
  ::chmod(dir_.path().c_str(), 0755);
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(::chown((dir_ / "out").c_str(), test::kNobody, test::kNobody), 0);

  test::ChildResult r = test::RunAsNobody([&](std::string* failure) {
    return CopyDir(src_, dst_, true, Env::Default(), {}, failure) ? 0 : 1;
  });
  EXPECT_EQ(r.status, 1);
  // Workers and the walk race for the first place.
  const std::string logo = src_ + "images/logo -> " + dst_ + "images/logo: Permission denied";
  const std::string deep = src_ + "inc/deep/: Permission denied";
  EXPECT_TRUE(r.output == logo + " (and 1 more)" || r.output == deep + " (and 1 more)")
      << r.output;
  EXPECT_EQ(GetFile(dst_ + "index.php"), "top");
  EXPECT_EQ(GetFile(dst_ + ".hidden"), "hidden");
  EXPECT_FALSE(fs::exists(dst_ + "images/logo"));
}

TEST_F(CopyDirTest, FullDiskFailsTheCopyWithTheSystemsReason) {
  test::TmpfsMount disk(dir_ / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  PutFile(src_ + "inc/big", std::string(256 * 1024, 'b'));
  std::string failure;
  EXPECT_FALSE(CopyDir(src_, dir_ / "disk/site/", true, Env::Default(), {}, &failure));
  EXPECT_EQ(failure, src_ + "inc/big -> " + (dir_ / "disk/site/inc/big") +
                         ": No space left on device");
  EXPECT_FALSE(fs::exists(dir_ / "disk/site/inc/big"));
  EXPECT_EQ(GetFile(dir_ / "disk/site/index.php"), "top");
}

// A link where the copy expects a directory is not followed: nothing is
// written where it points.
TEST_F(CopyDirTest, LinkInTheDestinationIsNotWrittenThrough) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(dst_);
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (dst_ + "inc").c_str()), 0);
  std::string failure;
  EXPECT_FALSE(CopyDir(src_, dst_, true, Env::Default(), {}, &failure));
  EXPECT_EQ(failure, dst_ + "inc: a link is in the way of a directory");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_EQ(GetFile(dst_ + "images/logo"), "logo");
}

// Every entry of `root` with its mode, files by their size and a hash of
// their content: for comparing a copy of large files with its source.
std::map<std::string, std::string> TreeDigest(const std::string& root) {
  std::map<std::string, std::string> tree = Tree(root);
  for (auto& [rel, content] : tree) {
    struct stat st;
    ::lstat((root + "/" + rel).c_str(), &st);
    if (S_ISREG(st.st_mode)) {
      content = std::to_string(content.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>()(content));
    }
    content += ", mode " + std::to_string(st.st_mode);
  }
  return tree;
}

// A run killed (kill -9) in the middle of a large file: no partial file is
// left under a final name, nothing under another, and the next copy of the
// same tree completes the site exactly.
TEST_F(CopyDirTest, CopyKilledMidFileLeavesNoPartialFileAndARerunCompletesIt) {
  ::chmod((src_ + "images").c_str(), 0750);
  {
    // Large enough that the copy is still writing it when it is killed.
    std::ofstream big(src_ + "big.bin", std::ios::binary);
    std::string block(1 << 20, 'z');
    for (int i = 0; i < 128; ++i) big << block;
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CopyDir(src_, dst_, true);
    ::_exit(0);
  }
  // Wait until the child holds a file below the destination with data in
  // it, then kill it.
  bool caught = false;
  while (!caught) {
    int status;
    if (::waitpid(child, &status, WNOHANG) == child) break;  // finished first
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
      std::string target = fs::read_symlink(fd.path(), ec).string();
      if (ec || !target.starts_with(dst_)) continue;
      struct stat st;  // of the open file itself, named or not
      if (::stat(fd.path().c_str(), &st) == 0 && st.st_size > 0) {
        caught = ::kill(child, SIGKILL) == 0;
        ::waitpid(child, &status, 0);
        break;
      }
    }
  }
  if (!caught) GTEST_SKIP() << "the copy finished before it could be killed";

  // Whatever has a name is whole; nothing else was left behind.
  std::map<std::string, std::string> source = TreeDigest(src_);
  for (const auto& [rel, digest] : TreeDigest(dst_)) {
    ASSERT_TRUE(source.count(rel)) << rel << " is not in the source";
    if (!digest.starts_with("<dir>")) {
      EXPECT_EQ(digest.substr(0, digest.find(", mode")),
                source[rel].substr(0, source[rel].find(", mode")))
          << rel;
    }
  }
  EXPECT_FALSE(fs::exists(dst_ + "big.bin"));

  ASSERT_TRUE(CopyDir(src_, dst_, true));
  EXPECT_EQ(TreeDigest(dst_), source);
}

// Where no thread can be started (a process limit), the copy goes on, on
// the caller's thread.
TEST_F(CopyDirTest, CopiesWhenNoThreadCanBeStarted) {
  ::chmod(dir_.path().c_str(), 0755);
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(::chown((dir_ / "out").c_str(), test::kNobody, test::kNobody), 0);
  test::ChildResult r = test::RunAsNobody([&](std::string* out) {
    struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
    // The limit holds: no thread starts.
    std::thread probe;
    try {
      probe = std::thread([] {});
      probe.join();
      *out = "a thread started";
      return 3;
    } catch (const std::system_error&) {
    }
    return CopyDir(src_, dst_, true, Env::Default(), {}, out) ? 0 : 1;
  });
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Tree(dst_), Tree(src_));
}

#endif  // !_WIN32

}  // namespace
}  // namespace dornis
