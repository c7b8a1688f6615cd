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

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/env.h"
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
      {dir / "missing", "File not found"},
      {dir / "file/below", "Invalid filename"},  // a file used as a directory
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
}

#ifndef _WIN32
TEST(EnvTest, CopyFileKeepsModeTimeAndRespectsFailIfExists) {
  TempDir dir;
  PutFile(dir / "src", "content");
  ::chmod((dir / "src").c_str(), 0640);
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);

  ASSERT_TRUE(env()->CopyFile(dir / "src", dir / "dst", true));
  struct stat st;
  ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(GetFile(dir / "dst"), "content");

  PutFile(dir / "src", "new");
  EXPECT_FALSE(env()->CopyFile(dir / "src", dir / "dst", true));
  EXPECT_EQ(GetFile(dir / "dst"), "content");
  EXPECT_TRUE(env()->CopyFile(dir / "src", dir / "dst", false));
  EXPECT_EQ(GetFile(dir / "dst"), "new");

  // A read-only file in the way is not replaced.
  ::chmod((dir / "dst").c_str(), 0444);
  PutFile(dir / "src", "newer");
  EXPECT_FALSE(env()->CopyFile(dir / "src", dir / "dst", false));
  EXPECT_EQ(GetFile(dir / "dst"), "new");
  // Nothing but the two files is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(EnvTest, CopyFileCopiesALinkAsALink) {
  TempDir dir;
  ASSERT_EQ(::symlink("../elsewhere", (dir / "link").c_str()), 0);
  ASSERT_TRUE(env()->CopyFile(dir / "link", dir / "copy", true));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "copy", ec));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "copy", ec), "../elsewhere");
  EXPECT_FALSE(env()->CopyFile(dir / "link", dir / "copy", true));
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
  bool copied = env()->CopyFile(dir / "big", dir / "copy", true);
  bool replaced = env()->CopyFile(dir / "big", dir / "old", false);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(copied);
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(env()->FileExists(dir / "copy"));
  EXPECT_EQ(GetFile(dir / "old"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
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

#endif  // !_WIN32

TEST(EnvTest, ReadWriteAndReplaceWholeFiles) {
  TempDir dir;
  std::string data("a\0b\r\n", 5);
  env()->WriteFile(dir / "f", data);
  EXPECT_EQ(env()->ReadFile(dir / "f"), data);
  env()->ReplaceFile(dir / "f", "new");
  EXPECT_EQ(env()->ReadFile(dir / "f"), "new");
  EXPECT_THROW(env()->ReadFile(dir / "missing"), IOError);
  EXPECT_THROW(env()->WriteFile(dir / "no/such/dir", "x"), IOError);
  EXPECT_EQ(env()->ExecutableDir().back(), kPathSeparator);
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
