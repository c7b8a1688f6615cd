// The metabase shared by several processes: runs at once, a process killed
// in the middle of a registration, a damaged file, keys left behind, the
// file's mode, owner and older content.
#include "webserver/metabase.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>
#ifdef _WIN32
#include <atomic>
#include <thread>
#endif

#include "platform/automation.h"
#include "platform/file_lock.h"
#include "provisioning/web_site.h"
#include "tests/test_util.h"
#include "webserver/reasons.h"
#include "webserver/iis_provider.h"

namespace dornis {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

const CodePage kGbk(CodePage::kGbk);

Variant Text(const std::string& s) { return Variant::Text(s); }

// A complete site as the provider writes it.
std::string SiteText(int n, const std::string& domain) {
  std::string num = std::to_string(n);
  return "[W3SVC/" + num + "]\nServerComment=text:" + domain +
         "\nServerBindings=array:\":80:" + domain + "\",\":80:www." + domain +
         "\"\n[W3SVC/" + num + "/root]\nPath=text:/srv/" + domain +
         "/\nAppRoot=text:LM/W3SVC/" + num + "/Root\n";
}

#ifndef _WIN32

// Runs `body` in a child process; its exit status (or 128 + signal).
template <typename Fn>
int InChild(Fn body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Forwards to another Automation; the process kills itself at the nth call
// of `member`.
class KillingAutomation : public Automation {
 public:
  KillingAutomation(Automation* target, std::string member, int nth)
      : target_(target), member_(std::move(member)), nth_(nth) {}

  DispatchPtr CreateObject(const std::string& progid) override {
    return std::make_shared<Object>(this, target_->CreateObject(progid));
  }

 private:
  class Object : public IDispatchObject {
   public:
    Object(KillingAutomation* owner, DispatchPtr target)
        : owner_(owner), target_(std::move(target)) {}
    Variant Invoke(const std::string& name, InvokeKind kind,
                   const std::vector<Arg>& args) override {
      if (NamesEqual(name, owner_->member_) && ++owner_->calls_ == owner_->nth_) {
        ::raise(SIGKILL);
      }
      Variant result = target_->Invoke(name, kind, args);
      if (!result.is_object()) return result;
      return Variant::Object(std::make_shared<Object>(owner_, result.AsObject()));
    }

   private:
    KillingAutomation* owner_;
    DispatchPtr target_;
  };

  Automation* target_;
  std::string member_;
  int nth_;
  int calls_ = 0;
};

#endif  // !_WIN32

class MetabaseTest : public ::testing::Test {
 protected:
  MetabaseTest() { RegisterIisProvider(&iis_, metabase_); }

  DispatchPtr Service(ClassRegistry* iis = nullptr) {
    return (iis ? iis : &iis_)
        ->CreateObject(kIisProgId)
        ->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
        .AsObject();
  }

  // A property of site n (or of its root directory); empty when the key
  // does not exist.
  Variant Read(int n, const std::string& property, bool root = false) {
    try {
      DispatchPtr key =
          Service()->CallMethod("GetObject", {Text("IIsWebServer"), Text(std::to_string(n))})
              .AsObject();
      if (root) key = key->CallMethod("GetObject", {Text("IIsWebVirtualDir"), Text("Root")}).AsObject();
      return key->GetProperty(property);
    } catch (const AutomationError&) {
      return Variant();
    }
  }

  bool Register(const std::string& domain, std::string* reason = nullptr,
                Automation* automation = nullptr) {
    return CreateWebSite(domain, "/srv/" + domain + "/", automation ? automation : &iis_,
                         kGbk, reason);
  }

  // The names in the metabase's directory other than the metabase and its
  // lock: temporary files left behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name != "metabase.txt" && name != "metabase.txt.lock") names.push_back(name);
    }
    return names;
  }

  TempDir dir_;
  std::string metabase_ = dir_ / "metabase.txt";
  ClassRegistry iis_;
};

#ifndef _WIN32

TEST_F(MetabaseTest, ProcessesRegisteringAtOnceLoseNothing) {
  constexpr int kProcesses = 3;
  constexpr int kSites = 60;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      if (::read(gate[0], &c, 1) < 0) ::_exit(3);  // all start together
      ClassRegistry iis;
      RegisterIisProvider(&iis, metabase_);
      for (int i = 0; i < kSites; ++i) {
        std::string domain = "p" + std::to_string(p) + "-" + std::to_string(i) + ".test";
        if (!CreateWebSite(domain, "/srv/" + domain + "/", &iis, kGbk)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // end of file: the children go
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // Every site once, numbers 1..all, each complete with its own number.
  std::set<std::string> domains;
  for (int n = 1; n <= kProcesses * kSites; ++n) {
    Variant comment = Read(n, "ServerComment");
    ASSERT_TRUE(comment.is_text()) << "site " << n;
    domains.insert(comment.AsText());
    EXPECT_EQ(Read(n, "Path", true), Text("/srv/" + comment.AsText() + "/")) << n;
    EXPECT_EQ(Read(n, "AppRoot", true), Text("LM/W3SVC/" + std::to_string(n) + "/Root"));
  }
  EXPECT_EQ(domains.size(), static_cast<size_t>(kProcesses * kSites));
  EXPECT_TRUE(Read(kProcesses * kSites + 1, "ServerComment").is_empty());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(MetabaseTest, ASiteCutBetweenItsCommitsIsReplaced) {
  struct Case {
    const char* next;      // the domain registered after the kill
    int next_site;         // the number it gets
  };
  const std::vector<Case> cases = {{"a.com", 2}, {"b.com", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    PutFile(metabase_, SiteText(1, "x.com"));
    // The second setinfo of a registration is the root directory's commit.
    int status = InChild([&] {
      ClassRegistry iis;
      RegisterIisProvider(&iis, metabase_);
      KillingAutomation killer(&iis, "setinfo", 2);
      Register("a.com", nullptr, &killer);
    });
    ASSERT_EQ(status, 128 + SIGKILL);
    EXPECT_EQ(Read(2, "ServerComment"), Text("a.com"));  // the first commit is there
    EXPECT_TRUE(Read(2, "Path", true).is_empty());

    std::string reason;
    EXPECT_TRUE(Register(c.next, &reason)) << reason;
    EXPECT_EQ(Read(c.next_site, "ServerComment"), Text(c.next));
    EXPECT_EQ(Read(c.next_site, "Path", true), Text(std::string("/srv/") + c.next + "/"));
    EXPECT_EQ(Read(1, "ServerComment"), Text("x.com"));
    // a.com itself is never blocked by what the killed run left.
    EXPECT_TRUE(Register("a.com", &reason) == (std::string(c.next) != "a.com")) << reason;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

#else  // Windows

// Registrations that share the metabase from threads, each with a provider
// of its own as another process would have: the lock (LockFileEx, one
// holder per handle) and the file's sharing let every one through.
TEST_F(MetabaseTest, RegistrationsAtOnceLoseNothing) {
  constexpr int kRuns = 3;
  constexpr int kSites = 20;
  std::vector<std::thread> runs;
  std::atomic<int> failures{0};
  for (int p = 0; p < kRuns; ++p) {
    runs.emplace_back([&, p] {
      ClassRegistry iis;
      RegisterIisProvider(&iis, metabase_);
      for (int i = 0; i < kSites; ++i) {
        std::string domain = "p" + std::to_string(p) + "-" + std::to_string(i) + ".test";
        std::string reason;
        if (!CreateWebSite(domain, "/srv/" + domain + "/", &iis, kGbk, &reason)) {
          ADD_FAILURE() << domain << ": " << reason;
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : runs) t.join();
  ASSERT_EQ(failures, 0);

  // Every site once, numbers 1..all, each complete with its own number.
  std::set<std::string> domains;
  for (int n = 1; n <= kRuns * kSites; ++n) {
    Variant comment = Read(n, "ServerComment");
    ASSERT_TRUE(comment.is_text()) << "site " << n;
    domains.insert(comment.AsText());
    EXPECT_EQ(Read(n, "Path", true), Text("/srv/" + comment.AsText() + "/")) << n;
  }
  EXPECT_EQ(domains.size(), static_cast<size_t>(kRuns * kSites));
  EXPECT_TRUE(Read(kRuns * kSites + 1, "ServerComment").is_empty());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

#endif  // _WIN32

TEST_F(MetabaseTest, AnUnfinishedSiteAboveAGapDoesNotHoldItsNames) {
  // Site 2 was removed by hand; site 3, a.com's, was cut between its
  // commits.
  PutFile(metabase_, SiteText(1, "x.com") +
                         "[W3SVC/3]\nServerComment=text:a.com\n"
                         "ServerBindings=array:\":80:a.com\",\":80:www.a.com\"\n"
                         "# unfinished\n");
  std::string reason;
  EXPECT_TRUE(Register("a.com", &reason)) << reason;
  EXPECT_EQ(Read(2, "Path", true), Text("/srv/a.com/"));
  // A complete site does hold them.
  EXPECT_FALSE(Register("A.com", &reason));
  EXPECT_NE(reason.find(Compose(" 已被 W3SVC/2 占用")), std::string::npos) << reason;
}

TEST_F(MetabaseTest, ASiteWhoseRootCommitFailsIsNotTakenWhileItsRunLasts) {
  // The same registration's session still holds the site: Create refuses
  // its number until the session ends.
  DispatchPtr service = Service();
  DispatchPtr site =
      service->CallMethod("Create", {Text("IIsWebServer"), Text("1")}).AsObject();
  site->SetProperty("ServerComment", Text("a.com"));
  site->CallMethod("SetInfo");
  EXPECT_THROW(service->CallMethod("Create", {Text("IIsWebServer"), Text("1")}),
               AutomationError);
  site.reset();
  service.reset();
  // Ended: the unfinished site's number is free again.
  EXPECT_TRUE(Register("b.com"));
  EXPECT_EQ(Read(1, "ServerComment"), Text("b.com"));
  EXPECT_TRUE(Read(2, "ServerComment").is_empty());
}

TEST_F(MetabaseTest, ADamagedMetabaseIsLeftAsItIs) {
  const std::string text = SiteText(1, "x.com") + "[W3SVC/2]\nServerComment=y.com\n" +
                           SiteText(3, "z.com");
  PutFile(metabase_, text);
#ifndef _WIN32
  ASSERT_EQ(::chmod(metabase_.c_str(), 0640), 0);
#endif
  for (const char* domain : {"a.com", "x.com"}) {
    std::string reason;
    EXPECT_FALSE(Register(domain, &reason));
    EXPECT_NE(reason.find(Compose(kReasonMetabaseDamaged, {metabase_, "8"})), std::string::npos) << reason;
  }
  EXPECT_EQ(GetFile(metabase_), text);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(metabase_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif

  // Mended by hand, it is used again.
  std::string mended = text;
  mended.replace(mended.find("=y.com"), 6, "=text:y.com");
  PutFile(metabase_, mended);
  EXPECT_TRUE(Register("a.com"));
  EXPECT_EQ(Read(4, "ServerComment"), Text("a.com"));
}

#ifndef _WIN32

TEST_F(MetabaseTest, ALeftoverRootKeyIsNotAdoptedAndTheRewriteKeepsModeAndOwner) {
  // Site 2 was removed by hand, its root directory's section forgotten.
  PutFile(metabase_, SiteText(1, "x.com") +
                         "[W3SVC/2/root]\nPath=text:/old/\nAccessRead=bool:false\n"
                         "AppFriendlyName=text:old\n");
  ASSERT_EQ(::chmod(metabase_.c_str(), 0604), 0);
  ASSERT_EQ(::chown(metabase_.c_str(), 65534, 65534), 0) << "run as root";
  std::string reason;
  ASSERT_TRUE(Register("a.com", &reason)) << reason;
  EXPECT_EQ(Read(2, "Path", true), Text("/srv/a.com/"));
  EXPECT_EQ(Read(2, "AccessRead", true), Variant::Bool(true));
  EXPECT_EQ(GetFile(metabase_).find("old"), std::string::npos) << GetFile(metabase_);
  struct stat st;
  ASSERT_EQ(::stat(metabase_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

#endif  // !_WIN32

TEST_F(MetabaseTest, ARewriteCutByAKillLeavesNoTemporaryForGood) {
  PutFile(metabase_, SiteText(1, "x.com"));
  // What a process killed while rewriting leaves beside the metabase.
  PutFile(metabase_ + ".dornis-tmp-99999-0", "[W3SVC/1]\nServerCom");
  PutFile(dir_ / "other.txt.dornis-tmp-1-0", "not ours");
  ASSERT_TRUE(Register("a.com"));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"other.txt.dornis-tmp-1-0"});
  EXPECT_EQ(Read(2, "ServerComment"), Text("a.com"));
}

TEST_F(MetabaseTest, AnOlderMetabaseIsExtendedNotRewritten) {
  const std::string old =
      "# Web sites registered by Dornis: one [section] per key, each line\n"
      "# Name=type:value with type text, bool or array.\n" +
      SiteText(1, "x.com") + SiteText(2, "y.com");
  PutFile(metabase_, old);
  ASSERT_TRUE(Register("a.com"));
  const std::string now = GetFile(metabase_);
  EXPECT_EQ(now.substr(0, old.size()), old);
  EXPECT_EQ(Read(1, "Path", true), Text("/srv/x.com/"));
  EXPECT_EQ(Read(3, "Path", true), Text("/srv/a.com/"));
  // A repeated section overrides what the earlier one said.
  PutFile(metabase_, now + "[W3SVC/1/ROOT]\nPath=text:/elsewhere/\n");
  EXPECT_EQ(Read(1, "Path", true), Text("/elsewhere/"));
  EXPECT_EQ(Read(1, "AppRoot", true), Text("LM/W3SVC/1/Root"));
}

TEST_F(MetabaseTest, EachProcessSeesWhatOthersChanged) {
  ClassRegistry other;
  RegisterIisProvider(&other, metabase_);
  EXPECT_TRUE(Register("a.com"));
  EXPECT_TRUE(CreateWebSite("b.com", "/srv/b.com/", &other, kGbk));  // after a.com
  EXPECT_EQ(Read(2, "ServerComment"), Text("b.com"));
  EXPECT_FALSE(Register("b.com"));
  EXPECT_TRUE(Register("c.com"));
  // An edit by hand that keeps the file's size, in place: site 3 becomes
  // d.com.
  std::string text = GetFile(metabase_);
  {
    std::fstream f(metabase_, std::ios::in | std::ios::out | std::ios::binary);
    for (size_t at = text.find("c.com"); at != std::string::npos;
         at = text.find("c.com", at + 1)) {
      f.seekp(static_cast<std::streamoff>(at));
      f << "d";
    }
  }
  EXPECT_FALSE(CreateWebSite("d.com", "/srv/d.com/", &other, kGbk));
  EXPECT_TRUE(Register("c.com"));
  EXPECT_EQ(Read(4, "ServerComment"), Text("c.com"));
  // Deleted: a fresh start.
  std::filesystem::remove(metabase_);
  EXPECT_TRUE(Register("z.com"));
  EXPECT_EQ(Read(1, "ServerComment"), Text("z.com"));
}

#ifndef _WIN32

TEST_F(MetabaseTest, AMetabaseReachedThroughALinkStaysALink) {
  TempDir elsewhere;
  const std::string target = elsewhere / "shared-metabase.txt";
  PutFile(target, SiteText(1, "x.com"));
  std::filesystem::create_symlink(target, metabase_);
  ASSERT_TRUE(Register("a.com"));
  EXPECT_TRUE(std::filesystem::is_symlink(metabase_));
  EXPECT_NE(GetFile(target).find("ServerComment=text:a.com"), std::string::npos);
  // A rewrite (a leftover key dropped) goes to the target too.
  PutFile(target, GetFile(target) + "[W3SVC/3/root]\nPath=text:/old/\n");
  ASSERT_TRUE(Register("b.com"));
  EXPECT_TRUE(std::filesystem::is_symlink(metabase_));
  EXPECT_EQ(GetFile(target).find("/old/"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(target + ".lock"));
}

TEST_F(MetabaseTest, ARefusedCommitLeavesNothingAsAnUnprivilegedUser) {
  // File modes only bind an unprivileged process.
  PutFile(metabase_, SiteText(1, "x.com"));
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(metabase_.c_str(), 0444), 0);
  PutFile(metabase_ + ".lock", "");
  ASSERT_EQ(::chmod((metabase_ + ".lock").c_str(), 0666), 0);
  const std::string before = GetFile(metabase_);
  int status = InChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ClassRegistry iis;
    RegisterIisProvider(&iis, metabase_);
    std::string reason;
    if (CreateWebSite("a.com", "/srv/a.com/", &iis, kGbk, &reason)) ::_exit(1);
    ::_exit(reason.find("access denied") != std::string::npos ? 0 : 4);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(GetFile(metabase_), before);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A deletion is appended, not a rewrite of the whole file, and another
// process reading only what was appended sees the site gone, its number
// free for the next site and the sites above it still found.
TEST_F(MetabaseTest, DeletionsAreAppendedAndSeenByOthers) {
  PutFile(metabase_, SiteText(1, "a.com") + SiteText(2, "b.com") + SiteText(3, "c.com"));
  ClassRegistry other;
  RegisterIisProvider(&other, metabase_);
  ASSERT_EQ(FindWebSite("b.com", &other), SiteLookup::kRegistered);  // read before

  std::string before = GetFile(metabase_);
  Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("2")});
  EXPECT_EQ(GetFile(metabase_).substr(0, before.size()), before);
  EXPECT_EQ(FindWebSite("b.com", &other), SiteLookup::kAbsent);
  std::string detail;
  EXPECT_EQ(FindWebSite("c.com", &other, &detail), SiteLookup::kRegistered);
  EXPECT_EQ(detail, Compose(kReasonSiteServes, {"3", "c.com"}));
  ASSERT_TRUE(CreateWebSite("d.com", "/srv/d.com/", &other, kGbk));
  EXPECT_EQ(Read(2, "ServerComment"), Text("d.com"));
  EXPECT_EQ(Read(2, "Path", true), Text("/srv/d.com/"));

  // The highest site goes whole, with the abandoned number right below it.
  Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("2")});
  before = GetFile(metabase_);
  Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("3")});
  EXPECT_EQ(GetFile(metabase_).substr(0, before.size()), before);
  for (ClassRegistry* iis : {&iis_, &other}) {
    EXPECT_EQ(FindWebSite("c.com", iis), SiteLookup::kAbsent);
  }
  ASSERT_TRUE(CreateWebSite("e.com", "/srv/e.com/", &other, kGbk));
  EXPECT_EQ(Read(2, "ServerComment"), Text("e.com"));
  EXPECT_TRUE(Read(3, "ServerComment").is_empty());
  // Read whole, the file says the same.
  ClassRegistry fresh;
  RegisterIisProvider(&fresh, metabase_);
  EXPECT_EQ(FindWebSite("e.com", &fresh, &detail), SiteLookup::kRegistered);
  EXPECT_EQ(detail, Compose(kReasonSiteServes, {"2", "e.com"}));
  EXPECT_EQ(FindWebSite("a.com", &fresh, &detail), SiteLookup::kRegistered);
  EXPECT_EQ(FindWebSite("d.com", &fresh), SiteLookup::kAbsent);
}

// A site cut between its two commits, however that came about, does not
// carry its domain once its run is over: the lookup before the domain finds
// nothing, the registration takes the number, and removal leaves it alone.
TEST_F(MetabaseTest, AnUnfinishedSiteNeverBlocksItsDomain) {
  struct Case {
    const char* what;
    std::function<void()> cut;  // leaves a.com's site 2 unfinished or gone
    bool left_unfinished = true;
  };
  const std::vector<Case> cases = {
      {"killed between the commits",
       [&] {
         int status = InChild([&] {
           ClassRegistry iis;
           RegisterIisProvider(&iis, metabase_);
           KillingAutomation killer(&iis, "setinfo", 2);
           Register("a.com", nullptr, &killer);
         });
         EXPECT_EQ(status, 128 + SIGKILL);
       }},
      {"nginx refused the site",
       [&] {
         NginxSettings nginx;
         nginx.sites = dir_ / "nginx";
         std::filesystem::create_directories(nginx.sites);
         nginx.check = "false";
         nginx.reload = "true";
         ClassRegistry iis;
         RegisterIisProvider(&iis, metabase_, SharedFile::Default(), nginx);
         std::string reason;
         EXPECT_TRUE(Register("a.com", &reason, &iis)) << reason;
         // The run's end takes the refused site back.
         std::vector<RefusedSite> refused;
         EXPECT_TRUE(PublishPendingSites(&iis, &refused, &reason)) << reason;
         ASSERT_EQ(refused.size(), 1u);
         EXPECT_EQ(refused[0].domain, "a.com");
       },
       /*left_unfinished=*/false},
      {"the second commit not written (a full disk)",
       [&] {
         PutFile(metabase_, GetFile(metabase_) +
                                "[W3SVC/2]\nServerComment=text:a.com\n"
                                "ServerBindings=array:\":80:a.com\",\":80:www.a.com\"\n"
                                "# unfinished\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutFile(metabase_, SiteText(1, "x.com"));
    c.cut();
    if (c.left_unfinished) {
      ASSERT_EQ(Read(2, "ServerComment"), Text("a.com"));
    }
    ASSERT_TRUE(Read(2, "Path", true).is_empty());

    std::string detail;
    EXPECT_EQ(FindWebSite("a.com", &iis_, &detail), SiteLookup::kAbsent) << detail;
    std::string reason;
    EXPECT_TRUE(Register("a.com", &reason)) << reason;
    EXPECT_EQ(Read(2, "Path", true), Text("/srv/a.com/"));
    EXPECT_TRUE(Read(3, "ServerComment").is_empty());
    EXPECT_EQ(FindWebSite("a.com", &iis_, &detail), SiteLookup::kRegistered);
    EXPECT_EQ(detail, Compose(kReasonSiteServes, {"2", "a.com"}));
  }
}

// The sessions of one domain (its lookup and its registration) wait for the
// registry's lock once, in all, and say which lock held them up. The next
// domain has its own wait.
TEST_F(MetabaseTest, ADomainWaitsForTheLockOnceAndNamesIt) {
  constexpr auto kWait = std::chrono::milliseconds(500);
  PutFile(metabase_, SiteText(1, "x.com"));
  ClassRegistry iis;
  RegisterIisProvider(&iis, metabase_, SharedFile::Default(), NginxSettings(), kWait);
  std::unique_ptr<FileLock> held = FileLock::Acquire(metabase_ + ".lock", kWait);
  for (const char* domain : {"a.com", "b.com"}) {
    SCOPED_TRACE(domain);
    const auto start = std::chrono::steady_clock::now();
    std::string detail, reason;
    EXPECT_EQ(FindWebSite(domain, &iis, &detail), SiteLookup::kFailed);
    EXPECT_FALSE(CreateWebSite(domain, std::string("/srv/") + domain + "/", &iis, kGbk, &reason));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kWait);
    EXPECT_LT(waited, kWait * 9 / 5);  // not once for every call (four times before)
    for (const std::string& text : {detail, reason}) {
      EXPECT_NE(text.find(Compose("锁 %1,", {metabase_ + ".lock"})), std::string::npos) << text;
    }
  }
  held.reset();
  EXPECT_TRUE(Register("a.com"));
  EXPECT_EQ(Read(2, "ServerComment"), Text("a.com"));
}

// What a run settles before its first domain (the server files a killed
// run left) waits for the lock within that domain's one wait, and without
// publishing it does not wait at all: a run of one domain is held up once.
TEST_F(MetabaseTest, TheSettleBeforeTheFirstDomainWaitsWithinItsOneWait) {
  constexpr auto kWait = std::chrono::milliseconds(500);
  PutFile(metabase_, SiteText(1, "x.com"));
  for (bool publishing : {false, true}) {
    SCOPED_TRACE(publishing ? "publishing to nginx" : "without publishing");
    NginxSettings nginx;
    if (publishing) nginx.sites = dir_ / "sites";
    ClassRegistry iis;
    RegisterIisProvider(&iis, metabase_, SharedFile::Default(), nginx, kWait);
    std::unique_ptr<FileLock> held = FileLock::Acquire(metabase_ + ".lock", kWait);
    const auto start = std::chrono::steady_clock::now();
    std::vector<RefusedSite> refused;
    std::string error, detail, reason;
    PublishPendingSites(&iis, &refused, &error);
    EXPECT_EQ(FindWebSite("a.com", &iis, &detail), SiteLookup::kFailed);
    EXPECT_FALSE(CreateWebSite("a.com", "/srv/a.com/", &iis, kGbk, &reason));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kWait);
    EXPECT_LT(waited, kWait * 9 / 5);
    for (const std::string& text : {detail, reason}) {
      EXPECT_NE(text.find(Compose("锁 %1,", {metabase_ + ".lock"})), std::string::npos) << text;
    }
  }
}

// What the registry keeps follows the sites there are: one site numbered
// high by an edit by hand costs what any other site costs.
TEST_F(MetabaseTest, MemoryFollowsTheSitesNotTheirNumbers) {
  PutFile(metabase_, SiteText(1, "x.com") + SiteText(16000000, "high.com"));
  int status = InChild([&] {
    ClassRegistry iis;
    RegisterIisProvider(&iis, metabase_);
    struct rusage before;
    ::getrusage(RUSAGE_SELF, &before);
    if (!Register("a.com", nullptr, &iis)) ::_exit(2);
    std::string detail;
    if (FindWebSite("high.com", &iis, &detail) != SiteLookup::kAbsent) ::_exit(3);
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &after);
    ::_exit(after.ru_maxrss - before.ru_maxrss < 32 * 1024 ? 0 : 1);  // KiB
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(2, "ServerComment"), Text("a.com"));
  EXPECT_EQ(Read(16000000, "Path", true), Text("/srv/high.com/"));
}

#endif  // !_WIN32

}  // namespace
}  // namespace dornis
