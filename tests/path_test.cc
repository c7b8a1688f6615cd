// Cutting, joining and comparing paths in a code page whose two-byte
// characters may end in the byte of '\' (936: 乗 is 81 5C).

#include "platform/path.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace dornis {
namespace {

const CodePage kGbk(936);
const std::string kSep(1, kPathSeparator);
const std::string kJou = "\x81\x5C";  // 乗 in 936

TEST(PathTest, SeparatorSearchStepsOverTwoByteCharacters) {
  const std::string dir = "r" + kSep + "sites" + kSep + kJou;
  EXPECT_EQ(FindLastSeparator(dir, kGbk), 7u);
  EXPECT_FALSE(EndsWithSeparator(dir, kGbk));
  EXPECT_EQ(JoinPath(dir, "x", kGbk), dir + kSep + "x");
  EXPECT_EQ(WithTrailingSeparator(dir, kGbk), dir + kSep);
  EXPECT_EQ(JoinPath(dir + kSep, "x", kGbk), dir + kSep + "x");
  EXPECT_EQ(WithTrailingSeparator(dir + kSep, kGbk), dir + kSep);
  EXPECT_EQ(FindLastSeparator(kJou + kJou, kGbk), std::string::npos);
  // A lone lead byte at the end is a byte of its own.
  EXPECT_EQ(FindLastSeparator("a" + kSep + "\x81", kGbk), 1u);
  EXPECT_TRUE(EndsWithSeparator("\x81" + kSep + "a" + kSep, kGbk));
}

TEST(PathTest, InsideComparesWholeNames) {
  const std::string root = kSep + "r" + kSep;
  struct Case {
    std::string path, dir;
    bool inside;
  } cases[] = {
      {root + "tpl", root + "tpl", true},
      {root + "tpl" + kSep + "site", root + "tpl" + kSep, true},
      {root + "tpl2", root + "tpl", false},
      {root + kJou + "x", root + kJou, false},  // not a separator at its end
      {root + kJou + kSep + "x", root + kJou, true},
      {root, root + "tpl", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathIsSameOrInside(c.path, c.dir, kGbk), c.inside) << c.path << " in " << c.dir;
  }
}

TEST(PathTest, CaseCountsWhereTheFileSystemsCountIt) {
  const bool windows = kPathSeparator == '\\';
  EXPECT_EQ(SamePath("C:\\Sites\\A.com", "c:\\sites\\a.COM"), windows);
  EXPECT_EQ(PathIsSameOrInside(kSep + "Tpl" + kSep + "x", kSep + "tpl", kGbk), windows);
  EXPECT_TRUE(SamePath("a", "a"));
  EXPECT_FALSE(SamePath("a", "ab"));
}

TEST(PathTest, DefaultsUseTheSystemCodePage) {
  if (kPathSeparator == '\\') {
    // The Windows tests run with 936 as the ANSI code page (wine takes it
    // from LC_ALL=zh_CN.UTF-8).
    ASSERT_EQ(PathCodePage().id(), 936u);
    EXPECT_EQ(JoinPath("C:\\" + kJou, "x"), "C:\\" + kJou + "\\x");
    EXPECT_EQ(WithTrailingSeparator("C:\\" + kJou), "C:\\" + kJou + "\\");
  } else {
    EXPECT_EQ(PathCodePage(), CodePage::System());
    EXPECT_EQ(JoinPath("/a/", "x"), "/a/x");
  }
}

}  // namespace
}  // namespace dornis
