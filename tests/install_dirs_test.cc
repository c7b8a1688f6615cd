// Where the settings, the registry and the records live: beside the
// executable, or in the system's places for an executable in /usr/bin.

#include "platform/install_dirs.h"

#include <string>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "test_util.h"
#include "webserver/iis_provider.h"

namespace dornis {
namespace {

class ExecutableAt final : public test::EnvWrapper {
 public:
  explicit ExecutableAt(std::string dir) : EnvWrapper(Env::Default()), dir_(std::move(dir)) {}
  std::string ExecutableDir() override { return dir_; }

 private:
  std::string dir_;
};

TEST(InstallDirsTest, SystemInstallUsesEtcAndVarLibElseTheExecutablesDirectory) {
  struct Case {
    std::string exe_dir, settings, metabase, records;
  } cases[] = {
      {"/usr/bin/", "/etc/dornis/dornis.ini", "/var/lib/dornis/dornis-metabase.txt",
       "/var/lib/dornis/dornis-records"},
      {"/work/build/app/", "/work/build/app/dornis.ini", "/work/build/app/dornis-metabase.txt",
       "/work/build/app/dornis-records"},
      // Only /usr/bin itself: a local or private prefix keeps its files.
      {"/usr/local/bin/", "/usr/local/bin/dornis.ini", "/usr/local/bin/dornis-metabase.txt",
       "/usr/local/bin/dornis-records"},
      {"/srv/host1/usr/bin/", "/srv/host1/usr/bin/dornis.ini",
       "/srv/host1/usr/bin/dornis-metabase.txt", "/srv/host1/usr/bin/dornis-records"},
      {"/usr/bin/x/", "/usr/bin/x/dornis.ini", "/usr/bin/x/dornis-metabase.txt",
       "/usr/bin/x/dornis-records"},
  };
  for (const Case& c : cases) {
    ExecutableAt env(c.exe_dir);
    EXPECT_EQ(DefaultSettingsPath(&env), c.settings) << c.exe_dir;
    EXPECT_EQ(DefaultMetabasePath(&env), c.metabase) << c.exe_dir;
    EXPECT_EQ(DefaultRecordDir(&env), c.records) << c.exe_dir;
    // The window keeps its records beside its settings: the same place.
    EXPECT_EQ(RecordDirBeside(c.settings), c.records) << c.exe_dir;
  }
}

TEST(InstallDirsTest, RecordsOfOtherSettingsFilesStayBesideThem) {
  struct Case {
    std::string settings, records;
  } cases[] = {
      {"/etc/dornis/dornis.ini", "/var/lib/dornis/dornis-records"},
      {"/etc/dornis/sub/dornis.ini", "/etc/dornis/sub/dornis-records"},
      {"/etc/dornis.ini", "/etc/dornis-records"},
      {"/tmp/job/job.ini", "/tmp/job/dornis-records"},
      {"job.ini", "dornis-records"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordDirBeside(c.settings), c.records) << c.settings;
  EXPECT_EQ(StateDirFor("/etc/dornis/"), "/var/lib/dornis/");
  EXPECT_EQ(StateDirFor("/etc/"), "/etc/");
}

}  // namespace
}  // namespace dornis
