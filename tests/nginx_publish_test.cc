// Sites registered through the provider are served by a real nginx (a
// private one) once the run's end has it take them: each host name reaches
// its own site, internationalised names by their ASCII form, one check and
// one reload take a run's sites, a file nginx refuses takes back only its
// own site, a refused check leaves the configuration as it was, what a
// killed run left is put right by the next, and one host name in two forms
// is one host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "provisioning/batch.h"
#include "provisioning/site_record.h"
#include "provisioning/web_site.h"
#include "tests/private_nginx.h"
#include "tests/test_util.h"
#include "webserver/iis_provider.h"

namespace dornis {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

const CodePage kUtf8(CodePage::kUtf8);

class NginxPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    // nginx's workers run as nobody: the sites must be readable to them.
    ::chmod(sites_.path().c_str(), 0755);
    RegisterIisProvider(&iis_, metabase_.path() + "/metabase.txt", SharedFile::Default(),
                        nginx_.settings());
  }

  // A site directory whose index.html says `text`.
  std::string MakeSite(const std::string& domain, const std::string& text) {
    std::string dir = sites_ / domain + "/";
    PutFile(dir + "index.html", text);
    PutFile(dir + ".secret", "hidden");
    ::chmod(dir.c_str(), 0755);
    return dir;
  }

  bool Register(const std::string& domain, const std::string& dir, std::string* reason) {
    return CreateWebSite(domain, dir, &iis_, kUtf8, reason);
  }

  // What a run does at its end: the sites nginx refused.
  std::vector<RefusedSite> Settle(ClassRegistry* iis = nullptr) {
    std::vector<RefusedSite> refused;
    std::string error;
    EXPECT_TRUE(PublishPendingSites(iis != nullptr ? iis : &iis_, &refused, &error)) << error;
    return refused;
  }

  // Settings whose check and reload also note each call in `calls`.
  NginxSettings Counting(const std::string& calls) {
    NginxSettings counting = nginx_.settings();
    counting.check = "sh -c \"echo check >> " + calls + "; exec " + counting.check + "\"";
    counting.reload = "sh -c \"echo reload >> " + calls + "; exec " + counting.reload + "\"";
    return counting;
  }

  // Deletes site `number` through the provider, as a removal does.
  void DeleteSite(int number) {
    DispatchPtr service = iis_.CreateObject("IISNamespace")
                              ->CallMethod("GetObject", {Variant::Text("IIsWebService"),
                                                         Variant::Text("localhost/w3svc")})
                              .AsObject();
    service->CallMethod("Delete",
                        {Variant::Text("IIsWebServer"), Variant::Text(std::to_string(number))});
  }

  std::vector<std::string> ServerFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(nginx_.sites_dir())) {
      if (e.path().filename() != ".keep") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::PrivateNginx nginx_;
  TempDir sites_;
  TempDir metabase_;
  ClassRegistry iis_;
};

TEST_F(NginxPublishTest, EachHostNameReachesItsSite) {
  std::string reason;
  ASSERT_TRUE(Register("a.com", MakeSite("a.com", "site A"), &reason)) << reason;
  ASSERT_TRUE(Register("bücher.test", MakeSite("bücher.test", "site B"), &reason)) << reason;
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-a.com.conf",
                                                     "2-xn--bcher-kva.test.conf"}));
  const int port = nginx_.port();
  EXPECT_EQ(nginx_.WaitFor("a.com", "/", "site A").body, "site A");
  EXPECT_EQ(nginx_.WaitFor("www.a.com", "/", "site A").body, "site A");
  EXPECT_EQ(nginx_.WaitFor("xn--bcher-kva.test", "/", "site B").body, "site B");
  EXPECT_EQ(nginx_.WaitFor("www.xn--bcher-kva.test", "/", "site B").body, "site B");
  EXPECT_EQ(nginx_.WaitForStatus("a.com", "/.secret", 403), 403);
  EXPECT_EQ(test::HttpGet(port, "other.test", "/").status, 421);

  // The same host in another form is the same host: refused, nothing new.
  for (const char* twin : {"A.com", "xn--bcher-kva.test"}) {
    EXPECT_FALSE(Register(twin, MakeSite(twin, "twin"), &reason)) << twin;
    EXPECT_NE(reason.find(Compose(" 已被 ")), std::string::npos) << reason;
  }
  EXPECT_EQ(ServerFiles().size(), 2u);
}

TEST_F(NginxPublishTest, ARefusedCheckLeavesTheConfigurationAsItWas) {
  std::string reason;
  ASSERT_TRUE(Register("a.com", MakeSite("a.com", "site A"), &reason)) << reason;
  EXPECT_TRUE(Settle().empty());
  ASSERT_EQ(nginx_.WaitFor("a.com", "/", "site A").body, "site A");

  NginxSettings refusing = nginx_.settings();
  refusing.check = "sh -c \"echo 'configuration refused by the test'; exit 1\"";
  ClassRegistry iis;
  RegisterIisProvider(&iis, metabase_.path() + "/metabase.txt", SharedFile::Default(),
                      refusing);
  ASSERT_TRUE(CreateWebSite("c.com", MakeSite("c.com", "site C"), &iis, kUtf8, &reason));
  std::vector<RefusedSite> refused = Settle(&iis);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].domain, "c.com");
  EXPECT_NE(refused[0].reason.find("configuration refused by the test"), std::string::npos)
      << refused[0].reason;
  EXPECT_EQ(ServerFiles(), std::vector<std::string>{"1-a.com.conf"});
  EXPECT_EQ(FindWebSite("c.com", &iis_), SiteLookup::kAbsent);
  EXPECT_EQ(nginx_.WaitFor("a.com", "/", "site A").body, "site A");

  // The next registration of the domain, with a check that passes, makes
  // the site in the number the refused one left.
  ASSERT_TRUE(Register("c.com", sites_ / "c.com/", &reason)) << reason;
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-a.com.conf", "2-c.com.conf"}));
  EXPECT_EQ(nginx_.WaitFor("c.com", "/", "site C").body, "site C");
}

TEST_F(NginxPublishTest, ARunsSitesTakeOneCheckAndOneReloadAndARefusedFileOnlyItsSite) {
  TempDir work;
  const std::string calls = work / "calls";
  ClassRegistry iis;
  RegisterIisProvider(&iis, metabase_.path() + "/metabase.txt", SharedFile::Default(),
                      Counting(calls));
  std::string reason;
  for (const char* domain : {"a.com", "b.com", "c.com"}) {
    ASSERT_TRUE(CreateWebSite(domain, MakeSite(domain, std::string("site ") + domain), &iis,
                              kUtf8, &reason))
        << reason;
  }
  EXPECT_EQ(GetFile(calls), "<missing>");
  // A file nginx refuses (as a site's bad value would make it).
  const std::string bad = nginx_.sites_dir() + "/2-b.com.conf";
  PutFile(bad, GetFile(bad) + "unknown_directive_of_the_test;\n");

  std::vector<RefusedSite> refused = Settle(&iis);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].domain, "b.com");
  EXPECT_NE(refused[0].reason.find("unknown_directive_of_the_test"), std::string::npos)
      << refused[0].reason;
  EXPECT_EQ(GetFile(calls), "check\ncheck\nreload\n");
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-a.com.conf", "3-c.com.conf"}));
  EXPECT_EQ(FindWebSite("b.com", &iis), SiteLookup::kAbsent);
  EXPECT_EQ(FindWebSite("c.com", &iis), SiteLookup::kRegistered);
  EXPECT_EQ(nginx_.WaitFor("a.com", "/", "site a.com").body, "site a.com");
  EXPECT_EQ(nginx_.WaitFor("c.com", "/", "site c.com").body, "site c.com");
  EXPECT_EQ(nginx_.WaitForStatus("b.com", "/", 421), 421);

  // Nothing new: nothing is run.
  EXPECT_TRUE(Settle(&iis).empty());
  EXPECT_EQ(GetFile(calls), "check\ncheck\nreload\n");
}

TEST_F(NginxPublishTest, WhatAKilledRunLeftIsPutRightByTheNextRunsFirstCall) {
  std::string reason;
  const std::string metabase = metabase_.path() + "/metabase.txt";
  {
    // A run killed before its end: its sites are written, not yet served.
    ClassRegistry killed;
    RegisterIisProvider(&killed, metabase, SharedFile::Default(), nginx_.settings());
    ASSERT_TRUE(CreateWebSite("d.com", MakeSite("d.com", "site D"), &killed, kUtf8, &reason))
        << reason;
  }
  // And a file written for a site whose root directory the kill kept from
  // its commit.
  const std::string installation = SharedFile::Default()->Resolve(metabase);
  PutFile(nginx_.sites_dir() + "/9-e.com.conf",
          "# Dornis site 9 of " + installation + "\nserver { server_name e.com; }\n");
  PutFile(installation + ".nginx-pending", GetFile(installation + ".nginx-pending") + "P 9\n");
  EXPECT_EQ(test::HttpGet(nginx_.port(), "d.com", "/").status, 421);

  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(nginx_.WaitFor("d.com", "/", "site D").body, "site D");
  EXPECT_EQ(ServerFiles(), std::vector<std::string>{"1-d.com.conf"});
  EXPECT_EQ(GetFile(installation + ".nginx-pending"), "<missing>");
}

// A run's host that, once domain `index` is done, makes that domain's
// server file one nginx refuses (as a bad value would).
class SpoilingHost : public test::RecordingHost {
 public:
  SpoilingHost(size_t index, std::string file) : index_(index), file_(std::move(file)) {}
  void BeginDomain(size_t index, size_t, const std::string&) override { current_ = index; }
  void EndDomain(bool) override {
    if (current_ == index_) PutFile(file_, GetFile(file_) + "unknown_directive_of_the_test;\n");
  }

 private:
  size_t index_, current_ = 0;
  std::string file_;
};

TEST_F(NginxPublishTest, ARunEndsWithItsSitesServedAndTheRefusedOneFailed) {
  TempDir work;
  const std::string calls = work / "calls";
  ClassRegistry iis;
  RegisterIisProvider(&iis, metabase_.path() + "/metabase.txt", SharedFile::Default(),
                      Counting(calls));
  PutFile(work / "tpl/index.html", "served");
  ::chmod(work.path().c_str(), 0755);
  ::chmod((work / "tpl").c_str(), 0755);
  TSiteJob job;
  job.SiteRoot = work / "sites";
  job.TemplateDir = work / "tpl";
  job.ConfigFile = work / "tpl/index.html";
  job.CopyDatabase = false;
  job.Domains = "a.com\nb.com\nc.com";
  SpoilingHost host(1, nginx_.sites_dir() + "/2-b.com.conf");
  TRunContext context;
  context.automation = &iis;
  context.code_page = kUtf8;
  context.host = &host;
  context.record_dir = work / "records";

  EXPECT_EQ(RunBatch(job, context), std::string("b.com") + kMsgSiteCreateFailed + "\r\n");
  EXPECT_EQ(host.failed_later, 1);  // b.com was counted as done at its end
  EXPECT_EQ(GetFile(calls), "check\ncheck\nreload\n");
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-a.com.conf", "3-c.com.conf"}));
  // The refused site is no longer recorded as registered; the others are.
  for (const char* domain : {"a.com", "b.com", "c.com"}) {
    SiteRecordHold hold(work / "records", domain, Env::Default());
    EXPECT_EQ(hold.record().registration,
              std::string(domain) == "b.com" ? RecordStep::kNone : RecordStep::kDone)
        << domain;
  }
  EXPECT_EQ(nginx_.WaitFor("a.com", "/", "served").body, "served");
  EXPECT_EQ(nginx_.WaitFor("c.com", "/", "served").body, "served");
  EXPECT_EQ(nginx_.WaitForStatus("b.com", "/", 421), 421);
  // The rerun makes b.com's site, and publishes it.
  SpoilingHost none(99, "");
  context.host = &none;
  EXPECT_EQ(RunBatch(job, context), std::string("a.com") + kMsgSiteExists + "\r\nc.com" +
                                        kMsgSiteExists + "\r\n");
  EXPECT_EQ(nginx_.WaitFor("b.com", "/", "served").body, "served");
}

// Files in the directory that this installation did not write for the site:
// an operator's own (one named as a site's file would be), and another
// installation's for the same number.
TEST_F(NginxPublishTest, OnlyThisInstallationsFilesOfTheSiteAreReplacedOrRemoved) {
  const std::string listen = "    listen 127.0.0.1:" + std::to_string(nginx_.port()) + ";\n";
  auto server = [&](const std::string& host, const std::string& body) {
    return "server {\n" + listen + "    server_name " + host + ";\n    return 200 \"" + body +
           "\";\n}\n";
  };
  const std::map<std::string, std::string> others = {
      {"1-handmade.conf", "# the operator's own\n" + server("handmade.test", "handmade")},
      {"2-other.test.conf",
       "# Dornis site 2 of /elsewhere/dornis-metabase.txt\n" + server("other.test", "other")},
      {"3-c.com.conf", server("hand-c.test", "hand c")},
  };
  for (const auto& [name, text] : others) PutFile(nginx_.sites_dir() + "/" + name, text);
  auto others_unchanged = [&] {
    for (const auto& [name, text] : others) {
      EXPECT_EQ(GetFile(nginx_.sites_dir() + "/" + name), text) << name;
    }
  };

  std::string reason;
  ASSERT_TRUE(Register("a.com", MakeSite("a.com", "site A"), &reason)) << reason;
  ASSERT_TRUE(Register("b.com", MakeSite("b.com", "site B"), &reason)) << reason;
  EXPECT_FALSE(Register("c.com", MakeSite("c.com", "site C"), &reason));
  EXPECT_TRUE(Settle().empty());
  EXPECT_NE(reason.find("3-c.com.conf " + Compose("已存在, 且不是为")),
            std::string::npos)
      << reason;
  others_unchanged();
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-a.com.conf", "1-handmade.conf",
                                                     "2-b.com.conf", "2-other.test.conf",
                                                     "3-c.com.conf"}));
  EXPECT_EQ(nginx_.WaitFor("b.com", "/", "site B").body, "site B");
  for (const auto& [host, body] : {std::pair{"handmade.test", "handmade"},
                                    std::pair{"other.test", "other"}}) {
    EXPECT_EQ(nginx_.WaitFor(host, "/", body).body, body) << host;
  }

  DeleteSite(1);
  DeleteSite(2);
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(nginx_.WaitForStatus("b.com", "/", 421), 421);
  others_unchanged();
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-handmade.conf", "2-other.test.conf",
                                                     "3-c.com.conf"}));
}

TEST_F(NginxPublishTest, APathNginxWouldMisreadIsNotPublished) {
  std::string reason;
  std::string dir = MakeSite("dollar.com", "x");
  std::string odd = sites_ / "with $host/";
  std::filesystem::create_directories(odd);
  EXPECT_FALSE(Register("dollar.com", odd, &reason));
  EXPECT_NE(reason.find("'$'"), std::string::npos) << reason;
  EXPECT_EQ(ServerFiles(), std::vector<std::string>{});
  // Blanks, quotes, ';' and braces are quoted and served.
  std::string quoted = sites_ / "a \"b\"; {c}/";
  PutFile(quoted + "index.html", "quoted site");
  ::chmod(quoted.c_str(), 0755);
  ASSERT_TRUE(Register("q.com", quoted, &reason)) << reason;
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(nginx_.WaitFor("q.com", "/", "quoted site").body, "quoted site");
}

}  // namespace
}  // namespace dornis
