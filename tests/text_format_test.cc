#include "fileutil/text_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

using namespace std::string_literals;

const CodePage kGbk(CodePage::kGbk);
const std::string kMark = "\xEF\xBB\xBF";

class TextFormatTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "f.txt") const {
    return dir_ / name;
  }

  test::TempDir dir_;
};

TEST_F(TextFormatTest, KindComesFromTheFirstTwoBytes) {
  struct Case {
    std::string bytes;
    TTextFormat want;
  } cases[] = {
      {"", TTextFormat::tfANSI},
      {"\xEF", TTextFormat::tfANSI},
      {"\xFF\xFE\x61\0"s, TTextFormat::tfUnicode},
      {"\xFE\xFF\0\x61"s, TTextFormat::tfUnicodeBigEndian},
      {kMark + "a", TTextFormat::tfUtf8},
      {"\xEF\xBB\0"s, TTextFormat::tfUtf8},
      {"\xBB\xEF\xBF", TTextFormat::tfANSI},
      {"中文", TTextFormat::tfANSI},  // UTF-8 without the mark
  };
  for (const Case& c : cases) {
    test::PutFile(Path(), c.bytes);
    EXPECT_EQ(GetTextFormat(Path()), c.want) << testing::PrintToString(c.bytes);
  }
}

// A list is read as the operator's editor saved it: the mark is never
// text, UTF-16 and UTF-8 become the code page's text, anything else is
// the code page's text already.
TEST(DecodeListTextTest, MarkUtf16Utf8OrTheCodePage) {
  const CodePage kUtf8(CodePage::kUtf8);
  const std::string gbk_list = "bom1.com\r\n\xB1\xED\xC4\xDC" "3.com\r\n";  // 表能3.com
  const std::string utf8_list = "bom1.com\r\n表能3.com\r\n";
  struct Case {
    std::string bytes;
    CodePage code_page;
    std::string want;
  } cases[] = {
      {kMark + utf8_list, kGbk, gbk_list},
      {utf8_list, kGbk, gbk_list},
      {gbk_list, kGbk, gbk_list},  // not UTF-8: the code page's own text
      {"\xFF\xFE" + Utf8ToUtf16(utf8_list, false), kGbk, gbk_list},
      {"\xFE\xFF" + Utf8ToUtf16(utf8_list, true), kGbk, gbk_list},
      {kMark + utf8_list, kUtf8, utf8_list},
      {"\xFF\xFE" + Utf8ToUtf16(utf8_list, false), kUtf8, utf8_list},
      {kMark, kGbk, ""},
      {"\xFF\xFE", kGbk, ""},
      {kMark + kMark + "a", kUtf8, kMark + "a"},  // only the first is the mark
      {gbk_list, kUtf8, gbk_list},  // not text of the code page: judged later
      {"한.com", kGbk, "?.com"},     // a character code page 936 lacks
      {kMark + "a\xE4\xB8", kGbk, "a??"},  // cut short: each byte
      {"\xFF\xFE" "a"s, kGbk, "\xFF\xFE" "a"s},  // an odd count: not UTF-16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeListText(c.bytes, c.code_page), c.want)
        << testing::PrintToString(c.bytes) << " in " << c.code_page.id();
  }
}

TEST_F(TextFormatTest, KindOfAMissingFileRaisesAnErrorNamingIt) {
  try {
    GetTextFormat(Path("missing.txt"));
    FAIL() << "no error raised";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(Path("missing.txt")),
              std::string::npos)
        << e.what();
  }
}

TEST_F(TextFormatTest, ReadUtf8TextDecodesOneToThreeByteCharacters) {
  struct Case {
    std::string bytes;
    bool skip_mark;
    std::string want;  // code page 936
  } cases[] = {
      {kMark, true, ""},
      {kMark + "a中\r\n文\n", true, "a\xD6\xD0\r\n\xCE\xC4\n"},
      {"a中", false, "a\xD6\xD0"},
      {"a中", true, ""},                          // no mark
      {"\xEF\xBB\0a中"s, true, ""},               // not the whole mark
      {kMark + "x\xD6\x61y", true, ""},           // a byte of code page 936
      {kMark + "a\xE4\xB8", true, ""},            // cut short
      {kMark + "\xF0\x9F\x98\x80 ok", true, ""},  // four bytes
      {kMark + "한=1", true, "?=1"},              // not in code page 936
  };
  for (const Case& c : cases) {
    test::PutFile(Path(), c.bytes);
    EXPECT_EQ(ReadUtf8Text(Path(), c.skip_mark, kGbk), c.want)
        << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(ReadUtf8Text(Path("missing.txt"), true, kGbk), "");
}

TEST_F(TextFormatTest, WriteUtf8TextConvertsFromTheCodePage) {
  WriteUtf8Text(Path(), "a\xD6\xD0\r\n", true, kGbk);
  EXPECT_EQ(test::GetFile(Path()), kMark + "a中\r\n");
  WriteUtf8Text(Path(), "\xCE\xC4", false, kGbk);
  EXPECT_EQ(test::GetFile(Path()), "文");

  // Empty text neither changes a file nor creates one.
  WriteUtf8Text(Path(), "", true, kGbk);
  EXPECT_EQ(test::GetFile(Path()), "文");
  WriteUtf8Text(Path("new.txt"), "", true, kGbk);
  EXPECT_FALSE(std::filesystem::exists(Path("new.txt")));

  try {
    WriteUtf8Text(Path("no/such/dir.txt"), "a", true, kGbk);
    FAIL() << "no error raised";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(Path("no/such/dir.txt")),
              std::string::npos)
        << e.what();
  }
}

TEST_F(TextFormatTest, ReadThenWriteGivesBackTheSameBytes) {
  const std::string bytes = "\xEF\xBB\xBF<?php\r\n$name = '中文';\n// 数据\r";
  test::PutFile(Path(), bytes);
  WriteUtf8Text(Path(), ReadUtf8Text(Path(), true, kGbk), true, kGbk);
  EXPECT_EQ(test::GetFile(Path()), bytes);
}

}  // namespace
}  // namespace dornis
