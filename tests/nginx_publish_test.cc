// Sites registered through the provider are served by a real nginx (a
// private one): each host name reaches its own site, internationalised
// names by their ASCII form, a refused check leaves the configuration as it
// was, and one host name in two forms is one host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/automation.h"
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
    EXPECT_NE(reason.find("is held by"), std::string::npos) << reason;
  }
  EXPECT_EQ(ServerFiles().size(), 2u);
}

TEST_F(NginxPublishTest, ARefusedCheckLeavesTheConfigurationAsItWas) {
  std::string reason;
  ASSERT_TRUE(Register("a.com", MakeSite("a.com", "site A"), &reason)) << reason;
  ASSERT_EQ(nginx_.WaitFor("a.com", "/", "site A").body, "site A");

  NginxSettings refusing = nginx_.settings();
  refusing.check = "sh -c \"echo 'configuration refused by the test'; exit 1\"";
  ClassRegistry iis;
  RegisterIisProvider(&iis, metabase_.path() + "/metabase.txt", SharedFile::Default(),
                      refusing);
  EXPECT_FALSE(CreateWebSite("c.com", MakeSite("c.com", "site C"), &iis, kUtf8, &reason));
  EXPECT_NE(reason.find("configuration refused by the test"), std::string::npos) << reason;
  EXPECT_EQ(ServerFiles(), std::vector<std::string>{"1-a.com.conf"});
  EXPECT_EQ(nginx_.WaitFor("a.com", "/", "site A").body, "site A");

  // The next registration of the domain, with a check that passes, makes
  // the site in the number the refused one left unfinished.
  ASSERT_TRUE(Register("c.com", sites_ / "c.com/", &reason)) << reason;
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-a.com.conf", "2-c.com.conf"}));
  EXPECT_EQ(nginx_.WaitFor("c.com", "/", "site C").body, "site C");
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
  EXPECT_NE(reason.find("3-c.com.conf exists and was not written for site 3"),
            std::string::npos)
      << reason;
  others_unchanged();
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"1-a.com.conf", "1-handmade.conf",
                                                     "2-b.com.conf", "2-other.test.conf",
                                                     "3-c.com.conf"}));
  EXPECT_EQ(nginx_.WaitFor("b.com", "/", "site B").body, "site B");
  for (const auto& [host, body] : {std::pair{"handmade.test", "handmade"},
                                    std::pair{"other.test", "other"}}) {
    EXPECT_EQ(test::HttpGet(nginx_.port(), host, "/").body, body) << host;
  }

  DeleteSite(1);
  DeleteSite(2);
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
  EXPECT_EQ(nginx_.WaitFor("q.com", "/", "quoted site").body, "quoted site");
}

}  // namespace
}  // namespace dornis
