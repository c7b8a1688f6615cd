// Each site's PHP as its own user, over HTTP: dornis-batch provisions sites
// with pools on, publishing them to a private nginx whose private PHP-FPM
// master includes the pools directory. As root it makes real users (named
// with a prefix of this process's own, deleted again when the case ends).
// One site's script cannot read another site's configuration file, each
// site's PHP runs as its own user, a rerun and a removal leave no user or
// pool the record does not hold, a run killed before PHP-FPM's reload is
// put right by the next, and a user name that exists is never taken over.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/command.h"
#include "tests/private_nginx.h"
#include "tests/site_users.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::HttpGet;
using test::PutFile;
using test::TempDir;
using test::Accounts;
using test::AccountSweeper;
using test::UidOf;


// The template: a script that says which user runs it and reads the file
// it is asked for, a configuration file with the site's own secret, and a
// static file.
const char kScript[] =
    "<?php\n"
    "preg_match('/^Uid:\\s+(\\d+)/m', file_get_contents('/proc/self/status'), $m);\n"
    "echo 'uid=', $m[1], \"\\n\";\n"
    "if (isset($_GET['read'])) {\n"
    "  $text = @file_get_contents($_GET['read']);\n"
    "  if ($text === false) { echo 'refused: ', error_get_last()['message']; }\n"
    "  else { echo 'read: ', $text; }\n"
    "}\n";

class SitePoolHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making users and pools needs root";
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    ::chmod(dir_.path().c_str(), 0755);
    tpl_ = dir_ / "tpl";
    PutFile(tpl_ + "/index.php", kScript);
    PutFile(tpl_ + "/inc/conn.php", "<?php $secret = 'secret of www.example.com';\n");
    PutFile(tpl_ + "/readme.txt", "static hello\n");
    sites_ = dir_ / "sites";
    fs::create_directories(sites_);
    // Every site user enters the site root; none may list it.
    ::chmod(sites_.c_str(), 0711);
    fs::copy_file(DORNIS_BATCH_BIN, dir_ / "dornis-batch");
    WriteSettings(nginx_.settings().reload_php);
  }

  void WriteSettings(const std::string& reload_php) {
    const NginxSettings& n = nginx_.settings();
    PutFile(dir_ / "dornis.ini",
            "[quillon]\nedit1=" + sites_ + "\nedit2=" + tpl_ +
                "\nedit7=test\nedit8=www.example.com\nedit11=" + tpl_ +
                "/inc/conn.php\ncheck=0\n"
                "[nginx]\nsites=" + n.sites + "\ncheck=" + n.check + "\nreload=" + n.reload +
                "\nlisten=" + n.listen + "\npools=" + n.pools + "\nsockets=" + n.sockets +
                "\ncheck-php=" + n.check_php + "\nreload-php=" + reload_php + "\nweb-group=" + n.web_group +
                "\nuser-prefix=" + sweeper_.prefix() + "\n");
  }

  // Runs dornis-batch with `args` on `domains`; its exit status.
  int Batch(const std::string& domains, const std::string& args = "") {
    PutFile(dir_ / "domains", domains);
    const std::string cmd = "cd '" + dir_.path() + "' && LC_ALL=C.UTF-8 ./dornis-batch" +
                            " --settings dornis.ini --domains domains " + args +
                            " >out 2>err";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() { return GetFile(dir_ / "out") + GetFile(dir_ / "err"); }

  std::string User(const std::string& domain_part) {
    return sweeper_.prefix() + domain_part;
  }
  std::vector<std::string> PoolFiles() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(nginx_.settings().pools)) {
      if (e.path().extension() == ".conf") files.push_back(e.path().filename());
    }
    return files;
  }
  std::vector<std::string> Sockets() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(nginx_.settings().sockets)) {
      if (e.path().extension() == ".sock") files.push_back(e.path().filename());
    }
    return files;
  }
  std::string Record(const std::string& domain) {
    return GetFile(dir_ / "dornis-records/" + domain + ".record");
  }
  // The mark the domain's record holds for its user.
  std::string Mark(const std::string& domain) {
    const std::string record = Record(domain);
    const size_t at = record.find("\nsite_user_mark=");
    if (at == std::string::npos) return "<no mark>";
    return record.substr(at + 16, record.find('\n', at + 16) - at - 16);
  }

  // The users a run may make: a prefix of this process's own, so that the
  // sweeper deletes only them.
  AccountSweeper sweeper_{"dt" + std::to_string(::getpid() % 100000) + "-"};
  test::PrivateNginx nginx_{/*with_php=*/false, /*with_pools=*/true};
  TempDir dir_;
  std::string tpl_, sites_;
};

TEST_F(SitePoolHttpTest, EachSitesPhpRunsAsItsOwnUserAndCannotReadAnothersFiles) {
  ASSERT_EQ(Batch("alpha.test\nbeta.test\n"), 0) << Output();
  // The first run of an installation says nothing failed: only the summary.
  EXPECT_EQ(GetFile(dir_ / "err"), "2 done, 0 failed\n");
  const std::string alpha = User("alpha_test"), beta = User("beta_test");
  std::map<std::string, std::string> users = Accounts("passwd", sweeper_.prefix());
  ASSERT_EQ(users.size(), 2u) << Output();
  EXPECT_EQ(users[alpha], "Dornis site alpha.test " + Mark("alpha.test"));
  EXPECT_EQ(users[beta], "Dornis site beta.test " + Mark("beta.test"));
  EXPECT_EQ(Mark("alpha.test").size(), 16u);
  EXPECT_NE(Mark("alpha.test"), Mark("beta.test"));
  // No shell, no home to log in to.
  struct passwd* pw = ::getpwnam(alpha.c_str());
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
  EXPECT_FALSE(fs::exists(pw->pw_dir)) << pw->pw_dir;
  EXPECT_EQ(Record("alpha.test").find("site_user_name=" + alpha + "\n") != std::string::npos,
            true)
      << Record("alpha.test");

  // Each site's PHP runs as its own user.
  test::HttpReply reply = nginx_.WaitFor("alpha.test", "/index.php", "uid=");
  EXPECT_NE(reply.body.find("uid=" + std::to_string(UidOf(alpha)) + "\n"), std::string::npos)
      << reply.status << " " << reply.body << nginx_.php_log();
  reply = nginx_.WaitFor("www.beta.test", "/index.php", "uid=");
  EXPECT_NE(reply.body.find("uid=" + std::to_string(UidOf(beta)) + "\n"), std::string::npos)
      << reply.body;

  // Alpha reads its own configuration file, never beta's.
  const std::string beta_conn = sites_ + "/beta.test/inc/conn.php";
  reply = HttpGet(nginx_.port(), "alpha.test",
                  "/index.php?read=" + sites_ + "/alpha.test/inc/conn.php");
  EXPECT_NE(reply.body.find("read: <?php $secret = 'secret of www.alpha.test';"),
            std::string::npos)
      << reply.body;
  reply = HttpGet(nginx_.port(), "alpha.test", "/index.php?read=" + beta_conn);
  EXPECT_NE(reply.body.find("refused: "), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("Permission denied"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("secret of"), std::string::npos) << reply.body;
  // Nor a file of beta's tree nginx serves to everybody.
  reply = HttpGet(nginx_.port(), "alpha.test",
                  "/index.php?read=" + sites_ + "/beta.test/readme.txt");
  EXPECT_NE(reply.body.find("Permission denied"), std::string::npos) << reply.body;

  // nginx serves the static file; its group reads no script.
  reply = HttpGet(nginx_.port(), "beta.test", "/readme.txt");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "static hello\n");
  test::ChildResult as_web_group = test::RunAsNobody([&](std::string* out) {
    // (nobody's group is nogroup, nginx's group here.)
    int fd = ::open((sites_ + "/beta.test/readme.txt").c_str(), O_RDONLY);
    *out += fd >= 0 ? "static:read " : "static:refused ";
    if (fd >= 0) ::close(fd);
    fd = ::open(beta_conn.c_str(), O_RDONLY);
    *out += fd >= 0 ? "conn:read" : "conn:refused";
    if (fd >= 0) ::close(fd);
    return 0;
  });
  EXPECT_EQ(as_web_group.output, "static:read conn:refused");

  // One pool file and one socket per site, the server files pointing at them.
  EXPECT_EQ(PoolFiles().size(), 2u);
  EXPECT_EQ(Sockets().size(), 2u);
  std::string server_files;
  for (const auto& e : fs::directory_iterator(nginx_.settings().sites)) {
    server_files += GetFile(e.path());
  }
  EXPECT_NE(server_files.find(nginx_.settings().sockets + "/dornis-alpha.test.sock"),
            std::string::npos);
}

TEST_F(SitePoolHttpTest, ARerunAndARemovalLeaveNoUserOrPoolTheRecordDoesNotHold) {
  ASSERT_EQ(Batch("alpha.test\nbeta.test\n"), 0) << Output();
  const std::map<std::string, std::string> first = Accounts("passwd", sweeper_.prefix());
  ASSERT_EQ(first.size(), 2u);
  ASSERT_NE(nginx_.WaitFor("alpha.test", "/index.php", "uid=").body.find("uid="),
            std::string::npos);

  // A rerun finds the sites registered: nothing new.
  EXPECT_EQ(Batch("alpha.test\nbeta.test\n"), 1) << Output();
  EXPECT_EQ(Accounts("passwd", sweeper_.prefix()), first);
  EXPECT_EQ(PoolFiles().size(), 2u);

  // The removal takes back the pools, the sockets and the users.
  ASSERT_EQ(Batch("alpha.test\nbeta.test\n", "--remove"), 0) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("alpha.test: 已删除 PHP 池 dornis-alpha.test"), std::string::npos) << out;
  EXPECT_NE(out.find("alpha.test: 已删除用户 " + User("alpha_test")), std::string::npos) << out;
  EXPECT_TRUE(Accounts("passwd", sweeper_.prefix()).empty()) << out;
  EXPECT_TRUE(Accounts("group", sweeper_.prefix()).empty()) << out;
  EXPECT_TRUE(PoolFiles().empty());
  EXPECT_TRUE(Sockets().empty());
  for (const char* domain : {"alpha.test", "beta.test"}) {
    EXPECT_NE(Record(domain).find("site_user=none\n"), std::string::npos) << Record(domain);
    EXPECT_NE(Record(domain).find("pool=none\n"), std::string::npos) << Record(domain);
  }
  EXPECT_FALSE(fs::exists(dir_ / "dornis-records/PHP-FPM.pending"));
  // A second removal finds nothing left.
  EXPECT_EQ(Batch("alpha.test\n", "--remove"), 0) << Output();
  EXPECT_NE(Output().find("alpha.test: 没有可删除的内容"), std::string::npos) << Output();
}

TEST_F(SitePoolHttpTest, ANameThatExistsIsNeverTakenOver) {
  // An operator's user of alpha's name and a group of beta's.
  const std::string alpha = User("alpha_test"), beta = User("beta_test");
  ASSERT_TRUE(RunCommand({"useradd", "--system", "--no-create-home", "--comment", "theirs",
                          alpha},
                         std::chrono::seconds(30))
                  .ok());
  ASSERT_TRUE(RunCommand({"groupadd", "--system", beta}, std::chrono::seconds(30)).ok());
  const uid_t theirs = UidOf(alpha);

  ASSERT_EQ(Batch("alpha.test\nbeta.test\n"), 0) << Output();
  std::map<std::string, std::string> users = Accounts("passwd", sweeper_.prefix());
  EXPECT_EQ(users[alpha], "theirs");
  EXPECT_EQ(users[alpha + "-2"], "Dornis site alpha.test " + Mark("alpha.test"));
  EXPECT_EQ(users[beta + "-2"], "Dornis site beta.test " + Mark("beta.test"));
  EXPECT_EQ(users.count(beta), 0u);
  // Alpha's files and PHP are the new user's, not the operator's.
  struct stat st;
  ASSERT_EQ(::stat((sites_ + "/alpha.test/index.php").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, UidOf(alpha + "-2"));
  test::HttpReply reply = nginx_.WaitFor("alpha.test", "/index.php", "uid=");
  EXPECT_NE(reply.body.find("uid=" + std::to_string(UidOf(alpha + "-2")) + "\n"),
            std::string::npos)
      << reply.body;

  // The removal leaves the operator's user and group alone.
  ASSERT_EQ(Batch("alpha.test\nbeta.test\n", "--remove"), 0) << Output();
  users = Accounts("passwd", sweeper_.prefix());
  EXPECT_EQ(users.size(), 1u);
  EXPECT_EQ(users[alpha], "theirs");
  EXPECT_EQ(UidOf(alpha), theirs);
  EXPECT_EQ(Accounts("group", sweeper_.prefix()).count(beta), 1u);

  // A pool file of the operator's under a site's pool name is not replaced.
  PutFile(nginx_.settings().pools + "/dornis-gamma.test.conf", "; the operator's\n");
  EXPECT_EQ(Batch("gamma.test\n"), 1) << Output();
  EXPECT_EQ(GetFile(nginx_.settings().pools + "/dornis-gamma.test.conf"), "; the operator's\n");
  EXPECT_NE(
      Output().find("dornis-gamma.test.conf 已存在, 且不是 Dornis 为 gamma.test 写的: 保留不动"),
      std::string::npos)
      << Output();
}

// A pool configuration PHP-FPM refuses (an operator's broken file beside
// Dornis's) is never reloaded, which would stop every site's PHP: the
// domain gets its line, PHP-FPM keeps running, and once the file is mended
// the next run reloads.
TEST_F(SitePoolHttpTest, AConfigurationPhpFpmRefusesIsNeverReloaded) {
  const std::string broken = nginx_.settings().pools + "/broken.conf";
  PutFile(broken, "[broken]\nlisten =\n");
  EXPECT_EQ(Batch("alpha.test\n"), 1) << Output();
  EXPECT_NE(Output().find("alpha.test"), std::string::npos);
  EXPECT_NE(Output().find("PHP-FPM 未重新加载 ("), std::string::npos) << Output();
  EXPECT_TRUE(fs::exists(dir_ / "dornis-records/PHP-FPM.pending"));
  EXPECT_TRUE(Sockets().empty());
  // The master still serves its own pool.
  EXPECT_EQ(nginx_.PhpRunning(), true);

  fs::remove(broken);
  EXPECT_EQ(Batch("beta.test\n"), 0) << Output();
  EXPECT_FALSE(fs::exists(dir_ / "dornis-records/PHP-FPM.pending"));
  test::HttpReply reply = nginx_.WaitFor("alpha.test", "/index.php", "uid=");
  EXPECT_NE(reply.body.find("uid=" + std::to_string(UidOf(User("alpha_test"))) + "\n"),
            std::string::npos)
      << reply.status << " " << reply.body;
}

// A site whose files cannot all be given to its user (a pipe in the site
// directory) is not registered; its user is recorded. A run killed after
// useradd, before the record said done, left the record at "started": the
// rerun takes that user again (it carries Dornis's comment for the domain)
// rather than making a second one.
TEST_F(SitePoolHttpTest, AUserMadeBeforeTheRunEndedIsTakenAgainNotMadeTwice) {
  fs::create_directories(sites_ + "/alpha.test");
  ASSERT_EQ(::mkfifo((sites_ + "/alpha.test/pipe").c_str(), 0644), 0);
  EXPECT_EQ(Batch("alpha.test\n"), 1) << Output();
  EXPECT_NE(Output().find("pipe: 既不是文件也不是目录, 不予转交"), std::string::npos) << Output();
  const std::string alpha = User("alpha_test");
  ASSERT_EQ(Accounts("passwd", sweeper_.prefix()).size(), 1u);
  std::string record = Record("alpha.test");
  ASSERT_NE(record.find("site_user=done\n"), std::string::npos) << record;
  EXPECT_NE(record.find("registration=none\n"), std::string::npos) << record;
  record.replace(record.find("site_user=done"), 14, "site_user=started");
  PutFile(dir_ / "dornis-records/alpha.test.record", record);

  fs::remove(sites_ + "/alpha.test/pipe");
  EXPECT_EQ(Batch("alpha.test\n"), 0) << Output();
  const std::map<std::string, std::string> users = Accounts("passwd", sweeper_.prefix());
  EXPECT_EQ(users.size(), 1u);
  EXPECT_EQ(users.count(alpha), 1u);
  EXPECT_NE(Record("alpha.test").find("site_user=done\n"), std::string::npos);
  test::HttpReply reply = nginx_.WaitFor("alpha.test", "/index.php", "uid=");
  EXPECT_NE(reply.body.find("uid=" + std::to_string(UidOf(alpha)) + "\n"), std::string::npos)
      << reply.body;
}

// A run killed after its record said the user was being made, before
// useradd; then another installation (or somebody by hand) makes a user of
// that name, with Dornis's comment for the domain: neither a removal nor a
// rerun takes it (no userdel, no files, no pool), whether the record holds
// a mark or was written before marks.
TEST_F(SitePoolHttpTest, AUserMadeByAnotherAfterTheRecordSaidStartedIsNeverAdopted) {
  struct Case {
    std::string domain;
    std::string mark;  // the killed run's record's
  };
  for (const Case& c : {Case{"alpha.test", "0123456789abcdef"}, Case{"beta.test", ""}}) {
    SCOPED_TRACE(c.domain);
    const std::string theirs = User(c.domain.substr(0, c.domain.find('.')) + "_test");
    PutFile(dir_ / ("dornis-records/" + c.domain + ".record"),
            "site_user=started\nsite_user_name=" + theirs + "\n" +
                (c.mark.empty() ? "" : "site_user_mark=" + c.mark + "\n"));
    ASSERT_TRUE(RunCommand({"useradd", "--no-create-home", "--comment",
                            "Dornis site " + c.domain, theirs},
                           std::chrono::seconds(30))
                    .ok());
    const uid_t uid = UidOf(theirs);

    EXPECT_EQ(Batch(c.domain + "\n", "--remove"), 1) << Output();
    EXPECT_NE(Output().find("无法证明是 Dornis 建立的"), std::string::npos) << Output();
    EXPECT_EQ(UidOf(theirs), uid);
    EXPECT_EQ(Record(c.domain).find(theirs), std::string::npos) << Record(c.domain);

    PutFile(dir_ / ("dornis-records/" + c.domain + ".record"),
            "site_user=started\nsite_user_name=" + theirs + "\n" +
                (c.mark.empty() ? "" : "site_user_mark=" + c.mark + "\n"));
    EXPECT_EQ(Batch(c.domain + "\n"), 0) << Output();
    EXPECT_NE(Output().find("无法证明是 Dornis 建立的"), std::string::npos) << Output();
    std::map<std::string, std::string> users = Accounts("passwd", sweeper_.prefix());
    EXPECT_EQ(users[theirs], "Dornis site " + c.domain);
    EXPECT_EQ(UidOf(theirs), uid);
    EXPECT_EQ(users[theirs + "-2"], "Dornis site " + c.domain + " " + Mark(c.domain));
    struct stat st;
    ASSERT_EQ(::stat((sites_ + "/" + c.domain + "/index.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, UidOf(theirs + "-2"));
    EXPECT_NE(GetFile(nginx_.settings().pools + "/dornis-" + c.domain + ".conf")
                  .find("user = " + theirs + "-2\n"),
              std::string::npos);

    ASSERT_EQ(Batch(c.domain + "\n", "--remove"), 0) << Output();
    users = Accounts("passwd", sweeper_.prefix());
    EXPECT_EQ(users.count(theirs + "-2"), 0u);
    EXPECT_EQ(UidOf(theirs), uid);
  }
}

// A site directory that was there before the run is the operator's: the
// removal keeps it, but what the site's user owned in it (its files, what
// its PHP wrote, with the user's group) is handed to root before userdel,
// so the next user given the same ids owns none of it.
TEST_F(SitePoolHttpTest, ARemovalLeavesNothingWithTheDeletedUsersIds) {
  PutFile(sites_ + "/alpha.test/operator.txt", "the operator's\n");
  ASSERT_EQ(Batch("alpha.test\n"), 0) << Output();
  const std::string alpha = User("alpha_test");
  const uid_t uid = UidOf(alpha);
  ASSERT_NE(uid, static_cast<uid_t>(-1));
  // A file the site's PHP wrote: the user's and its own group's.
  PutFile(sites_ + "/alpha.test/upload.txt", "uploaded\n");
  ASSERT_EQ(::chown((sites_ + "/alpha.test/upload.txt").c_str(), uid, getpwnam(alpha.c_str())->pw_gid), 0);
  const gid_t gid = getpwnam(alpha.c_str())->pw_gid;

  EXPECT_EQ(Batch("alpha.test\n", "--remove"), 1) << Output();
  EXPECT_EQ(Accounts("passwd", sweeper_.prefix()).count(alpha), 0u) << Output();
  ASSERT_TRUE(fs::exists(sites_ + "/alpha.test/operator.txt"));
  std::vector<std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(sites_ + "/alpha.test")) {
    struct stat st;
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    if (st.st_uid == uid || st.st_gid == gid) kept.push_back(e.path());
  }
  EXPECT_TRUE(kept.empty()) << ::testing::PrintToString(kept);
  EXPECT_EQ(GetFile(sites_ + "/alpha.test/upload.txt"), "uploaded\n");
}

// A removal killed right after its userdel, while it hands the user's former
// ids to root: what a process of the user's wrote in the kept site directory
// between the hand-back by name and userdel still has those ids. The next
// removal hands it to root all the same.
TEST_F(SitePoolHttpTest, ARemovalKilledAfterUserdelIsFinishedByTheNext) {
  PutFile(sites_ + "/alpha.test/operator.txt", "the operator's\n");
  ASSERT_EQ(Batch("alpha.test\n"), 0) << Output();
  const std::string alpha = User("alpha_test");
  const struct passwd* pw = getpwnam(alpha.c_str());
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;

  // chown stops once it goes by ids (after userdel): the removal is killed there.
  const std::string bin = dir_ / "bin";
  PutFile(bin + "/chown",
          "#!/bin/sh\ncase \"$*\" in *--from=[+0-9]*|*--from=:[+0-9]*)\n"
          "  echo $$ >\"$0.started\"; exec sleep 30;;\nesac\nexec /bin/chown \"$@\"\n");
  ::chmod((bin + "/chown").c_str(), 0755);
  PutFile(dir_ / "domains", "alpha.test\n");
  const std::string path = bin + ":" + ::getenv("PATH");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    ::setenv("PATH", path.c_str(), 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("./dornis-batch", "dornis-batch", "--settings", "dornis.ini", "--domains",
            "domains", "--remove", (char*)nullptr);
    ::_exit(127);
  }
  const std::string started = bin + "/chown.started";
  for (int i = 0; i < 600 && GetFile(started).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  const std::string sleeper = GetFile(started);
  ASSERT_NE(sleeper.find('\n'), std::string::npos) << "the removal never reached userdel";
  ::kill(std::stoi(sleeper), SIGKILL);
  ASSERT_EQ(Accounts("passwd", sweeper_.prefix()).count(alpha), 0u);  // userdel was done
  const std::string late = sites_ + "/alpha.test/late.txt";
  PutFile(late, "written late\n");
  ASSERT_EQ(::chown(late.c_str(), uid, gid), 0);

  Batch("alpha.test\n", "--remove");
  struct stat st;
  ASSERT_EQ(::lstat(late.c_str(), &st), 0) << Output();
  EXPECT_EQ(st.st_uid, 0u) << Output();
  EXPECT_EQ(st.st_gid, 0u) << Output();
  EXPECT_EQ(GetFile(late), "written late\n");
  EXPECT_EQ(Record("alpha.test").find("site_user_name=" + alpha), std::string::npos)
      << Record("alpha.test");
}

// The preview names each site's user, pool file and socket: new before
// the run, the next free name when the first is somebody else's, and the
// user an earlier run made.
TEST_F(SitePoolHttpTest, ThePreviewNamesTheSitesUserAndPool) {
  ASSERT_TRUE(RunCommand({"useradd", "--no-create-home", "--comment", "theirs",
                          User("beta_test")},
                         std::chrono::seconds(30))
                  .ok());
  const NginxSettings& n = nginx_.settings();
  auto foreseen = [&](const std::string& domain, const std::string& user,
                      const std::string& user_note, const std::string& pool_note) {
    return "  站点用户: " + user + user_note + "\n  PHP 池: " + n.pools + "/dornis-" + domain +
           ".conf -> " + n.sockets + "/dornis-" + domain + ".sock" + pool_note + "\n";
  };
  Batch("alpha.test\nbeta.test\n", "--dry-run");
  EXPECT_NE(Output().find(foreseen("alpha.test", User("alpha_test"), " (新建)", " (新建)")),
            std::string::npos)
      << Output();
  EXPECT_NE(Output().find(foreseen("beta.test", User("beta_test") + "-2", " (新建)", " (新建)")),
            std::string::npos)
      << Output();
  // A run that made alpha's user and stopped before its pool (a pipe in
  // the site directory).
  fs::create_directories(sites_ + "/alpha.test");
  ASSERT_EQ(::mkfifo((sites_ + "/alpha.test/pipe").c_str(), 0644), 0);
  EXPECT_EQ(Batch("alpha.test\n"), 1) << Output();
  Batch("alpha.test\n", "--dry-run");
  EXPECT_NE(Output().find(foreseen("alpha.test", User("alpha_test"), " (先前运行建立)", " (新建)")),
            std::string::npos)
      << Output();
}

TEST_F(SitePoolHttpTest, ARunKilledBeforePhpFpmsReloadIsPutRightByTheNext) {
  // The reload hangs: the run is killed while it waits for it, its pools
  // written and noted but never loaded.
  const std::string hang = dir_ / "hang";
  PutFile(hang, "#!/bin/sh\ntouch \"$0.started\"\nexec sleep 30\n");
  ::chmod(hang.c_str(), 0755);
  WriteSettings(hang);
  PutFile(dir_ / "domains", "alpha.test\nbeta.test\n");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("./dornis-batch", "dornis-batch", "--settings", "dornis.ini", "--domains",
            "domains", (char*)nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 600 && !fs::exists(hang + ".started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(hang + ".started"));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(fs::exists(dir_ / "dornis-records/PHP-FPM.pending"));
  EXPECT_EQ(PoolFiles().size(), 2u);
  EXPECT_EQ(Sockets().size(), 0u);  // never loaded

  // The next run (of any list) reloads PHP-FPM and nginx first.
  WriteSettings(nginx_.settings().reload_php);
  EXPECT_EQ(Batch("alpha.test\nbeta.test\n"), 1) << Output();  // registered already
  EXPECT_FALSE(fs::exists(dir_ / "dornis-records/PHP-FPM.pending"));
  EXPECT_EQ(Accounts("passwd", sweeper_.prefix()).size(), 2u);
  for (const char* domain : {"alpha.test", "beta.test"}) {
    const std::string user = User(std::string(domain).replace(std::string(domain).find('.'), 1, "_"));
    test::HttpReply reply = nginx_.WaitFor(domain, "/index.php", "uid=");
    EXPECT_NE(reply.body.find("uid=" + std::to_string(UidOf(user)) + "\n"), std::string::npos)
        << domain << ": " << reply.status << " " << reply.body;
  }
  ASSERT_EQ(Batch("alpha.test\nbeta.test\n", "--remove"), 0) << Output();
  EXPECT_TRUE(Accounts("passwd", sweeper_.prefix()).empty()) << Output();
  EXPECT_TRUE(PoolFiles().empty());
}


// A run killed the moment its pool file or its nginx server file is
// complete under its temporary name, before it takes the file's name: the
// rerun serves the site and takes that temporary file back, and the
// removal leaves nothing in the operator's directories. A temporary name
// that is not Dornis's file for the site (somebody else's content) stays.
TEST_F(SitePoolHttpTest, ATemporaryFileAKilledRunLeftIsTakenBack) {
  struct Case {
    const char* file;  // the one the run is killed at
    std::string dir;
  };
  for (const Case& c : {Case{"dornis-alpha.test.conf", nginx_.settings().pools},
                        Case{"1-alpha.test.conf", nginx_.settings().sites}}) {
    SCOPED_TRACE(c.file);
    const std::string decoy = c.dir + "/" + c.file + ".dornis-tmp-999999-1";
    PutFile(decoy, "somebody's\n");
    PutFile(dir_ / "domains", "alpha.test\n");
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("LD_PRELOAD", DORNIS_KILL_AT_RENAME_LIB, 1);
      ::setenv("DORNIS_KILL_AT_RENAME", (std::string("/") + c.file).c_str(), 1);
      ::execl("./dornis-batch", "dornis-batch", "--settings", "dornis.ini", "--domains",
              "domains", (char*)nullptr);
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // What the killed run left: the whole file under its temporary name.
    auto temporaries = [&] {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(c.dir)) {
        const std::string name = e.path().filename();
        if (name.find(".dornis-tmp-") != std::string::npos) found.push_back(name);
      }
      std::sort(found.begin(), found.end());
      return found;
    };
    ASSERT_EQ(temporaries().size(), 2u);

    // The preview foresees that the rerun completes the site.
    EXPECT_EQ(Batch("alpha.test\n", "--dry-run"), 0) << Output();
    EXPECT_EQ(Batch("alpha.test\n"), 0) << Output();
    EXPECT_EQ(temporaries(), std::vector<std::string>{fs::path(decoy).filename()});
    const std::string user = User("alpha_test");
    test::HttpReply reply = nginx_.WaitFor("alpha.test", "/index.php", "uid=");
    EXPECT_NE(reply.body.find("uid=" + std::to_string(UidOf(user)) + "\n"), std::string::npos)
        << reply.status << " " << reply.body;

    ASSERT_EQ(Batch("alpha.test\n", "--remove"), 0) << Output();
    EXPECT_TRUE(PoolFiles().empty());
    EXPECT_TRUE(Accounts("passwd", sweeper_.prefix()).empty()) << Output();
    EXPECT_EQ(temporaries(), std::vector<std::string>{fs::path(decoy).filename()});
    EXPECT_EQ(GetFile(decoy), "somebody's\n");
    fs::remove(decoy);
  }
}

}  // namespace
}  // namespace dornis
