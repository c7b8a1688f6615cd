// The pieces of a site's database account that need no server: its name,
// its password and the hash the server is given, the [database] settings,
// and the configuration rewrite that puts the account into the site's file.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "mysql/password_hash.h"
#include "platform/env.h"
#include "platform/error.h"
#include "provisioning/config_stage.h"
#include "provisioning/database_account.h"
#include "provisioning/text_replace.h"
#include "settings/database_settings.h"
#include "settings/settings.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

const CodePage kUtf8(CodePage::kUtf8);
const CodePage kGbk(CodePage::kGbk);

std::string Hex(const std::array<uint8_t, 20>& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

TEST(PasswordHashTest, Sha1AndTheServersNativeHash) {
  // The standard's own vectors, across the padding's block boundary.
  struct Case {
    std::string data;
    const char* sha1;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Sha1(c.data)), c.sha1) << c.data.size();
  // What the server's PASSWORD('password') gives.
  EXPECT_EQ(NativePasswordHash("password"), "*2470C0C06DEE42FD1618BB99005ADCA2EC9D1E19");
}

TEST(AccountNameTest, FromTheDatabaseNameWithinTheServersLimit) {
  const std::string long_name = "a-very-long-domain-name_of_the_shop_test";
  struct Case {
    std::string db_name;
    CodePage code_page;
    std::string expected;  // empty: checked by the rule below
  } cases[] = {
      {"a_com", kUtf8, "a_com"},
      {std::string(32, 'x'), kUtf8, std::string(32, 'x')},
      {std::string(33, 'x'), kUtf8, ""},
      {long_name, kUtf8, ""},
      {"b\xC3\xBC" "cher_test", kUtf8, ""},      // bücher_test
      {kGbk.FromUtf8("b\xC3\xBC" "cher_test"), kGbk, ""},  // the same in code page 936
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    const std::string name = AccountNameFor(c.db_name, c.code_page);
    SCOPED_TRACE(c.db_name);
    EXPECT_LE(name.size(), kMaxAccountNameChars);
    for (char ch : name) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-') << name;
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(name, c.expected);
    } else {
      // A name of its own: what ASCII the name has, then its hash.
      ASSERT_GT(name.size(), 9u);
      EXPECT_EQ(name[name.size() - 9], '_');
    }
    seen.insert(name);
  }
  // One name per database name, the same for its text in either code page.
  EXPECT_EQ(seen.size(), std::size(cases) - 1);
  EXPECT_EQ(AccountNameFor(long_name, kUtf8).substr(0, 23), long_name.substr(0, 23));
  EXPECT_NE(AccountNameFor(long_name, kUtf8), AccountNameFor(long_name + "x", kUtf8));
}

// A source that gives what the test says, to see how the password is drawn.
class ScriptedRandomEnv : public test::EnvWrapper {
 public:
  std::string bytes;
  bool fail = false;
  void RandomBytes(void* buffer, size_t size) override {
    if (fail) throw Error("cannot read the system's random source: scripted");
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < size; ++i) {
      out[i] = static_cast<unsigned char>(bytes.empty() ? 0 : bytes[(next_++) % bytes.size()]);
    }
  }

 private:
  size_t next_ = 0;
};

TEST(AccountPasswordTest, DrawnFromTheSystemsSourceWithoutBias) {
  // From the real source: the length and alphabet, and never twice the same.
  std::set<std::string> drawn;
  for (int i = 0; i < 50; ++i) {
    const std::string password = NewAccountPassword(Env::Default());
    ASSERT_EQ(password.size(), kAccountPasswordChars);
    for (char c : password) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
    drawn.insert(password);
  }
  EXPECT_EQ(drawn.size(), 50u);

  // Bytes 248 and above would favour the first letters: they are skipped.
  ScriptedRandomEnv env;
  env.bytes = std::string("\xF8\xFF\x00\x3D\x3E", 5);  // 248, 255, 0, 61, 62
  EXPECT_EQ(NewAccountPassword(&env), std::string("A9A") + "A9A" + "A9A" + "A9A" + "A9A" +
                                          "A9A" + "A9A" + "A9A");
  // A source that cannot be read gives no password.
  env.fail = true;
  EXPECT_THROW(NewAccountPassword(&env), Error);
}

TEST(RandomSourceTest, FillsEveryByteAndNeverRepeats) {
  // More than one call of the system gives at once.
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  Env::Default()->RandomBytes(a.data(), a.size());
  Env::Default()->RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
  // Every byte value turns up in a megabyte, at the end too.
  std::set<unsigned char> values(a.begin() + (1 << 19), a.end());
  EXPECT_EQ(values.size(), 256u);
  Env::Default()->RandomBytes(nullptr, 0);  // nothing asked, nothing done
}

TEST(TextReplaceTest, OnePassAndBetweenMarks) {
  size_t db = 0, user = 0;
  // The account name holds the database text and the other way round:
  // neither is replaced inside the other's value.
  EXPECT_EQ(ReplaceEach("db=test user=test_user x=tester",
                        {{"test", "test_com", &db}, {"test_user", "test_com", &user}}, kUtf8),
            "db=test_com user=test_com x=test_comer");
  EXPECT_EQ(db, 2u);
  EXPECT_EQ(user, 1u);

  struct Case {
    std::string text, before, after, expected;
    size_t count;
  } cases[] = {
      {"pass='old';", "pass='", "'", "pass='NEW';", 1},
      {"pass='old'; pass='other'", "pass='", "'", "pass='NEW'; pass='NEW'", 2},
      {"pass='';", "pass='", "'", "pass='NEW';", 1},          // an empty password
      {"pass='old\nx';", "pass='", "'", "pass='old\nx';", 0},  // not across a line
      {"pass='old", "pass='", "'", "pass='old", 0},
      {"pass='old'", "", "'", "pass='old'", 0},
  };
  for (const Case& c : cases) {
    size_t count = 0;
    EXPECT_EQ(ReplaceBetween(c.text, c.before, c.after, "NEW", kUtf8, &count), c.expected)
        << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
  // A mark's byte inside a two-byte character of code page 936 is no mark:
  // 0x27 (') is never a second byte there, but 0x5C (\) is.
  const std::string gbk_pw = kGbk.FromUtf8("\xE5\xBC\x80");  // 开: 0xBF 0xAA
  size_t count = 0;
  EXPECT_EQ(ReplaceBetween("p=\"" + gbk_pw + "\"", "p=\"", "\"", "N", kGbk, &count), "p=\"N\"");
  EXPECT_EQ(count, 1u);
}

TEST(AccountConfigTest, TheSitesFileGetsTheAccountAndNothingElseOfIt) {
  TSiteJob job;
  job.DbNameField = "database_name_here";
  job.DomainField = "www.example.com";
  job.Accounts = {true, "tpl_admin", "'DB_PASSWORD', '", "'"};
  TDomainNames names{"a.com", "/srv/a.com/", "a_com"};
  const TSiteAccount account{"a_com", "Secret123"};
  const std::string wp =
      "define( 'DB_NAME', 'database_name_here' );\n"
      "define( 'DB_USER', 'tpl_admin' );\n"
      "define( 'DB_PASSWORD', 'Tpl\"Secret' );\n"
      "// https://www.example.com/\n";
  std::string out, problem;
  TReplaceCounts counts;
  ASSERT_TRUE(RewriteConfigText(wp, job, names, kUtf8, &out, &counts, &problem, &account))
      << problem;
  // (An 8-bit file's line breaks are the platform's.)
  const std::string nl = kLineBreak;
  EXPECT_EQ(out,
            "define( 'DB_NAME', 'a_com' );" + nl +
            "define( 'DB_USER', 'a_com' );" + nl +
            "define( 'DB_PASSWORD', 'Secret123' );" + nl +
            "// https://www.a.com/" + nl);
  EXPECT_EQ(counts.db_name, 1u);
  EXPECT_EQ(counts.user, 1u);
  EXPECT_EQ(counts.password, 1u);
  EXPECT_EQ(counts.domain, 1u);

  // A UTF-16 file gets the same.
  std::string utf16 = "\xFF\xFE";
  for (char c : wp) utf16 += std::string{c, '\0'};
  ASSERT_TRUE(RewriteConfigText(utf16, job, names, kUtf8, &out, nullptr, &problem, &account));
  EXPECT_NE(out.find(std::string("S\0e\0c\0r\0e\0t\0" "1\0" "2\0" "3\0", 18)), std::string::npos);

  // Without the account the two texts stay as the template has them.
  TReplaceCounts plain;
  ASSERT_TRUE(RewriteConfigText(wp, job, names, kUtf8, &out, &plain, &problem));
  EXPECT_NE(out.find("tpl_admin"), std::string::npos);
  EXPECT_NE(out.find("Tpl\"Secret"), std::string::npos);
  EXPECT_EQ(plain.user, 0u);
  EXPECT_EQ(plain.db_name, 1u);

  // A file that lacks either text cannot be rewritten; the problem names
  // the marks, never a password.
  for (auto [text, expected] : {
           std::pair{std::string("define( 'DB_USER', 'tpl_admin' );\n"), "文件中没有一行在 "},
           std::pair{std::string("define( 'DB_PASSWORD', 'x' );\n"), "文件中没有账户名文本 "},
       }) {
    EXPECT_FALSE(RewriteConfigText(text, job, names, kUtf8, &out, nullptr, &problem, &account));
    EXPECT_NE(problem.find(expected), std::string::npos) << problem;
    EXPECT_EQ(problem.find("Secret123"), std::string::npos);
  }
}

TEST(DatabaseSettingsTest, OffByDefaultAndReadAsWritten) {
  test::TempDir dir;
  const TDbAccounts none = LoadDatabaseAccounts(dir / "missing.ini");
  EXPECT_FALSE(none.enabled);
  EXPECT_EQ(none.UserText, "");
  test::PutFile(dir / "a.ini", "[database]\naccounts=0\nuser-text=root\n");
  EXPECT_FALSE(LoadDatabaseAccounts(dir / "a.ini").enabled);
  // Quotes keep a mark's own quote and blanks.
  test::PutFile(dir / "b.ini",
                "[quillon]\nedit1=/srv\n[database]\naccounts=1\nuser-text=tpl_admin\n"
                "password-before=\"'DB_PASSWORD', '\"\npassword-after=\"'\"\n");
  const TDbAccounts on = LoadDatabaseAccounts(dir / "b.ini");
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.UserText, "tpl_admin");
  EXPECT_EQ(on.PasswordBefore, "'DB_PASSWORD', '");
  EXPECT_EQ(on.PasswordAfter, "'");

  // The window's save keeps the section as the operator wrote it.
  SaveSettings(dir / "b.ini", LoadSettings(dir / "b.ini"));
  std::string saved = test::GetFile(dir / "b.ini");
  std::erase(saved, '\r');  // the platform's line breaks
  EXPECT_NE(saved.find("[database]\naccounts=1\nuser-text=tpl_admin\n"
                       "password-before=\"'DB_PASSWORD', '\"\npassword-after=\"'\"\n"),
            std::string::npos)
      << saved;
  EXPECT_TRUE(LoadDatabaseAccounts(dir / "b.ini").enabled);
}

}  // namespace
}  // namespace dornis
