// CreateWebSite on Windows through real COM: the test stand-in for the IIS
// objects (tests/win32/iis_test_server.cc, Dornis's own provider behind a
// real IDispatch) is registered under "IISNamespace" with regsvr32 for
// these tests and unregistered after. Its call log shows what crossed COM:
// the calls, their order, and each value's VARIANT type.

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/automation.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "provisioning/batch.h"
#include "provisioning/preview.h"
#include "provisioning/removal.h"
#include "provisioning/web_site.h"
#include "provisioning/reasons.h"
#include "provisioning/web_site_apphost.h"
#include "tests/test_util.h"
#include "webserver/tls.h"

namespace dornis {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

const CodePage kGbk(936);

void SetEnv(const std::string& name, const std::string& value) {
  ::_putenv((name + "=" + value).c_str());
}

// Registers (or with "/u", unregisters) a test COM server of this build.
int Regsvr32(const std::string& flags, const std::string& dll) {
  const std::string path = Env::Default()->ExecutableDir() + dll;
  return std::system(("\"regsvr32 " + flags + " \"" + path + "\"\"").c_str());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(text)) lines.push_back(line);
  return lines;
}

class WebSiteComTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(Regsvr32("/s", DORNIS_TEST_IIS_DLL), 0); }
  static void TearDownTestSuite() { Regsvr32("/u /s", DORNIS_TEST_IIS_DLL); }

  void SetUp() override {
    SetEnv("DORNIS_TEST_COM_DIR", dir_.path());
    SetEnv("DORNIS_TEST_COM_REFUSE", "");
  }

  bool Create(const std::string& domain, std::string* reason = nullptr) {
    return CreateWebSite(domain, "C:\\sites\\" + domain + "\\", Automation::Default(),
                         CodePage::System(), reason);
  }
  std::string Metabase() const { return GetFile(dir_ / "metabase.txt"); }
  std::vector<std::string> Calls() const { return Lines(GetFile(dir_ / "calls.log")); }

  // Sites already there, as "n=comment" pairs.
  void PutSites(const std::vector<std::pair<int, std::string>>& sites) {
    std::string text;
    for (const auto& [n, comment] : sites) {
      text += "[W3SVC/" + std::to_string(n) + "]\r\nServerComment=text:" + comment + "\r\n";
    }
    PutFile(dir_ / "metabase.txt", text);
  }

  TempDir dir_;
};

// The writes of Part of a new site n for a.com, as they cross COM.
std::vector<std::string> WritesOfSite(const std::string& n) {
  const std::string server = "IIsWebServer/" + n;
  const std::string root = "IIsWebVirtualDir/root";
  return {
      server + " ServerComment put &BSTR:a.com",
      server + " ServerBindings put &ARRAY[0..1](BSTR::80:a.com,BSTR::80:www.a.com)",
      server + " DefaultDoc put BSTR:index.htm,index.html,Default.htm,Default.html,"
               "index.asp,index.aspx,index.php,Default.asp,Default.aspx,Default.php",
      server + " ServerState put BSTR:2",
      server + " setinfo call",
      server + " Create call BSTR:IIsWebVirtualDir BSTR:root",
      root + " AppIsolated put BSTR:2",
      root + " Path put &BSTR:C:\\sites\\a.com\\",
      root + " AccessRead put BOOL:true",
      root + " AccessScript put BOOL:true",
      root + " AppRoot put BSTR:LM/W3SVC/" + n + "/Root",
      root + " AppFriendlyName put BSTR:" + kGbk.FromUtf8("默认应用程序"),
      root + " setinfo call",
  };
}

const char kService[] = "IIsWebService/localhost/w3svc";

std::vector<std::string> Begin() {
  return {"IISNamespace created",
          "IISNamespace GetObject call BSTR:IIsWebService BSTR:localhost/w3svc"};
}

// One number tried: Create refused, the site there examined.
std::vector<std::string> Examine(const std::string& n) {
  return {std::string(kService) + " Create call BSTR:IIsWebServer BSTR:" + n,
          std::string(kService) + " GetObject call BSTR:IIsWebServer BSTR:" + n,
          "IIsWebServer/" + n + " GetInfo call", "IIsWebServer/" + n + " ServerComment get"};
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(WebSiteComTest, FirstSiteCallsNamesAndTypesAsCOMCarriesThem) {
  ASSERT_EQ(CodePage::System().id(), 936u) << "run with LC_ALL=zh_CN.UTF-8";
  std::string reason;
  ASSERT_TRUE(Create("a.com", &reason)) << reason;
  EXPECT_EQ(Calls(), Join({Begin(),
                           {std::string(kService) + " Create call BSTR:IIsWebServer BSTR:1"},
                           WritesOfSite("1")}));
  const std::string metabase = Metabase();
  for (const char* line :
       {"[W3SVC/1]", "ServerComment=text:a.com",
        "ServerBindings=array:\":80:a.com\",\":80:www.a.com\"", "[W3SVC/1/root]",
        "Path=text:C:\\\\sites\\\\a.com\\\\", "AccessRead=bool:true",
        "AppRoot=text:LM/W3SVC/1/Root"}) {
    EXPECT_NE(metabase.find(line), std::string::npos) << line << " in\n" << metabase;
  }
}

TEST_F(WebSiteComTest, TheSiteNumberSearch) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> sites;
    bool created;
    std::vector<std::string> calls;
  } cases[] = {
      {"sites 1 and 2 of other domains: site 3", {{1, "b.com"}, {2, "c.com"}}, true,
       Join({Begin(), Examine("1"), Examine("2"),
             {std::string(kService) + " Create call BSTR:IIsWebServer BSTR:3"},
             WritesOfSite("3")})},
      {"site 1 serves the domain: refused, nothing written", {{1, "a.com"}}, false,
       Join({Begin(), Examine("1")})},
      {"site 5 serves it, 3 is free: a second site at 3",
       {{1, "b.com"}, {2, "c.com"}, {5, "a.com"}}, true,
       Join({Begin(), Examine("1"), Examine("2"),
             {std::string(kService) + " Create call BSTR:IIsWebServer BSTR:3"},
             WritesOfSite("3")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutSites(c.sites);
    const std::string before = Metabase();
    PutFile(dir_ / "calls.log", "");
    std::string reason;
    EXPECT_EQ(Create("a.com", &reason), c.created) << reason;
    EXPECT_EQ(Calls(), c.calls);
    if (!c.created) {
      EXPECT_EQ(Metabase(), before);
      EXPECT_NE(reason.find("a.com"), std::string::npos) << reason;
    }
  }
}

TEST_F(WebSiteComTest, RefusalsEndFalseKeepingWhatWasCommitted) {
  // Create refused for another reason: the search walks the sites there
  // and ends at the first number without one.
  PutSites({{1, "b.com"}, {2, "c.com"}});
  SetEnv("DORNIS_TEST_COM_REFUSE", std::string(kService) + " Create");
  std::string reason;
  EXPECT_FALSE(Create("a.com", &reason));
  EXPECT_NE(reason.find("(0x"), std::string::npos) << reason;
  std::vector<std::string> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::string(kService) + " GetObject call BSTR:IIsWebServer BSTR:3");
  EXPECT_EQ(Metabase().find("[W3SVC/3]"), std::string::npos);

  // The root directory's commit refused: the site stays, without it.
  PutSites({});
  SetEnv("DORNIS_TEST_COM_REFUSE", "IIsWebVirtualDir/root setinfo");
  EXPECT_FALSE(Create("a.com", &reason));
  EXPECT_NE(reason.find("0x80070005"), std::string::npos) << reason;
  EXPECT_NE(Metabase().find("[W3SVC/1]"), std::string::npos);
  EXPECT_EQ(Metabase().find("[W3SVC/1/root]"), std::string::npos);
}

TEST_F(WebSiteComTest, ARunRegistersEachDomainThroughCOM) {
  PutFile(dir_ / "tpl/index.php", "x");
  PutFile(dir_ / "tpl/conn.php", "db=test");
  TSiteJob job;
  job.SiteRoot = dir_ / "sites";
  job.TemplateDir = dir_ / "tpl";
  job.ConfigFile = dir_ / "tpl/conn.php";
  job.CopyDatabase = false;
  job.Domains = "a.com\r\nb.com\r\na.com\r\n";
  test::RecordingHost host;
  TRunContext context;
  context.host = &host;
  context.code_page = CodePage::System();
  context.automation = Automation::Default();
  // The second a.com finds its live site and is skipped.
  EXPECT_EQ(RunBatch(job, context), "a.com" + kGbk.FromUtf8(kMsgSiteExists) + "\r\n");
  const std::string metabase = Metabase();
  EXPECT_NE(metabase.find("ServerComment=text:a.com"), std::string::npos) << metabase;
  EXPECT_NE(metabase.find("ServerComment=text:b.com"), std::string::npos) << metabase;
  EXPECT_EQ(metabase.find("[W3SVC/3]"), std::string::npos) << metabase;
}

// The IIS 6 objects bind no certificate: with https on, a run registers
// the same sites as without it and says so once in its detail log.
TEST_F(WebSiteComTest, WithHttpsTheIIS6ObjectsSayOncePerRunThatTheyBindHttpOnly) {
  const CodePage cp = CodePage::System();
  PutFile(dir_ / "tpl/index.php", "x");
  PutFile(dir_ / "tpl/conn.php", "db=test");
  struct Case {
    const char* name;
    bool https;
    size_t notes;
  } cases[] = {
      {"https on", true, 1},
      {"https off", false, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    PutSites({});
    TSiteJob job;
    job.SiteRoot = dir_ / ("sites" + std::to_string(i));
    job.TemplateDir = dir_ / "tpl";
    job.ConfigFile = dir_ / "tpl/conn.php";
    job.CopyDatabase = false;
    job.Domains = "a.com\r\nb.com\r\n";
    test::RecordingHost host;
    TRunContext context;
    context.host = &host;
    context.code_page = cp;
    context.automation = Automation::Default();
    context.tls.https = c.https;
    context.tls.thumbprint = std::string(40, 'A');
    EXPECT_EQ(RunBatch(job, context), "");
    const std::string note = Compose(cp, kReasonHttpsNotOnIis6);
    EXPECT_EQ(static_cast<size_t>(std::count(host.details.begin(), host.details.end(), note)),
              c.notes);
    // The sites are those of a run without HTTPS.
    for (const char* domain : {"a.com", "b.com"}) {
      EXPECT_NE(Metabase().find("ServerBindings=array:\":80:" + std::string(domain) +
                                "\",\":80:www." + domain + "\""),
                std::string::npos)
          << Metabase();
    }
    EXPECT_EQ(Metabase().find("443"), std::string::npos) << Metabase();
  }
}

// IIS 7 to 10 without the IIS 6 compatibility feature: "IISNamespace" is
// not registered, and the site is made through IIS's configuration API
// (its stand-in, tests/win32/apphost_test_server.cc).
class WebSiteAppHostTest : public WebSiteComTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(Regsvr32("/s", DORNIS_TEST_APPHOST_DLL), 0); }
  static void TearDownTestSuite() { Regsvr32("/u /s", DORNIS_TEST_APPHOST_DLL); }

  std::string Config() const { return GetFile(dir_ / "apphost.config.txt"); }
};

std::string SiteConfig(const std::string& domain, int id) {
  return "site\tname=" + domain + "\tid=" + std::to_string(id) +
         "\n"
         "  .bindings\n"
         "    binding\tprotocol=http\tbindingInformation=*:80:" + domain + "\n"
         "    binding\tprotocol=http\tbindingInformation=*:80:www." + domain + "\n"
         "  application\tpath=/\tapplicationPool=" + domain + "\n"
         "    virtualDirectory\tpath=/\tphysicalPath=C:\\sites\\" + domain + "\\\n";
}

// The site's own application pool, its identity ApplicationPoolIdentity.
const char kPools[] = "[system.applicationHost/applicationPools MACHINE/WEBROOT/APPHOST]\n";
std::string PoolConfig(const std::string& domain) {
  return "add\tname=" + domain + "\n  .processModel\tidentityType=4\n";
}

std::string DocsConfig(const std::string& domain) {
  std::string out = "[system.webServer/defaultDocument MACHINE/WEBROOT/APPHOST/" + domain +
                    "]\tenabled=true\n.files\tclear\n";
  for (const char* doc : {"index.htm", "index.html", "Default.htm", "Default.html", "index.asp",
                          "index.aspx", "index.php", "Default.asp", "Default.aspx",
                          "Default.php"}) {
    out += std::string("  add\tvalue=") + doc + "\n";
  }
  return out;
}

const char kSites[] = "[system.applicationHost/sites MACHINE/WEBROOT/APPHOST]\n";

TEST_F(WebSiteAppHostTest, WithoutIISNamespaceTheConfigurationAPIMakesTheSite) {
  std::string reason;
  ASSERT_TRUE(Create("a.com", &reason)) << reason;
  EXPECT_EQ(Config(),
            kSites + SiteConfig("a.com", 1) + kPools + PoolConfig("a.com") + DocsConfig("a.com"));
  // The calls that matter, as COM carried them.
  const std::vector<std::string> calls = Calls();
  for (const std::string& call :
       {"AdminManager CommitPath put BSTR:MACHINE/WEBROOT/APPHOST",
        "AdminManager GetAdminSection call BSTR:system.applicationHost/sites "
        "BSTR:MACHINE/WEBROOT/APPHOST",
        "id Value put I4:1", "AdminManager CommitChanges call"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  }
  EXPECT_EQ(calls.back(), "AdminManager CommitChanges call");

  // The next domain takes the next id; a name that has its site is refused
  // and nothing is written.
  ASSERT_TRUE(Create("b.com", &reason)) << reason;
  const std::string both = Config();
  EXPECT_EQ(both, kSites + SiteConfig("a.com", 1) + SiteConfig("b.com", 2) + kPools +
                      PoolConfig("a.com") + PoolConfig("b.com") + DocsConfig("a.com") +
                      DocsConfig("b.com"));
  EXPECT_FALSE(Create("a.com", &reason));
  EXPECT_NE(reason.find("a.com"), std::string::npos) << reason;
  EXPECT_EQ(Config(), both);
}

// An application pool of the domain's name that is there already is
// somebody else's: the site is not made and nothing is written. A removal
// takes the site's own pool with the site, but not a pool another site's
// application runs in.
TEST_F(WebSiteAppHostTest, EachSiteRunsInAPoolOfItsOwnThatNoOtherSiteShares) {
  const std::string theirs = std::string(kSites) + kPools + "add\tname=a.com\n";
  PutFile(dir_ / "apphost.config.txt", theirs);
  std::string reason;
  EXPECT_FALSE(Create("a.com", &reason));
  EXPECT_NE(reason.find(CodePage::System().FromUtf8("应用程序池 a.com 已存在于 ")),
            std::string::npos)
      << reason;
  EXPECT_EQ(Config(), theirs);

  PutFile(dir_ / "apphost.config.txt", "");
  ASSERT_TRUE(Create("a.com", &reason)) << reason;
  ASSERT_TRUE(Create("b.com", &reason)) << reason;
  AppHostSite removed = RemoveWebSiteInAppHost("a.com", "C:\\sites\\a.com\\",
                                               Automation::Default());
  EXPECT_TRUE(removed.removed);
  EXPECT_EQ(Config(), kSites + SiteConfig("b.com", 2) + kPools + PoolConfig("b.com") +
                          DocsConfig("a.com") + DocsConfig("b.com"));

  // x.com's application runs in b.com's pool: the pool stays.
  std::string shared = Config();
  shared.insert(shared.find(kPools),
                "site\tname=x.com\tid=5\n  application\tpath=/\tapplicationPool=b.com\n");
  PutFile(dir_ / "apphost.config.txt", shared);
  removed = RemoveWebSiteInAppHost("b.com", "C:\\sites\\b.com", Automation::Default());
  EXPECT_TRUE(removed.removed);
  EXPECT_EQ(Config().find("site\tname=b.com"), std::string::npos) << Config();
  EXPECT_NE(Config().find(PoolConfig("b.com")), std::string::npos) << Config();
}

TEST_F(WebSiteAppHostTest, TheFirstFreeIdAndErrorsWithTheirReason) {
  PutFile(dir_ / "apphost.config.txt",
          std::string(kSites) + "site\tname=x.com\tid=1\nsite\tname=y.com\tid=3\n");
  std::string reason;
  ASSERT_TRUE(Create("a.com", &reason)) << reason;
  EXPECT_NE(Config().find("site\tname=a.com\tid=2\n"), std::string::npos) << Config();

  SetEnv("DORNIS_TEST_COM_REFUSE", "AdminManager CommitChanges");
  EXPECT_FALSE(Create("b.com", &reason));
  EXPECT_NE(reason.find("0x80070005"), std::string::npos) << reason;
  EXPECT_EQ(Config().find("b.com"), std::string::npos);
}

// The look before each domain asks the configuration API too, reading
// only: a site of the domain's name is there or not.
TEST_F(WebSiteAppHostTest, TheLookupFindsTheSiteByItsName) {
  const std::string config = std::string(kSites) + SiteConfig("x.com", 1) +
                             "site\tname=a.com\tid=4\n" + DocsConfig("x.com");
  PutFile(dir_ / "apphost.config.txt", config);
  struct Case {
    std::string domain;
    SiteLookup found;
    std::string detail;
  } cases[] = {
      {"a.com", SiteLookup::kRegistered, Compose(kReasonSiteServes, {"4", "a.com"})},
      {"x.com", SiteLookup::kRegistered, Compose(kReasonSiteServes, {"1", "x.com"})},
      {"b.com", SiteLookup::kAbsent, ""},
      {"www.a.com", SiteLookup::kAbsent, ""},
  };
  for (const Case& c : cases) {
    std::string detail;
    EXPECT_EQ(FindWebSite(c.domain, Automation::Default(), &detail), c.found) << c.domain;
    EXPECT_EQ(detail, c.detail) << c.domain;
  }
  EXPECT_EQ(Config(), config);
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "AdminManager CommitChanges call"),
            calls.end());

  // Neither API: the lookup fails naming both.
  Regsvr32("/u /s", DORNIS_TEST_APPHOST_DLL);
  std::string detail;
  EXPECT_EQ(FindWebSite("a.com", Automation::Default(), &detail), SiteLookup::kFailed);
  EXPECT_NE(detail.find("IISNamespace"), std::string::npos) << detail;
  EXPECT_NE(detail.find(kAppHostProgId), std::string::npos) << detail;
  ASSERT_EQ(Regsvr32("/s", DORNIS_TEST_APPHOST_DLL), 0);
}

// A run cut short before the registration left the site directory: the
// preview and the rerun finish it; a second run skips the live site; the
// removal deletes the site by its name, then its directory, and leaves a
// site that serves another directory alone.
TEST_F(WebSiteAppHostTest, PreviewRerunAndRemovalThroughTheConfigurationAPI) {
  const CodePage cp = CodePage::System();
  PutFile(dir_ / "tpl/index.php", "x");
  PutFile(dir_ / "tpl/inc/conn.php", "db=test");
  PutFile(dir_ / "sites/a.com/index.php", "left by a run cut short");
  TSiteJob job;
  job.SiteRoot = dir_ / "sites";
  job.TemplateDir = dir_ / "tpl";
  job.ConfigFile = dir_ / "tpl/inc/conn.php";
  job.DbNameField = "test";
  job.CopyDatabase = false;
  job.Domains = "a.com\r\nb.com\r\n";
  test::RecordingHost host;
  TRunContext context;
  context.host = &host;
  context.code_page = cp;
  context.automation = Automation::Default();
  context.record_dir = dir_ / "records";

  TPreview preview = PreviewBatch(job, context);
  EXPECT_EQ(preview.log, "");
  EXPECT_NE(preview.text.find(cp.FromUtf8(kLabelPreviewSiteDir) + ": " + (dir_ / "sites/a.com/") +
                              cp.FromUtf8(kNotePreviewExists)),
            std::string::npos)
      << preview.text;
  EXPECT_EQ(Config(), "<missing>");

  EXPECT_EQ(RunBatch(job, context), "");
  const std::string a = "site\tname=a.com\tid=1\n";
  const std::string b = "site\tname=b.com\tid=2\n";
  std::string config = Config();
  EXPECT_NE(config.find(a), std::string::npos) << config;
  EXPECT_NE(config.find("physicalPath=" + (dir_ / "sites/a.com/") + "\n"), std::string::npos)
      << config;
  EXPECT_NE(config.find(b), std::string::npos) << config;
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/inc/conn.php"), "db=a_com");

  const std::string exists = "a.com" + cp.FromUtf8(kMsgSiteExists) + "\r\n";
  EXPECT_EQ(PreviewBatch(job, context).log,
            exists + "b.com" + cp.FromUtf8(kMsgSiteExists) + "\r\n");
  job.Domains = "a.com\r\n";
  EXPECT_EQ(RunBatch(job, context), exists);
  EXPECT_EQ(Config(), config);

  // d.com's site serves another directory.
  PutFile(dir_ / "sites/d.com/index.php", "x");
  PutFile(dir_ / "apphost.config.txt",
          config + "site\tname=d.com\tid=7\n"
                   "  application\tpath=/\n"
                   "    virtualDirectory\tpath=/\tphysicalPath=C:\\elsewhere\\\n");
  config = Config();
  // a.com's directory was there before its first run: only its site goes.
  // b.com's the run made: it goes whole. d.com is not Dornis's.
  job.Domains = "a.com\r\nb.com\r\nc.com\r\nd.com\r\n";
  TRemoval removal = RemoveBatch(job, context);
  EXPECT_EQ(removal.report, "a.com: " + Compose(cp, kReportRemovedSite, {"1"}) + "\r\nb.com: " +
                                Compose(cp, kReportRemovedSite, {"2"}) + "\r\nb.com: " +
                                Compose(cp, kReportDeleted, {dir_ / "sites/b.com/"}) +
                                "\r\nc.com: " + Compose(cp, kReportNothing) + "\r\n");
  EXPECT_EQ(removal.log, "a.com" + cp.FromUtf8(kMsgLeftAlone) + "\r\nd.com" +
                             cp.FromUtf8(kMsgLeftAlone) + "\r\n");
  const std::string after = Config();
  EXPECT_EQ(after.find(a), std::string::npos) << after;
  EXPECT_EQ(after.find(b), std::string::npos) << after;
  EXPECT_EQ(after.find("add\tname=a.com\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("add\tname=b.com\n"), std::string::npos) << after;
  EXPECT_NE(after.find("site\tname=d.com\tid=7\n"), std::string::npos) << after;
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/index.php"), "left by a run cut short");
  EXPECT_FALSE(Env::Default()->FileExists(dir_ / "sites/b.com"));
  EXPECT_EQ(GetFile(dir_ / "sites/d.com/index.php"), "x");
}

TEST_F(WebSiteAppHostTest, WithNeitherAPITheReasonNamesBoth) {
  Regsvr32("/u /s", DORNIS_TEST_APPHOST_DLL);
  std::string reason;
  EXPECT_FALSE(Create("a.com", &reason));
  EXPECT_NE(reason.find("IISNamespace"), std::string::npos) << reason;
  EXPECT_NE(reason.find(kAppHostProgId), std::string::npos) << reason;
}

// HTTPS by SNI through the configuration API: the certificate the
// operator named is in the machine's store (the stand-in's
// certificates.txt); HTTP.sys's entries are the stand-in's sslcert.txt.
const char kThumb[] = "0123456789abcdef0123456789ABCDEF01234567";
const char kOtherThumb[] = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

TlsSettings Https(const std::string& thumbprint, const std::string& store = "My") {
  TlsSettings tls;
  tls.https = true;
  tls.thumbprint = thumbprint;
  tls.store = store;
  return tls;
}

std::string HttpsBindingsConfig(const std::string& domain) {
  return "    binding\tprotocol=https\tbindingInformation=*:443:" + domain + "\tsslFlags=1\n"
         "    binding\tprotocol=https\tbindingInformation=*:443:www." + domain +
         "\tsslFlags=1\n";
}

// The site as SiteConfig has it, with its https bindings after the http
// ones.
std::string HttpsSiteConfig(const std::string& domain, int id) {
  std::string site = SiteConfig(domain, id);
  const std::string www = "bindingInformation=*:80:www." + domain + "\n";
  site.insert(site.find(www) + www.size(), HttpsBindingsConfig(domain));
  return site;
}

class WebSiteHttpsTest : public WebSiteAppHostTest {
 protected:
  void SetUp() override {
    WebSiteAppHostTest::SetUp();
    PutFile(dir_ / "certificates.txt", std::string("My\t") + kThumb + "\nWebHosting\t" +
                                           kOtherThumb + "\n");
  }
  bool CreateWith(const std::string& domain, const TlsSettings& tls, std::string* reason,
                  std::string* note = nullptr) {
    return CreateWebSite(domain, "C:\\sites\\" + domain + "\\", Automation::Default(),
                         CodePage::System(), reason, tls, note);
  }
  std::string SslCert() const { return GetFile(dir_ / "sslcert.txt"); }
};

TEST_F(WebSiteHttpsTest, TheBindingsAndTheirCertificateAsTheSettingsAsk) {
  const CodePage cp = CodePage::System();
  TlsSettings off = Https(kThumb);
  off.https = false;
  struct Case {
    const char* name;
    TlsSettings tls;
    std::string site;     // the site's configuration
    std::string sslcert;  // HTTP.sys's entries
    std::string note;
  } cases[] = {
      {"https off: the site of old, nothing bound", off, SiteConfig("a.com", 1), "", ""},
      {"https on without a thumbprint: http only, said", Https(""), SiteConfig("a.com", 1), "",
       Compose(cp, kReasonHttpsNoThumbprint)},
      {"https on: both names by SNI, the certificate from My", Https(kThumb),
       HttpsSiteConfig("a.com", 1),
       std::string("a.com:443\t") + kThumb + "\tMy\nwww.a.com:443\t" + kThumb + "\tMy\n", ""},
      {"another store", Https(kOtherThumb, "WebHosting"), HttpsSiteConfig("a.com", 1),
       std::string("a.com:443\t") + kOtherThumb + "\tWebHosting\nwww.a.com:443\t" +
           kOtherThumb + "\tWebHosting\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutFile(dir_ / "apphost.config.txt", "");
    PutFile(dir_ / "calls.log", "");
    PutFile(dir_ / "sslcert.txt", "");
    std::string reason, note;
    ASSERT_TRUE(CreateWith("a.com", c.tls, &reason, &note)) << reason;
    EXPECT_EQ(Config(), kSites + c.site + kPools + PoolConfig("a.com") + DocsConfig("a.com"));
    EXPECT_EQ(SslCert(), c.sslcert);
    EXPECT_EQ(note, c.note);
    // The certificate crossed COM as the input of each binding's method,
    // after the site's commit.
    const std::vector<std::string> calls = Calls();
    const auto commit = std::find(calls.begin(), calls.end(), "AdminManager CommitChanges call");
    ASSERT_NE(commit, calls.end());
    const std::string hash = "certificateHash Value put BSTR:" + c.tls.thumbprint;
    EXPECT_EQ(std::count(commit, calls.end(), hash), HttpsBindings(c.tls) ? 2 : 0);
    EXPECT_EQ(std::count(commit, calls.end(),
                         "certificateStoreName Value put BSTR:" + c.tls.store),
              HttpsBindings(c.tls) ? 2 : 0);
    EXPECT_EQ(std::count(calls.begin(), commit, hash), 0);
  }
}

// A certificate that cannot be bound takes the site back whole: no site,
// no pool, none of the entries given; the next run makes it again. An
// entry of another certificate for one of the names is somebody else's and
// stays; one of the same certificate (a removal cut short) is used.
TEST_F(WebSiteHttpsTest, ACertificateThatCannotBeBoundTakesTheSiteBack) {
  const std::string mine = std::string("a.com:443\t") + kThumb + "\tMy\n";
  const std::string www_mine = std::string("www.a.com:443\t") + kThumb + "\tMy\n";
  const std::string www_theirs = std::string("www.a.com:443\t") + kOtherThumb + "\tMy\n";
  struct Case {
    const char* name;
    std::string thumbprint;
    std::string sslcert_before;
    bool created;
    std::string sslcert_after;
    std::vector<std::string> in_reason;
  } cases[] = {
      {"not in the store", kOtherThumb, "", false, "",
       {"0x80092004", kOtherThumb, "My"}},
      {"www's entry holds another certificate", kThumb, www_theirs, false, www_theirs,
       {"www.a.com", kOtherThumb}},
      {"www's entry holds this one already", kThumb, www_mine, true, www_mine + mine, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutFile(dir_ / "apphost.config.txt", "");
    PutFile(dir_ / "sslcert.txt", c.sslcert_before);
    std::string reason;
    EXPECT_EQ(CreateWith("a.com", Https(c.thumbprint), &reason), c.created) << reason;
    EXPECT_EQ(SslCert(), c.sslcert_after);
    for (const std::string& part : c.in_reason) {
      EXPECT_NE(reason.find(part), std::string::npos) << part << " in " << reason;
    }
    if (c.created) continue;
    EXPECT_NE(reason.find(Compose(CodePage::System(), kReasonSiteTakenBack)), std::string::npos)
        << reason;
    EXPECT_EQ(Config().find("site\tname=a.com"), std::string::npos) << Config();
    EXPECT_EQ(Config().find(PoolConfig("a.com")), std::string::npos) << Config();
    // Put right, the next run makes it.
    PutFile(dir_ / "sslcert.txt", "");
    ASSERT_TRUE(CreateWith("a.com", Https(kThumb), &reason)) << reason;
    EXPECT_EQ(SslCert(), mine + www_mine);
  }
}

// A removal takes the site's SNI entries with it, so that the names can be
// bound again; an entry of an https binding without SNI (all the host
// names of an address and port share it) is not the site's own and stays.
TEST_F(WebSiteHttpsTest, TheRemovalTakesTheHttpsBindingsAndTheirEntries) {
  std::string reason;
  ASSERT_TRUE(CreateWith("a.com", Https(kThumb), &reason)) << reason;
  ASSERT_TRUE(CreateWith("b.com", Https(kThumb), &reason)) << reason;
  const std::string shared = std::string("0.0.0.0:443\t") + kOtherThumb + "\tMy\n";
  PutFile(dir_ / "sslcert.txt", SslCert() + shared);
  std::string config = Config();
  const std::string www = "bindingInformation=*:443:www.a.com\tsslFlags=1\n";
  config.insert(config.find(www) + www.size(),
                "    binding\tprotocol=https\tbindingInformation=*:443:\tsslFlags=0\n");
  PutFile(dir_ / "apphost.config.txt", config);

  AppHostSite removed =
      RemoveWebSiteInAppHost("a.com", "C:\\sites\\a.com\\", Automation::Default());
  EXPECT_TRUE(removed.removed);
  EXPECT_EQ(Config(), kSites + HttpsSiteConfig("b.com", 2) + kPools + PoolConfig("b.com") +
                          DocsConfig("a.com") + DocsConfig("b.com"));
  EXPECT_EQ(SslCert(), std::string("b.com:443\t") + kThumb + "\tMy\nwww.b.com:443\t" + kThumb +
                           "\tMy\n" + shared);
  ASSERT_TRUE(CreateWith("a.com", Https(kThumb), &reason)) << reason;
}

// Settings HTTPS cannot use end the run and its preview before anything is
// made; with https off they are not looked at.
TEST_F(WebSiteHttpsTest, AThumbprintThatIsNotFortyHexDigitsIsRefusedBeforeTheRun) {
  const CodePage cp = CodePage::System();
  PutFile(dir_ / "tpl/index.php", "x");
  PutFile(dir_ / "tpl/conn.php", "db=test");
  TSiteJob job;
  job.SiteRoot = dir_ / "sites";
  job.TemplateDir = dir_ / "tpl";
  job.ConfigFile = dir_ / "tpl/conn.php";
  job.CopyDatabase = false;
  job.Domains = "a.com\r\n";
  const std::string hex(40, 'c');
  struct Case {
    const char* name;
    bool https;
    std::string thumbprint;
    std::string store;
    std::string refusal;  // empty: the run goes on
  } cases[] = {
      {"39 digits", true, hex.substr(1), "My", Compose(cp, kReasonThumbprintLength, {"39", "40"})},
      {"41 digits", true, hex + "c", "My", Compose(cp, kReasonThumbprintLength, {"41", "40"})},
      {"blanks between the digits", true, "cc " + hex.substr(2), "My",
       Compose(cp, kReasonThumbprintNotHex, {"3"})},
      {"an invisible mark before it", true, "\xE2\x80\x8E" + hex, "My",
       Compose(cp, kReasonThumbprintNotHex, {"1"})},
      {"a letter past F", true, hex.substr(1) + "g", "My",
       Compose(cp, kReasonThumbprintNotHex, {"40"})},
      {"a store that is a path", true, hex, "..\\My", Compose(cp, kReasonStoreNotName, {"64"})},
      {"an empty store", true, hex, "", Compose(cp, kReasonStoreNotName, {"64"})},
      {"https off: not looked at", false, "not a thumbprint", "", ""},
      {"https on, no thumbprint: http only", true, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env::Default()->RemoveTree(dir_ / "sites");
    PutFile(dir_ / "apphost.config.txt", "");
    test::RecordingHost host;
    TRunContext context;
    context.host = &host;
    context.code_page = cp;
    context.automation = Automation::Default();
    context.tls.https = c.https;
    context.tls.thumbprint = c.thumbprint;
    context.tls.store = c.store;
    if (c.refusal.empty()) {
      EXPECT_EQ(RunBatch(job, context), "");
      EXPECT_NE(Config().find("site\tname=a.com"), std::string::npos) << Config();
      continue;
    }
    for (bool preview : {true, false}) {
      try {
        if (preview) {
          PreviewBatch(job, context);
        } else {
          RunBatch(job, context);
        }
        ADD_FAILURE() << "not refused, preview " << preview;
      } catch (const Error& e) {
        EXPECT_EQ(e.what(), c.refusal);
      }
    }
    EXPECT_EQ(Config(), "");
    EXPECT_FALSE(Env::Default()->FileExists(dir_ / "sites/a.com"));
  }
}

}  // namespace
}  // namespace dornis
