// The Windows platform layer on its own terms: attributes and times of a
// copy, names in code page 936, path resolution without regard to case,
// the standard streams and COM automation (against Scripting.Dictionary,
// which every Windows, and wine, brings).

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#undef CopyFile
#undef ReplaceFile

#include <gtest/gtest.h>

#include "platform/automation.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/idna.h"
#include "platform/path.h"
#include "platform/shared_file.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::TempDir;

Env* env() { return Env::Default(); }
const std::string kJou = "\x81\x5C";  // 乗 in 936: its second byte is '\'

// A listing that fails marks the test as failed but does not stop it; the count is then of
// whatever the vector holds. The "." and ".." entries are not part of a listing, as the exact
// counts in the tests below rely on.
size_t CountEntries(const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_TRUE(env()->ListDir(dir, &entries));
  return entries.size();
}

// The attributes a copy carries over that the tests look at.
constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The system's attrib command, as an operator would use it.
void Attrib(const std::string& flags, const std::string& path) {
  // The quotes keep a path with spaces in one argument. A failed ASSERT returns only from this
  // helper, so the calling test goes on with the attributes unset.
  ASSERT_EQ(std::system(("attrib " + flags + " \"" + path + "\" >NUL").c_str()), 0);
}

// One directory serves the whole test, so each step builds on the files and attributes the steps
// before it left: dst starts as a read-only copy of src and is later replaced by a copy of new.
TEST(Win32EnvTest, CopyFileKeepsTimeAndAttributesAndReplacesReadOnlyAndHiddenFiles) {
  TempDir dir;
  PutFile(dir / "src", "content");
  // 400 days back, so that a copy stamped with the present time cannot pass for one that kept its
  // source's time.
  const auto time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(dir / "src", time);
  fs::permissions(dir / "src", fs::perms::owner_write | fs::perms::group_write |
                                   fs::perms::others_write,
                  fs::perm_options::remove);  // the read-only attribute

  ASSERT_EQ(env()->CopyFile(dir / "src", dir / "dst", true), CopyResult::kCopied);
  EXPECT_EQ(GetFile(dir / "dst"), "content");
  // Compared with the time read back from src, not with the variable, because the file system may
  // round what it stores. The next check then shows that src itself was really set back, with two
  // seconds left for rounding.
  EXPECT_EQ(fs::last_write_time(dir / "dst"), fs::last_write_time(dir / "src"));
  EXPECT_LT(fs::last_write_time(dir / "dst"), time + std::chrono::seconds(2));
  EXPECT_EQ(fs::status(dir / "dst").permissions() & fs::perms::owner_write, fs::perms::none);

  PutFile(dir / "new", "new");
  std::string reason;
  // With true as the third argument an existing target stays as it is, even though new is far
  // younger than dst here. That is reported as kKept, a result apart from both success and
  // failure.
  EXPECT_EQ(env()->CopyFile(dir / "new", dir / "dst", true), CopyResult::kKept);
  EXPECT_EQ(GetFile(dir / "dst"), "content");
  // A read-only or hidden file in the way is replaced, and the copy has the
  // source's attributes, not those of the file it replaced.
  EXPECT_EQ(env()->CopyFile(dir / "new", dir / "dst", false, &reason), CopyResult::kCopied)
      << reason;
  EXPECT_EQ(GetFile(dir / "dst"), "new");
  // On failure GetFileAttributesA returns a value with all bits set, so a missing file would fail
  // this check as well and not pass as one without attributes.
  EXPECT_EQ(::GetFileAttributesA((dir / "dst").c_str()) & kShown, 0u);
  PutFile(dir / "hidden", "hidden");
  Attrib("+h +r", dir / "hidden");
  Attrib("+h", dir / "new");
  // The source is hidden only and the target hidden and read-only, so the result tells them apart:
  // hidden alone must remain. Read-only left over from the target would show in the mask.
  EXPECT_EQ(env()->CopyFile(dir / "new", dir / "hidden", false, &reason), CopyResult::kCopied)
      << reason;
  EXPECT_EQ(GetFile(dir / "hidden"), "new");
  EXPECT_EQ(::GetFileAttributesA((dir / "hidden").c_str()) & kShown, FILE_ATTRIBUTE_HIDDEN);
  Attrib("-h", dir / "new");
  PutFile(dir / "plain", "plain");
  EXPECT_EQ(env()->CopyFile(dir / "new", dir / "plain", false), CopyResult::kCopied);
  EXPECT_EQ(GetFile(dir / "plain"), "new");
  // Emptied first, so that text found afterwards must come from this call.
  reason.clear();
  EXPECT_EQ(env()->CopyFile(dir / "missing", dir / "x", false, &reason), CopyResult::kFailed);
  EXPECT_FALSE(reason.empty());
  fs::create_directory(dir / "sub");
  EXPECT_EQ(env()->CopyFile(dir / "new", dir / "sub", false, &reason), CopyResult::kFailed);
  EXPECT_EQ(reason, Compose(kReasonDirectoryInWay));
  // fs::remove takes a directory only when it is empty and throws otherwise, so this also shows
  // that the refused copy put nothing inside sub. It has to go before the entries are counted:
  // src, dst, new, hidden and plain make five.
  fs::remove(dir / "sub");
  // No temporary file is left behind.
  EXPECT_EQ(CountEntries(dir.path()), 5u);
}

// A scan for separators that goes byte by byte would take the second byte of each such name for
// the end of a directory, so these calls have to step through the path by characters.
TEST(Win32EnvTest, NamesOfCodePage936ThatHoldTheSeparatorByte) {
  // Fatal, because under another system code page the same bytes stand for other characters and
  // the rest of the test would mean nothing.
  ASSERT_EQ(CodePage::System().id(), 936u) << "run with LC_ALL=zh_CN.UTF-8";
  TempDir dir;
  const std::string deep = JoinPath(JoinPath(dir.path(), kJou), kJou + "x");
  ASSERT_TRUE(env()->CreateDirs(deep));
  EXPECT_TRUE(env()->DirExists(deep));
  EXPECT_FALSE(env()->DirExists(dir / "x"));  // not cut at the second byte
  env()->WriteFile(JoinPath(deep, kJou + ".txt"), "data");
  ASSERT_EQ(env()->CopyFile(JoinPath(deep, kJou + ".txt"), JoinPath(deep, "copy"), true),
            CopyResult::kCopied);
  EXPECT_EQ(env()->ReadFile(JoinPath(deep, "copy")), "data");

  std::vector<DirEntry> entries;
  ASSERT_TRUE(env()->ListDir(JoinPath(dir.path(), kJou), &entries));
  // The single entry shows that CreateDirs made one directory per name, with no extra one from a
  // split at the second byte.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, kJou + "x");
  EXPECT_EQ(entries[0].kind, FileKind::kDirectory);

  std::string real, real_dir;
  // The temporary directory may itself resolve to another spelling, so the expected path is built
  // on its resolved form. The separator added to deep on the next line must be gone from the
  // result.
  ASSERT_TRUE(env()->RealPath(dir.path(), &real_dir));
  ASSERT_TRUE(env()->RealPath(deep + "\\", &real));
  EXPECT_EQ(real, JoinPath(JoinPath(real_dir, kJou), kJou + "x"));

  // Text that is no character of the code page names no file.
  EXPECT_FALSE(env()->CreateDirs(dir / "bad\x81"));
  // 0x81 opens a two-byte character and nothing follows it here. SetCurrentDir has no result to
  // return, so it reports by exception what CreateDirs reports with false.
  EXPECT_THROW(env()->SetCurrentDir(dir / "bad\x81"), IOError);
}

// Paths far beyond MAX_PATH (260 characters) work in every call, and
// resolve to themselves (a configuration file there lies in its site).
TEST(Win32EnvTest, EveryCallTakesPathsBeyond260Characters) {
  TempDir dir;
  // Three names of 100 characters each stay below the limit of 255 for a single name, while the
  // whole path grows long: 3 * 101 for the directories and 9 for "\conn.php" add 312 characters to
  // the temporary directory. The directory path alone is past 260 too.
  const std::string top = JoinPath(dir.path(), std::string(100, 'x'));
  const std::string deep = JoinPath(JoinPath(top, std::string(100, 'y')), std::string(100, 'z'));
  const std::string file = JoinPath(deep, "conn.php");
  ASSERT_GT(file.size(), 300u);
  std::string reason;
  ASSERT_TRUE(env()->CreateDirs(deep, &reason)) << reason;
  EXPECT_TRUE(env()->DirExists(deep));
  EXPECT_EQ(env()->KindOf(deep), FileKind::kDirectory);
  env()->WriteFile(file, "db=test");
  EXPECT_TRUE(env()->FileExists(file));
  EXPECT_EQ(env()->KindOf(file), FileKind::kFile);
  env()->ReplaceFile(file, "db=a_com");
  EXPECT_EQ(env()->ReadFile(file), "db=a_com");
  EXPECT_NE(env()->FileStamp(file), "");
  EXPECT_EQ(env()->CopyFile(file, JoinPath(deep, "copy.php"), false, &reason),
            CopyResult::kCopied)
      << reason;
  EXPECT_TRUE(env()->CopyDirAttributes(dir.path(), deep));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(env()->ListDir(deep, &entries, &reason)) << reason;
  EXPECT_EQ(entries.size(), 2u);

  std::string real_dir, real_file, real_deep;
  ASSERT_TRUE(env()->RealPath(dir.path(), &real_dir));
  ASSERT_TRUE(env()->RealPath(file, &real_file));
  ASSERT_TRUE(env()->RealPath(deep + "\\", &real_deep));
  // What follows the temporary directory was created in just this spelling, so it must come back
  // unchanged behind the resolved directory.
  const std::string rest = file.substr(dir.path().size());
  EXPECT_EQ(real_file, real_dir + rest);
  EXPECT_EQ(real_deep, real_dir + deep.substr(dir.path().size()));
  EXPECT_TRUE(PathIsSameOrInside(real_file, real_deep));

  EXPECT_TRUE(env()->RemoveTree(top, &reason)) << reason;
  EXPECT_EQ(env()->KindOf(top), FileKind::kMissing);
}

// A site directory goes with everything in it: read-only and hidden
// entries and directories, names of code page 936. What is not a directory
// is refused and left. (Links and junctions inside are removed as links;
// wine 8 makes neither, so only the POSIX tests make links.)
TEST(Win32EnvTest, RemoveTreeTakesReadOnlyAndHiddenEntries) {
  TempDir dir;
  PutFile(dir / "site/a.txt", "a");
  PutFile(dir / "site/.htaccess", "h");
  PutFile(dir / "site/sub/deep/b.txt", "b");
  PutFile(JoinPath(dir / "site", kJou) + "\\c.txt", "c");
  PutFile(dir / "file", "f");
  // Windows by default refuses to delete a read-only file or directory, so RemoveTree has to get
  // past the attribute at each level: on a file at the top, on a file deep inside and on a
  // directory that still has contents.
  Attrib("+r", dir / "site/a.txt");
  Attrib("+h +r", dir / "site/sub/deep/b.txt");
  Attrib("+r +h", dir / "site/sub");

  std::string reason;
  EXPECT_FALSE(env()->RemoveTree(dir / "file", &reason));
  EXPECT_NE(reason.find("file"), std::string::npos) << reason;
  EXPECT_EQ(GetFile(dir / "file"), "f");

  // A separator at the end of the path is accepted. Only "file", refused above, is left in the
  // directory afterwards.
  EXPECT_TRUE(env()->RemoveTree(dir / "site\\", &reason)) << reason;
  EXPECT_EQ(env()->KindOf(dir / "site"), FileKind::kMissing);
  EXPECT_EQ(CountEntries(dir.path()), 1u);

  reason.clear();
  // Removing what is already gone counts as a failure with a reason that names the path, not as a
  // silent success.
  EXPECT_FALSE(env()->RemoveTree(dir / "site", &reason));
  EXPECT_NE(reason.find("site"), std::string::npos) << reason;
}

TEST(Win32EnvTest, RealPathTakesTheStoredCaseAndResolvesDots) {
  TempDir dir;
  ASSERT_TRUE(env()->CreateDirs(dir / "Abc/Def"));
  std::string real;
  ASSERT_TRUE(env()->RealPath(dir.path(), &real));
  // Each result has backslashes, single separators and none at the end. In the second case ".."
  // takes back "def", "DEF" gets its stored case "Def", and "new\x", which does not exist, keeps
  // the spelling it was given. In the third, "missing/.." cancels out although there is no such
  // directory.
  struct Case {
    std::string path, expected;
  } cases[] = {
      {dir / "abc//DEF/", real + "\\Abc\\Def"},
      {dir / "abc/def/../DEF/./new/x", real + "\\Abc\\Def\\new\\x"},
      {dir / "ABC/missing/../Def", real + "\\Abc\\Def"},
  };
  for (const Case& c : cases) {
    std::string resolved;
    ASSERT_TRUE(env()->RealPath(c.path, &resolved)) << c.path;
    EXPECT_EQ(resolved, c.expected) << c.path;
  }
}

TEST(Win32EnvTest, CurrentDirAndExecutableDir) {
  TempDir dir;
  // The current directory belongs to the whole process, so later tests would inherit a change that
  // is not undone.
  const std::string saved = env()->GetCurrentDir();
  env()->SetCurrentDir(dir.path() + "\\");
  std::string real;
  ASSERT_TRUE(env()->RealPath(dir.path(), &real));
  std::string now;
  // Both sides go through RealPath, because the system may report the directory in another
  // spelling than the one it was set with.
  ASSERT_TRUE(env()->RealPath(env()->GetCurrentDir(), &now));
  EXPECT_EQ(now, real);
  EXPECT_NE(env()->GetCurrentDir().back(), '\\');
  // Back before dir goes out of scope: Windows does not remove a directory that is the current one
  // of a running process.
  env()->SetCurrentDir(saved);
  // ExecutableDir ends with a separator, as the name is appended directly. The check ties the test
  // program to this file name.
  EXPECT_TRUE(env()->FileExists(env()->ExecutableDir() + "platform_win32_test.exe"));
}

TEST(Win32ConsoleTest, FilesAreNoTerminalAndBinaryModeKeepsLineBreaks) {
  TempDir dir;
  for (bool binary : {false, true}) {
    std::FILE* f = std::fopen((dir / "out").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(IsProgressTerminal(f));
    // Switched before anything is written, so that no text waits in the stream's buffer when the
    // mode changes.
    if (binary) SetBinaryMode(f);
    std::fputs("a\r\n", f);
    // Closing writes out the buffer; read any earlier, the file could still be empty.
    std::fclose(f);
    // A text-mode stream adds a CR of its own.
    EXPECT_EQ(GetFile(dir / "out"), binary ? "a\r\n" : "a\r\r\n");
  }
}

TEST(Win32FileLockTest, OneHolderAtATimeEvenInOneProcess) {
  TempDir dir;
  const std::string path = dir / "store.lock";
  {
    // A wait of zero is a single try: it succeeds at once when nobody holds the lock.
    std::unique_ptr<FileLock> first = FileLock::Acquire(path, std::chrono::milliseconds(0));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(env()->FileExists(path));
    EXPECT_THROW(FileLock::Acquire(path, std::chrono::milliseconds(50)), Error);
  }
  // Released with its holder.
  EXPECT_NE(FileLock::Acquire(path, std::chrono::milliseconds(0)), nullptr);
  // The directory of a lock file is not created on demand. A path that cannot be opened gives an
  // IOError, which callers can tell from a lock that is merely held.
  EXPECT_THROW(FileLock::Acquire(dir / "no/such/dir.lock", std::chrono::milliseconds(0)),
               IOError);
}

Variant Text(const std::string& s) { return Variant::Text(s); }

TEST(Win32AutomationTest, DrivesACOMObjectThroughIDispatch) {
  Automation* com = Automation::Default();
  // The class name is registered in another case; the lookup goes without regard to case, as does
  // that of "add" below.
  DispatchPtr dict = com->CreateObject("scripting.DICTIONARY");
  ASSERT_NE(dict, nullptr);
  // The literal is UTF-8, while text goes into a Variant in the code page, so it is converted
  // first. The key then has to survive the way to the object and back, which Exists, Item and Keys
  // check.
  const std::string key = CodePage(936).FromUtf8("默认应用程序");
  dict->CallMethod("add", {Text(key), Text("v1")});
  // A key passed by reference must arrive as the same key as one passed by value; Item and Keys
  // find it as plain "k2" below. The Boolean stays a Boolean on its way back, unlike a number.
  dict->CallMethod("Add", {ByRef(Text("k2")), Variant::Bool(true)});
  EXPECT_EQ(dict->GetProperty("Count"), Text("2"));  // a number comes as text
  EXPECT_EQ(dict->CallMethod("Exists", {Text(key)}), Variant::Bool(true));
  EXPECT_EQ(dict->CallMethod("Item", {Text(key)}), Text("v1"));
  EXPECT_EQ(dict->CallMethod("Item", {Text("k2")}), Variant::Bool(true));
  // The dictionary lists its keys in the order they were added, so the array can be compared as a
  // whole.
  EXPECT_EQ(dict->CallMethod("Keys"), Variant::Array({Text(key), Text("k2")}));

  // Caught by hand rather than with EXPECT_THROW, because the code and text of the error are
  // checked too. ADD_FAILURE is reached only when the call did not throw.
  try {
    dict->CallMethod("Add", {Text(key), Text("again")});
    ADD_FAILURE() << "a second key of the same name was added";
  } catch (const AutomationError& e) {
    EXPECT_NE(e.code(), 0u);
    EXPECT_NE(std::string(e.what()).find("Add"), std::string::npos) << e.what();
  }
  try {
    // A name the object does not know has a code of its own, so a caller can tell it from a member
    // that exists but failed.
    dict->CallMethod("NoSuchMember");
    ADD_FAILURE() << "an unknown name was called";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), AutomationError::kUnknownName) << e.what();
  }
  try {
    com->CreateObject("Dornis.NoSuchClass");
    ADD_FAILURE() << "an unregistered class was made";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), AutomationError::kClassNotRegistered) << e.what();
  }
}

TEST(Win32EnvTest, AbsolutePathsAndKinds) {
  // "\x" counts as absolute although it names no drive, and "C:x" does not although it names one:
  // it is relative to the current directory of that drive. Either kind of slash will do after the
  // colon.
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\x", true},   {"c:/x", true}, {"\\\\server\\share", true},
      {"\\x", true},     {"x\\y", false}, {"C:x", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
  const std::string cwd = env()->GetCurrentDir();
  EXPECT_EQ(AbsolutePath("a\\b", env()), cwd + "\\a\\b");
  EXPECT_EQ(AbsolutePath("D:\\a", env()), "D:\\a");

  TempDir dir;
  PutFile(dir / "f", "x");
  EXPECT_EQ(env()->KindOf(dir / "f"), FileKind::kFile);
  EXPECT_EQ(env()->KindOf(dir.path()), FileKind::kDirectory);
  EXPECT_EQ(env()->KindOf(dir / "none"), FileKind::kMissing);
  // A file where a directory is asked for, a list of what is not there:
  // each with the system's reason.
  std::string reason;
  EXPECT_FALSE(env()->CreateDirs(dir / "f/sub", &reason));
  EXPECT_FALSE(reason.empty());
  reason.clear();
  // An existing name satisfies CreateDirs only if it is a directory; here it is a file, so the
  // call must fail rather than report that there is nothing to do.
  EXPECT_FALSE(env()->CreateDirs(dir / "f", &reason));
  EXPECT_FALSE(reason.empty());
  std::vector<DirEntry> entries;
  reason.clear();
  EXPECT_FALSE(env()->ListDir(dir / "none", &entries, &reason));
  EXPECT_FALSE(reason.empty());
  try {
    env()->ReadFile(dir / "none");
    ADD_FAILURE() << "a missing file was read";
  } catch (const IOError& e) {
    // The whole message is compared, path included, so a change of its wording has to be made here
    // as well.
    EXPECT_EQ(e.what(), "File not found: " + (dir / "none"));
  }
}

TEST(Win32FileLockTest, HoldersExcludeEachOtherUntilReleased) {
  TempDir dir;
  const std::string path = dir / "store.lock";
  auto first = FileLock::Acquire(path, std::chrono::milliseconds(1000));
  EXPECT_TRUE(env()->FileExists(path));
  // A second holder, in this process too, waits and gives up at its limit.
  EXPECT_THROW(FileLock::Acquire(path, std::chrono::milliseconds(100)), Error);
  // Destroying the holder is what releases the lock; there is no separate call for it in these
  // tests.
  first.reset();
  auto second = FileLock::Acquire(path, std::chrono::milliseconds(1000));
  EXPECT_TRUE(second != nullptr);
  second.reset();
  // The file's presence therefore says nothing about whether the lock is held; only Acquire can
  // tell.
  EXPECT_TRUE(env()->FileExists(path));  // left in place
  EXPECT_THROW(FileLock::Acquire(dir / "no/such/dir.lock", std::chrono::milliseconds(100)),
               IOError);
}

TEST(Win32SharedFileTest, AppendsReadsAndReplacesWhole) {
  TempDir dir;
  SharedFile* files = SharedFile::Default();
  const std::string path = dir / (kJou + ".txt");
  FileVersion missing;
  // A missing file reads as empty text without an error, so the exists flag of the version is what
  // tells it from an empty file.
  EXPECT_EQ(files->ReadFrom(path, 0, &missing), "");
  EXPECT_FALSE(missing.exists);
  EXPECT_THROW(files->Append(path, "x"), IOError);  // it must exist

  // Replace also creates the file, unlike Append. The version it returns equals the one a read
  // reports next, so a writer need not read its own text back.
  FileVersion made = files->Replace(path, "one\n");
  FileVersion read;
  EXPECT_EQ(files->ReadFrom(path, 0, &read), "one\n");
  EXPECT_EQ(read, made);
  FileVersion grown = files->Append(path, "two\n");
  EXPECT_EQ(grown.identity, made.identity);  // the same file, extended
  // Two lines of four bytes each: line breaks are stored as they are, with no CR added.
  EXPECT_EQ(grown.size, 8u);
  // 4 is the size before the append, so a reader that remembers how far it got receives just the
  // new line.
  EXPECT_EQ(files->ReadFrom(path, 4, &read), "two\n");
  EXPECT_EQ(read, grown);

  FileVersion replaced = files->Replace(path, "three\n");
  EXPECT_EQ(files->ReadFrom(path, 0, &read), "three\n");
  EXPECT_EQ(read, replaced);
  // A reader that still holds the old version sees that the content was exchanged and that its
  // offset of 8 no longer applies; the new text has only 6 bytes.
  EXPECT_NE(replaced, grown);
  // No temporary file is left; the listing names the file as written.
  EXPECT_EQ(files->List(dir.path()), std::vector<std::string>{kJou + ".txt"});
  EXPECT_EQ(files->Resolve(path), path);
  files->Remove(path);
  files->Remove(path);  // gone already: no error
  EXPECT_EQ(files->List(dir.path()), std::vector<std::string>{});
  // A missing directory is an error, while an empty one gives an empty list.
  EXPECT_THROW(files->List(dir / "none"), IOError);
}

TEST(Win32IdnaTest, HostNamesToAscii) {
  // The first literal is split in two because a hex escape takes in every hex digit that follows,
  // and the "c" of "cher" is one. Refused are labels with a hyphen at either end or in both the
  // third and fourth place, a space and an empty label; an underscore passes.
  struct Case {
    const char* utf8;
    const char* ascii;  // nullptr: refused
  } cases[] = {
      {"b\xC3\xBC" "cher.test", "xn--bcher-kva.test"},
      {"\xE4\xB8\xAD\xE6\x96\x87.com", "xn--fiq228c.com"},
      {"a.com", "a.com"},
      {"-a.com", nullptr},
      {"a-.com", nullptr},
      {"a_b.com", "a_b.com"},
      {"ab--c.com", nullptr},
      {"a b.com", nullptr},
      {"a..com", nullptr},
  };
  for (const Case& c : cases) {
    std::string ascii, error;
    bool ok = IdnaToAscii(c.utf8, &ascii, &error);
    EXPECT_EQ(ok, c.ascii != nullptr) << c.utf8 << ": " << ascii << error;
    // Tests the expected value again because the check above is not fatal: a name wrongly accepted
    // would otherwise be compared with a null pointer.
    if (ok && c.ascii != nullptr) {
      EXPECT_EQ(ascii, c.ascii);
    }
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.utf8;
    }
  }
}

}  // namespace
}  // namespace dornis
