// CopyDir on real trees in a temporary directory.

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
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

// Every entry below `root` as "relative path" -> content ("<dir>" for a
// directory, "-> target" for a link).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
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
      {dir_ / "missing/", "File not found"},
      {dir_ / "plain/", "Invalid filename"},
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
  bool ListDir(const std::string& d, std::vector<DirEntry>* e) override {
    if (d == dir_) {
      e->clear();
      return false;
    }
    return EnvWrapper::ListDir(d, e);
  }

 private:
  std::string dir_;
};

TEST_F(CopyDirTest, UnlistableSourceGivesFalseAndNestedOneIsSkipped) {
  UnlistableEnv top(src_);
  EXPECT_FALSE(CopyDir(src_, dst_, true, &top));
  EXPECT_FALSE(fs::exists(dst_));

  UnlistableEnv nested(WithTrailingSeparator(src_ + "inc"));
  EXPECT_TRUE(CopyDir(src_, dst_, true, &nested));
  EXPECT_EQ(GetFile(dst_ + "index.php"), "top");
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

}  // namespace
}  // namespace dornis
