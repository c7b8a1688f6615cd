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

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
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

// Records the current directory wherever the copy works (the walk and the
// copy threads): the process has only one, and a copy must leave it alone.
class CwdWatchingEnv : public EnvWrapper {
 public:
  explicit CwdWatchingEnv(std::string cwd) : cwd_(std::move(cwd)) {}
  bool ListDir(const std::string& d, std::vector<DirEntry>* e,
               std::string* reason) override {
    Check("listing " + d);
    return EnvWrapper::ListDir(d, e, reason);
  }
  CopyResult CopyFile(const std::string& f, const std::string& t, bool x,
                      std::string* r) override {
    Check("copying " + f);
    return EnvWrapper::CopyFile(f, t, x, r);
  }
  std::string seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void Check(const std::string& what) {
    std::string now = EnvWrapper::GetCurrentDir();
    std::lock_guard<std::mutex> lock(mu_);
    if (now != cwd_) seen_ += what + " in " + now + "\n";
  }
  std::string cwd_;
  std::mutex mu_;
  std::string seen_;
};

TEST_F(CopyDirTest, CurrentDirectoryIsLeftAloneWhileTheCopyWorks) {
  for (int i = 0; i < 64; ++i) PutFile(src_ + "many/" + std::to_string(i), "x");
  CwdWatchingEnv env(Env::Default()->GetCurrentDir());
  ASSERT_TRUE(CopyDir(src_, dst_, true, &env));
  EXPECT_EQ(env.seen(), "");
  EXPECT_EQ(Tree(dst_), Tree(src_));
}

// Relative paths are taken from the current directory, for the walk and
// the copy threads alike: nothing lands elsewhere (inside the source, say).
TEST_F(CopyDirTest, RelativePathsAreTakenFromTheCurrentDirectory) {
  struct Case {
    std::string source, dest;
  } cases[] = {
      {"src/", "out/rel1/"},
      {"src", dir_ / "out/rel2/"},
      {src_, "out/rel3"},
      {"./src/../src/", "out/./rel4/"},
  };
  const std::string saved = Env::Default()->GetCurrentDir();
  Env::Default()->SetCurrentDir(dir_.path());
  const std::string inside = Env::Default()->GetCurrentDir();
  for (const Case& c : cases) {
    std::string failure;
    EXPECT_TRUE(CopyDir(c.source, c.dest, true, Env::Default(), {}, &failure))
        << c.source << " -> " << c.dest << ": " << failure;
    EXPECT_EQ(Env::Default()->GetCurrentDir(), inside) << c.source;
  }
  Env::Default()->SetCurrentDir(saved);
  for (const char* rel : {"rel1", "rel2", "rel3", "rel4"}) {
    EXPECT_EQ(Tree(dir_ / (std::string("out/") + rel)), Tree(src_)) << rel;
  }
  EXPECT_EQ(Tree(src_).count("out"), 0u);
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
  EXPECT_TRUE(r.output == Compose(kReasonMoreFailures, {logo, "1"}) ||
              r.output == Compose(kReasonMoreFailures, {deep, "1"}))
      << r.output;
  EXPECT_EQ(GetFile(dst_ + "index.php"), "top");
  EXPECT_EQ(GetFile(dst_ + ".hidden"), "hidden");
  EXPECT_FALSE(fs::exists(dst_ + "images/logo"));
}

// As an unprivileged user whose current directory it may not enter (a
// checkout under /root, say): a copy works, and a source, or a directory of
// it, that the user may not enter ends the copy with the system's reason;
// the current directory stays what it was.
TEST_F(CopyDirTest, UnprivilegedCopyNeedsNoCurrentDirectoryAndRaisesOnALockedSource) {
  ::chmod(dir_.path().c_str(), 0755);
  PutFile(dir_ / "locked/index.php", "x");
  ::chmod((dir_ / "locked").c_str(), 0700);
  PutFile(dir_ / "open/inc/a.php", "a");
  PutFile(dir_ / "shut/inc/b.php", "b");
  ::chmod((dir_ / "shut/inc").c_str(), 0744);  // listed, not entered
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(::chown((dir_ / "out").c_str(), test::kNobody, test::kNobody), 0);
  struct Case {
    std::string source;
    std::string error;  // empty: the copy succeeds
  } cases[] = {
      {dir_ / "open/", ""},
      {dir_ / "locked/", "File access denied: " + (dir_ / "locked/")},
      {dir_ / "locked/inner/", "File access denied: " + (dir_ / "locked/inner/")},
      {dir_ / "shut/", "File access denied: " + (dir_ / "shut/inc/")},
  };
  const std::string saved = Env::Default()->GetCurrentDir();
  Env::Default()->SetCurrentDir(dir_ / "locked");
  for (const Case& c : cases) {
    const std::string dest = dir_ / ("out/" + fs::path(c.source).parent_path().filename().string());
    test::ChildResult r = test::RunAsNobody([&](std::string* out) {
      const std::string before = Env::Default()->GetCurrentDir();
      try {
        if (!CopyDir(c.source, dest, true, Env::Default(), {}, out)) return 1;
      } catch (const IOError& e) {
        *out = e.what();
      }
      return Env::Default()->GetCurrentDir() == before ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << c.source << ": " << r.output;
    EXPECT_EQ(r.output, c.error) << c.source;
  }
  Env::Default()->SetCurrentDir(saved);
  EXPECT_EQ(Tree(dir_ / "out/open"), Tree(dir_ / "open"));
}

TEST_F(CopyDirTest, FullDiskFailsTheCopyWithTheSystemsReason) {
  test::TmpfsMount disk(dir_ / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  PutFile(src_ + "inc/big", std::string(256 * 1024, 'b'));
  std::string failure;
  EXPECT_FALSE(CopyDir(src_, dir_ / "disk/site/", true, Env::Default(), {}, &failure));
  // Files are copied side by side, so a small one copied while the big one
  // fills the disk may fail too, and either can be the first failure.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(failure, m,
                               std::regex("(.*) -> (.*): No space left on device"
                                          "(?: \\(另有 [0-9]+ 处失败\\))?")))
      << failure;
  EXPECT_EQ(m[2].str(), dir_ / ("disk/site/" + m[1].str().substr(src_.size())));
  EXPECT_FALSE(fs::exists(dir_ / "disk/site/inc/big"));
  // What was written is whole: no file is cut short under its name.
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "disk/site")) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), dir_ / "disk/site").generic_string();
    EXPECT_EQ(GetFile(e.path().string()), GetFile(src_ + rel)) << rel;
  }
}

// A link where the copy expects a directory is not followed: nothing is
// written where it points.
TEST_F(CopyDirTest, LinkInTheDestinationIsNotWrittenThrough) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(dst_);
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (dst_ + "inc").c_str()), 0);
  std::string failure;
  EXPECT_FALSE(CopyDir(src_, dst_, true, Env::Default(), {}, &failure));
  EXPECT_EQ(failure, dst_ + "inc: " + Compose(kReasonLinkInWay));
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

// Set in the child of the test below: where it says that it is in the
// middle of a file.
int mid_file_fd = -1;

// A copy thread that would write past the file-size limit: it says so to the
// parent and waits, its file written in part, to be killed.
void SayMidFileAndWait(int) {
  (void)!::write(mid_file_fd, "m", 1);
  while (true) ::pause();
}

// A run killed (kill -9) in the middle of a large file: no partial file is
// left under a final name, nothing under another, and the next copy of the
// same tree completes the site exactly.
TEST_F(CopyDirTest, CopyKilledMidFileLeavesNoPartialFileAndARerunCompletesIt) {
  ::chmod((src_ + "images").c_str(), 0750);
  constexpr rlim_t kWritten = 1 << 20;  // where the copy of big.bin stops
  PutFile(src_ + "big.bin", std::string(4 * kWritten, 'z'));
  int event[2];
  ASSERT_EQ(::pipe(event), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(event[0]);
    mid_file_fd = event[1];
    struct sigaction sa = {};
    sa.sa_handler = SayMidFileAndWait;
    struct rlimit limit = {kWritten, RLIM_INFINITY};
    if (::sigaction(SIGXFSZ, &sa, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(1);
    }
    CopyDir(src_, dst_, true);
    ::_exit(0);
  }
  ::close(event[1]);
  // The child's word that it is in the middle of big.bin, then the kill.
  char word = 0;
  ssize_t n;
  do {
    n = ::read(event[0], &word, 1);
  } while (n < 0 && errno == EINTR);
  ::close(event[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(n, 1) << "the copy ended before it was in the middle of big.bin, status "
                  << status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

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
    // Without progress, and with it (the caller walks the tree itself).
    if (!CopyDir(src_, dst_, true, Env::Default(), {}, out)) return 1;
    int calls = 0;
    return CopyDir(src_, dir_ / "out/again/", true, Env::Default(), [&] { ++calls; }, out)
               ? 0 : 4;
  });
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Tree(dst_), Tree(src_));
  EXPECT_EQ(Tree(dir_ / "out/again/"), Tree(src_));
}

#endif  // !_WIN32

// A call of the walk that blocks until the caller has reported progress
// three times (a directory read from a cold disk, a directory made while the
// journal is busy). Gives up after ten seconds and counts it, so that a copy
// that holds the caller up fails instead of hanging.
class SlowWalkEnv : public EnvWrapper {
 public:
  enum Call { kListDir, kCreateDirs, kKindOf };
  SlowWalkEnv(Call call, std::string path) : call_(call), path_(std::move(path)) {}
  bool ListDir(const std::string& d, std::vector<DirEntry>* e,
               std::string* reason) override {
    Block(kListDir, d);
    return EnvWrapper::ListDir(d, e, reason);
  }
  bool CreateDirs(const std::string& p, std::string* reason) override {
    Block(kCreateDirs, p);
    return EnvWrapper::CreateDirs(p, reason);
  }
  FileKind KindOf(const std::string& p, std::string* reason) override {
    Block(kKindOf, p);
    return EnvWrapper::KindOf(p, reason);
  }
  void Progress() {
    std::lock_guard<std::mutex> lock(mu_);
    ++progress_calls;
    cv_.notify_all();
  }
  int progress_calls = 0;
  int blocked = 0;
  int timed_out = 0;

 private:
  void Block(Call call, const std::string& path) {
    std::string slashed = path;  // Windows' separators as '/'
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (call != call_ || slashed.find(path_) == std::string::npos) return;
    std::unique_lock<std::mutex> lock(mu_);
    ++blocked;
    const int wanted = progress_calls + 3;
    if (!cv_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return progress_calls >= wanted; })) {
      ++timed_out;
    }
  }
  Call call_;
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
};

TEST_F(CopyDirTest, ABlockedStepOfTheWalkDoesNotHoldUpTheProgress) {
  const struct Case {
    const char* name;
    SlowWalkEnv::Call call;
    std::string path;
  } cases[] = {
      {"a directory listed", SlowWalkEnv::kListDir, "src/inc/deep"},
      {"a directory made", SlowWalkEnv::kCreateDirs, "out/site/inc/deep"},
      {"a directory looked at", SlowWalkEnv::kKindOf, "out/site/images"},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    SlowWalkEnv env(c.call, c.path);
    bool on_caller = true;
    std::string failure;
    EXPECT_TRUE(CopyDir(src_, dst_, true, &env,
                        [&] {
                          on_caller = on_caller && std::this_thread::get_id() == caller;
                          env.Progress();
                        },
                        &failure))
        << failure;
    EXPECT_EQ(env.blocked, 1);
    EXPECT_EQ(env.timed_out, 0) << "no progress while the walk was blocked";
    EXPECT_TRUE(on_caller) << "progress reported on another thread";
    EXPECT_EQ(Tree(dst_), Tree(src_));
  }
}

}  // namespace
}  // namespace dornis
