// The platform layer: error texts, file copy, path resolution, code pages
// and profile files, on the real file system. The cases about modes, links
// and resource limits are POSIX-only; platform_win32_test.cc has Windows'
// own.

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/automation.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/profile.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

Env* env() { return Env::Default(); }

TEST(IOErrorTest, SystemTextsForTheCodesOfFailedCalls) {
  TempDir dir;
  PutFile(dir / "file", "x");
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {dir / "missing", "File not found: " + (dir / "missing")},
      // a file used as a directory
      {dir / "file/below", "Invalid filename: " + (dir / "file/below")},
      {"", "File not found"},
  };
  for (const Case& c : cases) {
    try {
      env()->SetCurrentDir(c.path);
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const IOError& e) {
      EXPECT_EQ(e.what(), c.text) << c.path;
      EXPECT_EQ(e.path(), c.path);
    }
  }
  EXPECT_EQ(IOError::TextFor(5), "File access denied");
  EXPECT_EQ(IOError::TextFor(28), "I/O error 28");
  // Codes without a wording of their own carry the system's text.
  EXPECT_STREQ(IOError(28, "/x", "No space left on device").what(),
               "I/O error 28: /x (No space left on device)");
  EXPECT_STREQ(IOError(5, "/x", "Permission denied").what(), "File access denied: /x");
}

#ifndef _WIN32
// CheckEnterable answers as entering would, for an unprivileged user where
// modes count, and leaves the current directory where it was.
TEST(EnvTest, CheckEnterableAnswersAsEnteringWouldWithoutEntering) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  PutFile(dir / "file", "x");
  for (const char* d : {"open", "shut", "unlisted", "unsearched"}) {
    std::filesystem::create_directories(dir / d);
  }
  ::chmod((dir / "shut").c_str(), 0700);        // root's own
  ::chmod((dir / "unlisted").c_str(), 0711);    // entered, not listed
  ::chmod((dir / "unsearched").c_str(), 0744);  // listed, not entered
  std::filesystem::create_symlink(dir / "open", dir / "to-open");
  std::filesystem::create_symlink(dir / "shut", dir / "to-shut");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  const std::string denied = "File access denied: ";
  struct Case {
    std::string path;
    std::string error;  // empty: it may be entered
  } cases[] = {
      {dir / "open", ""},
      {dir / "open/", ""},
      {dir / "unlisted", ""},
      {dir / "to-open/", ""},
      {dir / "shut", denied + (dir / "shut")},
      {dir / "shut/inner/", denied + (dir / "shut/inner/")},
      {dir / "unsearched/", denied + (dir / "unsearched/")},
      {dir / "to-shut", denied + (dir / "to-shut")},
      {dir / "missing", "File not found: " + (dir / "missing")},
      {dir / "dangling", "File not found: " + (dir / "dangling")},
      {dir / "file", "Invalid filename: " + (dir / "file")},
      {dir / "file/", "Invalid filename: " + (dir / "file/")},
      {"", "File not found"},
  };
  for (const Case& c : cases) {
    test::ChildResult r = test::RunAsNobody([&](std::string* out) {
      const std::string before = env()->GetCurrentDir();
      std::string checked, entered;
      try {
        env()->CheckEnterable(c.path);
      } catch (const IOError& e) {
        checked = e.what();
      }
      if (env()->GetCurrentDir() != before) return 2;
      try {
        env()->SetCurrentDir(c.path);
      } catch (const IOError& e) {
        entered = e.what();
      }
      *out = checked;
      return checked == entered ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << c.path << ": " << r.output;
    EXPECT_EQ(r.output, c.error) << c.path;
  }
}

// A tree is deleted without following links: a link inside goes as a
// link, a tree that is itself a link is refused, and an entry that cannot
// be removed stops the deletion with its name and the system's text.
TEST(EnvTest, RemoveTreeNeverFollowsALink) {
  TempDir dir;
  Env* env = Env::Default();
  PutFile(dir / "outside/keep.txt", "keep");
  PutFile(dir / "site/a/b/file.txt", "x");
  std::filesystem::create_symlink(dir / "outside", dir / "site/a/out");
  std::filesystem::create_symlink(dir / "outside/keep.txt", dir / "site/link.txt");
  std::filesystem::create_symlink(dir / "outside", dir / "linked-site");

  std::string reason;
  EXPECT_FALSE(env->RemoveTree(dir / "linked-site", &reason));
  EXPECT_EQ(reason, dir / "linked-site" + ": Not a directory");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "linked-site"));

  EXPECT_TRUE(env->RemoveTree(dir / "site/", &reason)) << reason;
  EXPECT_FALSE(std::filesystem::exists(dir / "site"));
  EXPECT_EQ(GetFile(dir / "outside/keep.txt"), "keep");

  // As nobody, a directory of root's with an entry in it cannot be emptied.
  PutFile(dir / "mixed/mine/file.txt", "x");
  PutFile(dir / "mixed/roots/file.txt", "x");
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_EQ(::chown((dir / "mixed").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((dir / "mixed/mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((dir / "mixed/mine/file.txt").c_str(), 65534, 65534), 0);
  test::ChildResult r = test::RunAsNobody([&](std::string* out) {
    std::string why;
    if (Env::Default()->RemoveTree(dir / "mixed", &why)) return 1;
    *out = why;
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, dir / "mixed/roots/file.txt: Permission denied");
  EXPECT_EQ(GetFile(dir / "mixed/roots/file.txt"), "x");
}

TEST(EnvTest, CopyFileKeepsModeTimeAndRespectsFailIfExists) {
  TempDir dir;
  PutFile(dir / "src", "content");
  ::chmod((dir / "src").c_str(), 0640);
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);

  ASSERT_EQ(env()->CopyFile(dir / "src", dir / "dst", true), CopyResult::kCopied);
  struct stat st;
  ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(GetFile(dir / "dst"), "content");

  PutFile(dir / "src", "new");
  EXPECT_EQ(env()->CopyFile(dir / "src", dir / "dst", true), CopyResult::kKept);
  EXPECT_EQ(GetFile(dir / "dst"), "content");
  EXPECT_EQ(env()->CopyFile(dir / "src", dir / "dst", false), CopyResult::kCopied);
  EXPECT_EQ(GetFile(dir / "dst"), "new");

  // A read-only file in the way is not replaced, and the reason says so.
  ::chmod((dir / "dst").c_str(), 0444);
  PutFile(dir / "src", "newer");
  std::string reason;
  EXPECT_EQ(env()->CopyFile(dir / "src", dir / "dst", false, &reason),
            CopyResult::kFailed);
  EXPECT_EQ(reason, Compose(kReasonReadOnlyInWay));
  EXPECT_EQ(GetFile(dir / "dst"), "new");
  EXPECT_EQ(env()->CopyFile(dir / "missing", dir / "new", false, &reason),
            CopyResult::kFailed);
  EXPECT_EQ(reason, "No such file or directory");
  // Nothing but the two files is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(EnvTest, CopyFileCopiesALinkAsALink) {
  TempDir dir;
  ASSERT_EQ(::symlink("../elsewhere", (dir / "link").c_str()), 0);
  ASSERT_EQ(env()->CopyFile(dir / "link", dir / "copy", true), CopyResult::kCopied);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "copy", ec));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "copy", ec), "../elsewhere");
  EXPECT_EQ(env()->CopyFile(dir / "link", dir / "copy", true), CopyResult::kKept);
  // A link replaces a link, never writing through it.
  PutFile(dir / "target", "t");
  ASSERT_EQ(::symlink("target", (dir / "link2").c_str()), 0);
  EXPECT_EQ(env()->CopyFile(dir / "link", dir / "link2", false), CopyResult::kCopied);
  EXPECT_EQ(std::filesystem::read_symlink(dir / "link2", ec), "../elsewhere");
  EXPECT_EQ(GetFile(dir / "target"), "t");
}

// A copy cut short by the file-size limit (as by a full disk) must not leave
// a truncated file under the destination's name, nor damage a file it was
// to replace.
TEST(EnvTest, FailedCopyLeavesNoPartialFile) {
  TempDir dir;
  PutFile(dir / "big", std::string(256 * 1024, 'x'));
  PutFile(dir / "old", "old");
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string reason;
  CopyResult copied = env()->CopyFile(dir / "big", dir / "copy", true, &reason);
  CopyResult replaced = env()->CopyFile(dir / "big", dir / "old", false);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(copied, CopyResult::kFailed);
  EXPECT_EQ(reason, "File too large");
  EXPECT_EQ(replaced, CopyResult::kFailed);
  EXPECT_FALSE(env()->FileExists(dir / "copy"));
  EXPECT_EQ(GetFile(dir / "old"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// Number of entries directly in `dir`.
long EntryCount(const std::string& dir) {
  return std::distance(std::filesystem::directory_iterator(dir),
                       std::filesystem::directory_iterator());
}

// A disk that fills up: the copy and the replacement fail with the system's
// reason and leave no part of a file, and the file to be replaced whole.
TEST(EnvTest, FullDiskLeavesNothingHalfWritten) {
  TempDir dir;
  test::TmpfsMount disk(dir / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  PutFile(dir / "big", std::string(256 * 1024, 'x'));
  PutFile(dir / "disk/old", "old");

  std::string reason;
  EXPECT_EQ(env()->CopyFile(dir / "big", dir / "disk/copy", false, &reason),
            CopyResult::kFailed);
  EXPECT_EQ(reason, "No space left on device");
  EXPECT_EQ(env()->CopyFile(dir / "big", dir / "disk/old", false), CopyResult::kFailed);
  try {
    env()->ReplaceFile(dir / "disk/old", std::string(256 * 1024, 'n'));
    ADD_FAILURE() << "the replacement did not fail";
  } catch (const IOError& e) {
    EXPECT_EQ(e.system_text(), "No space left on device");
    EXPECT_NE(std::string(e.what()).find(dir / "disk/old"), std::string::npos) << e.what();
  }
  EXPECT_EQ(GetFile(dir / "disk/old"), "old");
  EXPECT_EQ(EntryCount(dir / "disk"), 1);
}

// As an unprivileged user: a file that cannot be read is reported with the
// system's reason, and new files still get their names only when complete.
TEST(EnvTest, CopyAsAnUnprivilegedUser) {
  TempDir dir;
  PutFile(dir / "secret", "s");
  PutFile(dir / "open", "o");
  ::chmod((dir / "secret").c_str(), 0600);
  ::chmod((dir / "open").c_str(), 0644);
  ::chmod(dir.path().c_str(), 0755);
  std::filesystem::create_directory(dir / "out");
  ASSERT_EQ(::chown((dir / "out").c_str(), test::kNobody, test::kNobody), 0);

  test::ChildResult r = test::RunAsNobody([&](std::string* out) {
    std::string reason;
    CopyResult secret = env()->CopyFile(dir / "secret", dir / "out/secret", true, &reason);
    CopyResult open = env()->CopyFile(dir / "open", dir / "out/open", true);
    *out = reason;
    return secret == CopyResult::kFailed && open == CopyResult::kCopied ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "Permission denied");
  EXPECT_EQ(GetFile(dir / "out/open"), "o");
  EXPECT_EQ(EntryCount(dir / "out"), 1);
}

// As an unprivileged user in a directory of root's: a lock file that is
// there is taken; one that cannot be made is refused for that reason.
TEST(FileLockTest, ALockFileThatCannotBeMadeTellsWhy) {
  TempDir dir;
  PutFile(dir / "there.lock", "");
  ::chmod((dir / "there.lock").c_str(), 0644);
  ::chmod(dir.path().c_str(), 0755);
  test::ChildResult r = test::RunAsNobody([&](std::string* out) {
    std::unique_ptr<FileLock> there = FileLock::Acquire(dir / "there.lock", {});
    try {
      FileLock::Acquire(dir / "missing.lock", {});
    } catch (const IOError& e) {
      *out = e.system_text();
    }
    return there != nullptr ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "Permission denied");
}

TEST(EnvTest, RelativePathsAreTakenFromTheCurrentDirectory) {
  const std::string cwd = env()->GetCurrentDir();
  EXPECT_TRUE(IsAbsolutePath("/a"));
  EXPECT_FALSE(IsAbsolutePath("a/b"));
  EXPECT_EQ(AbsolutePath("a/b", env()), cwd + "/a/b");
  EXPECT_EQ(AbsolutePath("/a/b", env()), "/a/b");
  EXPECT_EQ(AbsolutePath("", env()), "");
}

TEST(EnvTest, RealPathResolvesLinksDotsAndDoubledSeparators) {
  TempDir dir;
  std::string real;
  ASSERT_TRUE(env()->RealPath(dir.path(), &real));
  ASSERT_TRUE(env()->CreateDirs(dir / "a/b"));
  ASSERT_EQ(::symlink((real + "/a").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir / "a//b/", real + "/a/b"},
      {dir / "a/b/../b/./", real + "/a/b"},
      {dir / "link/b", real + "/a/b"},
      {dir / "link/new/../x", real + "/a/x"},  // a tail that does not exist yet
  };
  for (const Case& c : cases) {
    std::string resolved;
    ASSERT_TRUE(env()->RealPath(c.path, &resolved)) << c.path;
    EXPECT_EQ(resolved, c.expected) << c.path;
  }
}

// What KindOf and RealPath cannot answer they say with the system's reason,
// naming the part of the path where it failed; an entry behind a directory
// that may not be searched is not taken for missing. As nobody, so that
// modes count.
TEST(EnvTest, KindOfAndRealPathSayWhyTheyCannotAnswer) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  PutFile(dir / "shut/entry", "x");
  PutFile(dir / "file", "x");
  ::chmod((dir / "shut").c_str(), 0700);  // root's own: nobody may not search it
  std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
  std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");
  struct Case {
    std::string path;
    FileKind kind;
    std::string kind_reason;      // empty: none given
    bool resolves;
    std::string realpath_reason;  // when it does not resolve
  } cases[] = {
      {dir / "shut/entry", FileKind::kUnreadable, "Permission denied", false,
       (dir / "shut/entry") + ": Permission denied"},
      {dir / "shut/none/deeper", FileKind::kUnreadable, "Permission denied", false,
       (dir / "shut/none") + ": Permission denied"},
      {dir / "loop-a/x", FileKind::kUnreadable, "Too many levels of symbolic links", false,
       (dir / "loop-a") + ": Too many levels of symbolic links"},
      {dir / "file/x", FileKind::kMissing, "", false, (dir / "file/x") + ": Not a directory"},
      {dir / "none/x", FileKind::kMissing, "", true, ""},
      {dir / "file", FileKind::kFile, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test::ChildResult r = test::RunAsNobody([&](std::string* out) {
      std::string kind_reason, resolved, realpath_reason;
      const FileKind kind = env()->KindOf(c.path, &kind_reason);
      const bool resolves = env()->RealPath(c.path, &resolved, &realpath_reason);
      *out = kind_reason + "\n" + realpath_reason;
      return (kind == c.kind ? 0 : 1) | (resolves == c.resolves ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, c.kind_reason + "\n" + c.realpath_reason);
  }
  // As root here, the same entry is a file.
  if (::geteuid() == 0) {
    EXPECT_EQ(env()->KindOf(dir / "shut/entry"), FileKind::kFile);
  }
}

#endif  // !_WIN32

TEST(EnvTest, ReadWriteAndReplaceWholeFiles) {
  TempDir dir;
  std::string data("a\0b\r\n", 5);
  env()->WriteFile(dir / "f", data);
  EXPECT_EQ(env()->ReadFile(dir / "f"), data);
  env()->ReplaceFile(dir / "f", "new");
  EXPECT_EQ(env()->ReadFile(dir / "f"), "new");
#ifndef _WIN32
  // Mode and owner of the file replaced are kept; a link is replaced, not
  // written through.
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
  ASSERT_EQ(::chown((dir / "f").c_str(), 4321, 4322), 0);
  env()->ReplaceFile(dir / "f", "newer");
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(GetFile(dir / "f"), "newer");
  ASSERT_EQ(::symlink("f", (dir / "l").c_str()), 0);
  env()->ReplaceFile(dir / "l", "own");
  EXPECT_EQ(GetFile(dir / "f"), "newer");
  EXPECT_EQ(env()->KindOf(dir / "l"), FileKind::kFile);
#endif
  EXPECT_EQ(env()->KindOf(dir / "f"), FileKind::kFile);
  EXPECT_EQ(env()->KindOf(dir.path()), FileKind::kDirectory);
  EXPECT_EQ(env()->KindOf(dir / "none"), FileKind::kMissing);
  try {
    env()->ReadFile(dir / "missing");
  } catch (const IOError& e) {
    EXPECT_EQ(e.what(), "File not found: " + (dir / "missing"));
  }
  EXPECT_THROW(env()->ReadFile(dir / "missing"), IOError);
  EXPECT_THROW(env()->WriteFile(dir / "no/such/dir", "x"), IOError);
  EXPECT_EQ(env()->ExecutableDir().back(), kPathSeparator);
}

// A value filled again and again (a result, an argument) holds the text
// last given, whatever it held and however long either is, and the text
// may be taken from the value itself.
TEST(VariantTest, SetTextHoldsTheTextGivenWhateverWasHeld) {
  std::vector<std::string> texts = {""};
  for (size_t size : {1u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 19u, 24u, 31u, 32u, 33u, 100u}) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + (size + i) % 26);
    texts.push_back(text);
  }
  std::vector<Variant> before = {Variant(), Variant::Bool(true), Variant::Int(7),
                                 Variant::Array({Variant::Text("x")})};
  for (const std::string& text : texts) before.push_back(Variant::Text(text));
  for (const Variant& held : before) {
    for (const std::string& text : texts) {
      Variant v = held;
      v.SetText(text);
      ASSERT_TRUE(v.is_text());
      EXPECT_EQ(v.AsText(), text);
    }
  }
  for (const std::string& text : texts) {
    if (text.size() < 3) continue;
    Variant v = Variant::Text(text);
    v.SetText(v.AsText());
    EXPECT_EQ(v.AsText(), text);
    v.SetText(std::string_view(v.AsText()).substr(1, text.size() - 2));
    EXPECT_EQ(v.AsText(), text.substr(1, text.size() - 2));
    const std::string twice = v.AsText() + v.AsText();
    v.SetText(twice);
    v.SetText(std::string_view(v.AsText()).substr(twice.size() / 2));
    EXPECT_EQ(v.AsText(), twice.substr(twice.size() / 2));
  }
}

TEST(CodePageTest, LeadBytesOf936) {
  CodePage gbk(936);
  EXPECT_FALSE(gbk.IsLeadByte(0x80));
  EXPECT_TRUE(gbk.IsLeadByte(0x81));
  EXPECT_TRUE(gbk.IsLeadByte(0xFE));
  EXPECT_FALSE(gbk.IsLeadByte(0xFF));
  EXPECT_FALSE(gbk.IsLeadByte('a'));
  EXPECT_FALSE(CodePage(CodePage::kUtf8).IsLeadByte(0xE4));
}

TEST(CodePageTest, ConvertsBetween936AndUtf8) {
  CodePage gbk(936);
  const std::string utf8 = "执行完成 ok";
  const std::string bytes = "\xD6\xB4\xD0\xD0\xCD\xEA\xB3\xC9 ok";
  EXPECT_EQ(gbk.FromUtf8(utf8), bytes);
  EXPECT_EQ(gbk.ToUtf8(bytes), utf8);
  // An emoji has no place in 936; it becomes the default character.
  EXPECT_EQ(gbk.FromUtf8("a\xF0\x9F\x98\x80" "b"), "a?b");
  EXPECT_FALSE(gbk.CanHold("\xF0\x9F\x98\x80"));
  EXPECT_TRUE(gbk.CanHold(utf8));

  // Bytes that are no character: one U+FFFD for a lone lead byte, one for
  // a lead byte and the byte after it, one '?' per byte of invalid UTF-8.
  EXPECT_EQ(gbk.ToUtf8("a\x81"), "a\xEF\xBF\xBD");
  EXPECT_EQ(gbk.ToUtf8("\x81\x20" "b"), "\xEF\xBF\xBD" "b");
  EXPECT_EQ(gbk.FromUtf8("a\xFF\xFE" "b"), "a??b");

  CodePage utf(CodePage::kUtf8);
  EXPECT_EQ(utf.FromUtf8(utf8), utf8);
  EXPECT_EQ(utf.ToUtf8(utf8), utf8);
  EXPECT_EQ(utf.FromUtf8("a\xFF" "b"), "a?b");
}

TEST(ProfileTest, ReadsWithThePlatformRules) {
  TempDir dir;
  std::string file = dir / "p.ini";
  PutFile(file,
          "[other]\r\nkey=wrong\r\n"
          "[Quillon]\r\n"
          "Edit1 =  spaced value  \r\n"
          "edit2=\"quoted\"\r\n"
          "edit3='single'\r\n"
          "edit4=\"unbalanced'\r\n"
          "edit5=" + std::string(3000, 'v') + "\r\n"
          "edit6=\r\n");
  struct Case {
    const char* key;
    std::string expected;
  } cases[] = {
      {"edit1", "spaced value"}, {"EDIT2", "quoted"},
      {"edit3", "single"},       {"edit4", "\"unbalanced'"},
      {"edit5", std::string(2047, 'v')},
      {"edit6", ""},             {"key", "dflt"},
      {"missing", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileString(file, "quillon", c.key, "dflt"), c.expected) << c.key;
  }
  EXPECT_EQ(ReadProfileString(dir / "none.ini", "quillon", "edit1", "d"), "d");
}

TEST(ProfileTest, WritesKeepEveryOtherLine) {
  TempDir dir;
  std::string file = dir / "p.ini";
  ASSERT_TRUE(WriteProfileString(file, "quillon", "edit1", "a"));
  const std::string lb = kLineBreak;
  EXPECT_EQ(GetFile(file), "[quillon]" + lb + "edit1=a" + lb);

  PutFile(file, "; note\n[quillon]\nEDIT1=old\n\n[next]\nx=1\n");
  ASSERT_TRUE(WriteProfileString(file, "QUILLON", "edit1", "new"));
  ASSERT_TRUE(WriteProfileString(file, "quillon", "edit2", "two"));
  ASSERT_TRUE(WriteProfileString(file, "third", "k", "v"));
#ifndef _WIN32
  EXPECT_EQ(GetFile(file),
            "; note\n[quillon]\nedit1=new\nedit2=two\n\n[next]\nx=1\n[third]\nk=v\n");
#else
  // The system's own functions rewrite the file in their own way (line
  // breaks, blank lines, the case of a replaced key); what counts is that
  // every other line stays, in its place.
  const std::string text = GetFile(file);
  size_t at = 0;
  for (const char* line : {"; note", "[quillon]", "=new", "edit2=two", "[next]", "x=1",
                           "[third]", "k=v"}) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in " << text;
    at = found;
  }
  EXPECT_EQ(text.find("old"), std::string::npos) << text;
#endif
  EXPECT_EQ(ReadProfileString(file, "quillon", "edit1", ""), "new");
  EXPECT_EQ(ReadProfileString(file, "quillon", "edit2", ""), "two");
  EXPECT_EQ(ReadProfileString(file, "next", "x", ""), "1");

  EXPECT_FALSE(WriteProfileString(dir / "no/such/p.ini", "s", "k", "v"));
}

}  // namespace
}  // namespace dornis
