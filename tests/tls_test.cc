// HTTPS for the sites of a run, against a private ACME authority (pebble)
// and the real certbot and nginx, without the internet: each site gets a
// certificate for its domain and its "www." name (internationalised names
// by their A-labels) and answers over HTTPS with a chain curl verifies
// through pebble's root; plain HTTP redirects when asked, but never the
// challenge; a certificate the authority refuses is the domain's line with
// the authority's reason while the site stays served over HTTP, and the
// next run gets it; a removal has certbot delete what the run got.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation.h"
#include "platform/command.h"
#include "provisioning/batch.h"
#include "provisioning/preview.h"
#include "provisioning/removal.h"
#include "provisioning/site_record.h"
#include "tests/private_acme.h"
#include "tests/private_nginx.h"
#include "tests/test_util.h"
#include "webserver/host_name.h"
#include "webserver/iis_provider.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::TempDir;

const CodePage kUtf8(CodePage::kUtf8);

std::string Ascii(const std::string& host) {
  std::string ascii;
  HostNameToAscii(host, &ascii);
  return ascii;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    ASSERT_TRUE(acme_.started()) << acme_.error();
    // nginx's workers run as nobody: the sites must be readable to them.
    ::chmod(dir_.path().c_str(), 0755);
    // The template: its index page is the configuration file, so each site
    // says its own name ("www.<domain>").
    PutFile(dir_ / "tpl/index.html", "site of www.example.com\n");
    job_.SiteRoot = dir_ / "sites";
    job_.TemplateDir = dir_ / "tpl";
    job_.ConfigFile = dir_ / "tpl/index.html";
    job_.DomainField = "www.example.com";
    job_.CopyDatabase = false;
    context_.code_page = kUtf8;
    context_.host = &host_;
    context_.record_dir = dir_ / "records";
    context_.automation = &iis_;
    context_.nginx = nginx_.settings();
    context_.nginx.tls = acme_.Settings();
    context_.nginx.tls.listen = "127.0.0.1:" + std::to_string(https_port_);
  }

  // `step` (a run, its preview or a removal) of `domains` with the [tls]
  // settings of the context, through a provider of its own.
  template <typename Step>
  auto Call(const std::vector<std::string>& domains, Step step) {
    ClassRegistry iis;
    RegisterIisProvider(&iis, dir_ / "metabase.txt", SharedFile::Default(), context_.nginx);
    TRunContext context = context_;
    context.automation = &iis;
    job_.Domains.clear();
    for (const std::string& d : domains) job_.Domains += d + "\n";
    host_ = test::RecordingHost();
    return step(job_, context);
  }
  std::string Run(const std::vector<std::string>& domains) {
    return Call(domains, [](const TSiteJob& j, const TRunContext& c) { return RunBatch(j, c); });
  }
  // The preview's text, and a removal, of `domains`.
  std::string Preview(const std::vector<std::string>& domains) {
    return Call(domains,
                [](const TSiteJob& j, const TRunContext& c) { return PreviewBatch(j, c).text; });
  }
  TRemoval Remove(const std::vector<std::string>& domains) {
    return Call(domains,
                [](const TSiteJob& j, const TRunContext& c) { return RemoveBatch(j, c); });
  }

  // The host names of the certificate the client keeps as `name`.
  std::string CertificateNames(const std::string& name) {
    return RunCommand({"openssl", "x509", "-noout", "-ext", "subjectAltName", "-in",
                       context_.nginx.tls.certificates + "/live/" + name + "/cert.pem"},
                      std::chrono::seconds(10))
        .output;
  }

  // GET https://<host>/ at the HTTPS port, verified through pebble's root
  // (curl checks the chain and that the certificate names the host).
  CommandResult Https(const std::string& host, const std::string& path = "/") {
    const std::string port = std::to_string(https_port_);
    return RunCommand({"curl", "-sS", "--cacert", acme_.RootFile(), "--resolve",
                       host + ":" + port + ":127.0.0.1", "https://" + host + ":" + port + path},
                      std::chrono::seconds(20));
  }

  // Waits (up to 20 s) for the reload to reach the workers.
  CommandResult WaitHttps(const std::string& host, const std::string& text) {
    CommandResult r;
    for (int i = 0; i < 100; ++i) {
      r = Https(host);
      if (r.ok() && r.output.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return r;
  }

  // The status and Location of plain GET `path` for `host`, asked again (up
  // to 20 s) until it is `expected`: until the workers of the configuration
  // before a reload have gone, a request may still reach one of them.
  std::string PlainHead(const std::string& host, const std::string& path,
                        const std::string& expected) {
    const std::string port = std::to_string(nginx_.port());
    std::string answer;
    for (int i = 0; i < 100; ++i) {
      answer = RunCommand({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                           "--resolve", host + ":" + port + ":127.0.0.1",
                           "http://" + host + ":" + port + path},
                          std::chrono::seconds(20))
                   .output;
      if (answer == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return answer;
  }

  TSiteRecord RecordOf(const std::string& domain) {
    TSiteRecord record;
    std::string problem;
    EXPECT_TRUE(ParseSiteRecord(GetFile(dir_ / ("records/" + domain + ".record")), &record,
                                &problem))
        << problem;
    return record;
  }

  std::string Details() const {
    std::string all;
    for (const std::string& d : host_.details) all += d + "\n";
    return all;
  }

  test::PrivateNginx nginx_;
  test::PrivateAcme acme_{nginx_.port()};
  int https_port_ = test::FreePort();
  TempDir dir_;
  TSiteJob job_;
  ClassRegistry iis_;
  test::RecordingHost host_;
  TRunContext context_;
};

// Plain, hyphenated and internationalised names, each with its "www."
// name, each by one certificate of its own.
TEST_F(TlsTest, EverySiteAnswersOverHttpsWithACertificateForBothNames) {
  const std::vector<std::string> domains = {"plain.test", "www.my-shop.test", "bücher.test"};
  EXPECT_EQ(Run(domains), "") << Details();
  for (std::string domain : domains) {
    if (domain.starts_with("www.")) domain.erase(0, 4);
    const std::string ascii = Ascii(domain);
    for (const std::string& host : {ascii, "www." + ascii}) {
      CommandResult r = WaitHttps(host, "site of www." + domain);
      EXPECT_TRUE(r.ok()) << host << ": " << r.Describe();
      EXPECT_NE(r.output.find("site of www." + domain), std::string::npos) << r.output;
      // Without redirect, plain HTTP keeps serving the site.
      EXPECT_EQ(PlainHead(host, "/", "200 "), "200 ") << host;
    }
    // The certificate names the A-labels; certbot keeps it under Dornis's name.
    CommandResult san = RunCommand(
        {"openssl", "x509", "-noout", "-ext", "subjectAltName", "-in",
         context_.nginx.tls.certificates + "/live/dornis-" + ascii + "/cert.pem"},
        std::chrono::seconds(10));
    EXPECT_NE(san.output.find("DNS:" + ascii), std::string::npos) << san.Describe();
    EXPECT_NE(san.output.find("DNS:www." + ascii), std::string::npos) << san.Describe();
    const TSiteRecord record = RecordOf(domain);
    EXPECT_EQ(record.certificate, RecordStep::kDone) << domain;
    EXPECT_EQ(record.certificate_name, "dornis-" + ascii);
  }
  // One server block per site holds both listeners and only modern TLS.
  const std::string block = GetFile(nginx_.sites_dir() + "/1-plain.test.conf");
  EXPECT_EQ(block.find("server {"), block.rfind("server {")) << block;
  EXPECT_NE(block.find(" ssl;"), std::string::npos) << block;
  EXPECT_NE(block.find("ssl_protocols TLSv1.2 TLSv1.3;"), std::string::npos) << block;
  // No private key in any log.
  const std::string key = GetFile(context_.nginx.tls.certificates + "/live/dornis-plain.test/privkey.pem");
  ASSERT_NE(key.find("PRIVATE KEY"), std::string::npos);
  const std::string body = key.substr(key.find('\n') + 1, 64);
  EXPECT_EQ(Details().find(body), std::string::npos);
  EXPECT_EQ(host_.messages.back().find(body), std::string::npos);
}

// With redirect on: HTTP answers 301 to HTTPS except for the challenge.
// An authority that cannot reach a site's challenge refuses its
// certificate: the domain's line, the authority's reason, the site still
// served over HTTP; the next run, with the challenge reachable, gets it;
// a removal has certbot delete it.
TEST_F(TlsTest, RefusedCertificateLeavesHttpAndTheNextRunGetsIt) {
  context_.nginx.tls.redirect = true;
  acme_.Misdirect("refused.test", "127.0.0.2");
  const std::string log = Run({"ok.test", "refused.test"});
  EXPECT_EQ(log, "refused.test证书申请失败!\r\n") << Details();
  EXPECT_NE(Details().find("127.0.0.2"), std::string::npos) << Details();  // the authority's reason
  EXPECT_EQ(host_.failed_later, 1);
  EXPECT_EQ(RecordOf("refused.test").certificate, RecordStep::kStarted);
  EXPECT_EQ(RecordOf("refused.test").registration, RecordStep::kDone);

  const std::string https = ":" + std::to_string(https_port_);
  ASSERT_TRUE(WaitHttps("ok.test", "site of www.ok.test").ok());
  const std::string moved = "301 https://ok.test" + https + "/x.html?q=1";
  EXPECT_EQ(PlainHead("ok.test", "/x.html?q=1", moved), moved);
  const std::string moved_www = "301 https://www.ok.test" + https + "/";
  EXPECT_EQ(PlainHead("www.ok.test", "/", moved_www), moved_www);
  PutFile(dir_ / "sites/ok.test/.well-known/acme-challenge/probe", "token");
  EXPECT_EQ(PlainHead("ok.test", "/.well-known/acme-challenge/probe", "200 "), "200 ");
  // The refused site: HTTP as before, no redirect, no HTTPS.
  EXPECT_EQ(nginx_.WaitFor("refused.test", "/", "site of www.refused.test").status, 200);
  EXPECT_FALSE(Https("refused.test").ok());
  EXPECT_EQ(GetFile(nginx_.sites_dir() + "/2-refused.test.conf").find(" ssl;"), std::string::npos);

  // The preview names the certificates a run would ask for: the refused
  // site's again, a new site's, not the one that has it.
  job_.Domains = "ok.test\nrefused.test\nnew.test\n";
  {
    ClassRegistry iis;
    RegisterIisProvider(&iis, dir_ / "metabase.txt", SharedFile::Default(), context_.nginx);
    TRunContext context = context_;
    context.automation = &iis;
    const std::string text = PreviewBatch(job_, context).text;
    EXPECT_NE(text.find("证书: refused.test www.refused.test\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("证书: new.test www.new.test\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("证书: ok.test"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(context_.nginx.tls.certificates + "/live/dornis-new.test"));
  }

  acme_.Resolve("refused.test");
  EXPECT_EQ(Run({"ok.test", "refused.test"}), "ok.test站点已存在!\r\nrefused.test站点已存在!\r\n")
      << Details();
  EXPECT_TRUE(WaitHttps("refused.test", "site of www.refused.test").ok());
  EXPECT_EQ(RecordOf("refused.test").certificate, RecordStep::kDone);

  // Removal: the certificates go with the sites, only what the records name.
  const std::string live = context_.nginx.tls.certificates + "/live/";
  ASSERT_TRUE(fs::exists(live + "dornis-ok.test"));
  job_.Domains = "ok.test\nrefused.test\n";
  ClassRegistry iis;
  RegisterIisProvider(&iis, dir_ / "metabase.txt", SharedFile::Default(), context_.nginx);
  TRunContext context = context_;
  context.automation = &iis;
  TRemoval removal = RemoveBatch(job_, context);
  EXPECT_EQ(removal.log, "") << Details();
  EXPECT_NE(removal.report.find("dornis-ok.test"), std::string::npos) << removal.report;
  for (const char* domain : {"ok.test", "refused.test"}) {
    EXPECT_FALSE(fs::exists(live + "dornis-" + domain)) << domain;
    EXPECT_EQ(RecordOf(domain).certificate, RecordStep::kNone) << domain;
  }
}

// The operator's own certificate instead of ACME: one nginx loads serves
// every site; one it cannot load takes back only the HTTPS, the site
// staying served over HTTP, and its domain gets its line.
TEST_F(TlsTest, TheOperatorsCertificateOrOnlyTheHttpsTakenBack) {
  // A wildcard for wild.test and its subdomains, signed by itself.
  const std::string cert = dir_ / "wild.pem", key = dir_ / "wild.key";
  ASSERT_TRUE(RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                          "2", "-subj", "/CN=wild.test", "-addext", "subjectAltName=DNS:wild.test,DNS:*.wild.test",
                          "-keyout", key, "-out", cert},
                         std::chrono::seconds(60))
                  .ok());
  PutFile(dir_ / "broken.pem", "not a certificate\n");
  struct Case {
    const char* domain;
    std::string certificate, key;
    const char* log;  // the run's lines
    bool https;       // served over HTTPS afterwards
  } cases[] = {
      {"wild.test", cert, key, "", true},
      // nginx cannot load it: the check refuses.
      {"broken.test", dir_ / "broken.pem", key, "broken.test" "HTTPS启用失败!\r\n", false},
      // No key: its server file cannot be written with HTTPS.
      {"nokey.test", cert, "", "nokey.test" "HTTPS启用失败!\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    context_.nginx.tls.certificate = c.certificate;
    context_.nginx.tls.key = c.key;
    EXPECT_EQ(Run({c.domain}), c.log) << Details();
    EXPECT_EQ(nginx_.WaitFor(c.domain, "/", std::string("site of www.") + c.domain).status, 200);
    const std::string port = std::to_string(https_port_);
    CommandResult r;
    for (int i = 0; i < (c.https ? 100 : 1); ++i) {
      r = RunCommand({"curl", "-sS", "--cacert", cert, "--resolve",
                      std::string(c.domain) + ":" + port + ":127.0.0.1",
                      std::string("https://") + c.domain + ":" + port + "/"},
                     std::chrono::seconds(20));
      if (r.ok()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(r.ok(), c.https) << r.Describe();
    EXPECT_EQ(RecordOf(c.domain).certificate, c.https ? RecordStep::kDone : RecordStep::kStarted);
    EXPECT_EQ(RecordOf(c.domain).certificate_name, "");  // nothing for the client to delete
  }
  // The site nginx took with HTTPS still has it.
  EXPECT_NE(GetFile(nginx_.sites_dir() + "/1-wild.test.conf").find(" ssl;"), std::string::npos);
  for (const char* file : {"/2-broken.test.conf", "/3-nokey.test.conf"}) {
    EXPECT_EQ(GetFile(nginx_.sites_dir() + file).find(" ssl;"), std::string::npos) << file;
  }
  // Neither keeps secure bindings that no server file has.
  ClassRegistry iis;
  RegisterIisProvider(&iis, dir_ / "metabase.txt");
  DispatchPtr service = iis.CreateObject("IISNamespace")
                            ->CallMethod("GetObject", {Variant::Text("IIsWebService"),
                                                       Variant::Text("localhost/w3svc")})
                            .AsObject();
  for (const Case& c : cases) {
    Variant number = service->CallMethod("FindByComment", {Variant::Text(c.domain)});
    ASSERT_TRUE(number.is_text()) << c.domain;
    Variant secure = service->CallMethod("GetObject", {Variant::Text("IIsWebServer"), number})
                         .AsObject()
                         ->GetProperty("SecureBindings");
    const size_t count = secure.is_array() ? secure.AsArray().size() : 0;
    EXPECT_EQ(count, c.https ? 2u : 0u) << c.domain;
  }
}

// A certificate under Dornis's name for a domain that no run of this
// installation asked for (the operator's, another installation's sharing
// the client's directory) is somebody else's: the client is not asked
// under its name (which would change its host names), the domain gets its
// line with the reason, the site stays served over HTTP, and a removal
// leaves the certificate where it is.
TEST_F(TlsTest, ACertificateOfItsNameThatNoRunAskedForIsNeverChangedOrDeleted) {
  ASSERT_EQ(Run({"other.test"}), "") << Details();
  // The operator's certificate for other.test, named as Dornis would name
  // taken.test's, by the same client and authority.
  std::vector<std::string> operator_client;
  ASSERT_TRUE(SplitCommandLine(context_.nginx.tls.client, &operator_client));
  operator_client.insert(
      operator_client.end(),
      {"certonly", "--non-interactive", "--agree-tos", "--config-dir",
       context_.nginx.tls.certificates, "--server", context_.nginx.tls.acme_directory,
       "--cert-name", "dornis-taken.test", "--webroot", "--webroot-path",
       dir_ / "sites/other.test", "--domain", "other.test",
       "--register-unsafely-without-email"});
  CommandResult made = RunCommand(operator_client, std::chrono::seconds(120));
  ASSERT_TRUE(made.ok()) << made.Describe();
  ASSERT_EQ(CertificateNames("dornis-taken.test").find("taken.test"), std::string::npos);

  const std::string preview = Preview({"taken.test"});
  EXPECT_NE(preview.find("taken.test证书申请失败! (" + context_.nginx.tls.certificates +
                         " 中已有证书 dornis-taken.test"),
            std::string::npos)
      << preview;

  EXPECT_EQ(Run({"taken.test"}), "taken.test证书申请失败!\r\n") << Details();
  EXPECT_NE(Details().find("dornis-taken.test"), std::string::npos) << Details();
  EXPECT_EQ(nginx_.WaitFor("taken.test", "/", "site of www.taken.test").status, 200);
  EXPECT_EQ(GetFile(nginx_.sites_dir() + "/2-taken.test.conf").find(" ssl;"),
            std::string::npos);
  EXPECT_EQ(RecordOf("taken.test").certificate, RecordStep::kNone);
  // Still the operator's, for the operator's name alone.
  const std::string names = CertificateNames("dornis-taken.test");
  EXPECT_NE(names.find("DNS:other.test"), std::string::npos) << names;
  EXPECT_EQ(names.find("taken.test"), std::string::npos) << names;

  const TRemoval removal = Remove({"taken.test"});
  EXPECT_EQ(removal.log, "") << Details();
  EXPECT_EQ(removal.report.find("dornis-taken.test"), std::string::npos) << removal.report;
  EXPECT_TRUE(fs::exists(context_.nginx.tls.certificates + "/live/dornis-taken.test/cert.pem"));
  EXPECT_TRUE(fs::exists(context_.nginx.tls.certificates + "/renewal/dornis-taken.test.conf"));
}

// The client (root) writes the challenge below ".well-known/acme-challenge/"
// of the site's root or of the challenge directory, and removes it again:
// where ".well-known" is a link out of it, the certificate is not asked
// for, nothing is written through the link, and the site stays served over
// HTTP; the preview foresees the line.
TEST_F(TlsTest, NoChallengeIsWrittenThroughALink) {
  // Elsewhere: a directory of somebody else's the link points at.
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside + "/acme-challenge");
  PutFile(outside + "/acme-challenge/keep", "somebody else's\n");
  fs::create_directories(dir_ / "challenge");
  struct Case {
    const char* domain;
    std::string link;       // made a link to `outside`
    std::string challenge;  // [tls] challenge
  } cases[] = {
      // The template carries it into every copy.
      {"tpl-link.test", dir_ / "tpl/.well-known", ""},
      {"dir-link.test", dir_ / "challenge/.well-known", dir_ / "challenge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    fs::create_directory_symlink(outside, c.link);
    context_.nginx.tls.challenge = c.challenge;
    const auto before = fs::last_write_time(outside + "/acme-challenge");
    EXPECT_NE(Preview({c.domain}).find(std::string(c.domain) + "证书申请失败! ("),
              std::string::npos);
    EXPECT_EQ(Run({c.domain}), std::string(c.domain) + "证书申请失败!\r\n") << Details();
    EXPECT_NE(Details().find("/.well-known: "), std::string::npos) << Details();
    EXPECT_EQ(fs::last_write_time(outside + "/acme-challenge"), before);
    EXPECT_EQ(GetFile(outside + "/acme-challenge/keep"), "somebody else's\n");
    EXPECT_EQ(nginx_.WaitFor(c.domain, "/", std::string("site of www.") + c.domain).status, 200);
    EXPECT_FALSE(fs::exists(context_.nginx.tls.certificates + "/live/dornis-" + c.domain));
    fs::remove(c.link);
  }
}

// certbot allows one instance per directory of its own: while another (a
// second run, the operator's renewal) is at work, the run waits for it
// and gets the certificate.
TEST_F(TlsTest, TheRunWaitsWhileAnotherInstanceOfTheClientIsAtWork) {
  // The other instance: its authorisation hook holds it for 6 s once the
  // hook has marked that it runs.
  const std::string mark = dir_ / "other-instance-runs";
  std::vector<std::string> other;
  ASSERT_TRUE(SplitCommandLine(context_.nginx.tls.client, &other));
  other.insert(other.end(),
               {"certonly", "--non-interactive", "--agree-tos", "--config-dir",
                context_.nginx.tls.certificates, "--server", context_.nginx.tls.acme_directory,
                "--cert-name", "operator-busy", "--manual", "--preferred-challenges", "http",
                "--manual-auth-hook", "touch " + mark + " && sleep 6", "--domain", "busy.test",
                "--register-unsafely-without-email"});
  CommandResult other_result;
  std::thread instance([&] { other_result = RunCommand(other, std::chrono::seconds(120)); });
  for (int i = 0; i < 600 && !fs::exists(mark); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool held = fs::exists(mark);
  const std::string log = Run({"wait.test"});
  instance.join();
  ASSERT_TRUE(held) << other_result.Describe();
  EXPECT_EQ(log, "") << Details();
  EXPECT_TRUE(WaitHttps("wait.test", "site of www.wait.test").ok());
  EXPECT_EQ(RecordOf("wait.test").certificate, RecordStep::kDone);
}

// HTTPS turned on over sites registered without it: their server files
// (which refused the challenge as a hidden path) are written anew before
// the certificates are asked for, and the sites answer over HTTPS.
TEST_F(TlsTest, HttpsTurnedOnLaterReachesTheSitesRegisteredBefore) {
  context_.nginx.tls.https = false;
  ASSERT_EQ(Run({"earlier.test"}), "") << Details();
  ASSERT_EQ(nginx_.WaitFor("earlier.test", "/", "site of www.earlier.test").status, 200);
  context_.nginx.tls.https = true;
  EXPECT_EQ(Run({"earlier.test", "later.test"}), "earlier.test站点已存在!\r\n") << Details();
  for (const char* domain : {"earlier.test", "later.test"}) {
    EXPECT_TRUE(WaitHttps(domain, std::string("site of www.") + domain).ok()) << domain;
    EXPECT_EQ(RecordOf(domain).certificate, RecordStep::kDone) << domain;
  }
}

// A removal that took the site but could not have the client delete its
// certificate (the client failing) keeps it in the record; the domain
// provisioned again gets HTTPS with it, not a site left on HTTP.
TEST_F(TlsTest, ASiteMadeAgainAfterAnUnfinishedRemovalGetsItsHttps) {
  ASSERT_EQ(Run({"again.test"}), "") << Details();
  const std::string client = context_.nginx.tls.client;
  context_.nginx.tls.client = "false";
  EXPECT_EQ(Remove({"again.test"}).log, "again.test删除失败!\r\n") << Details();
  context_.nginx.tls.client = client;
  EXPECT_EQ(Run({"again.test"}), "") << Details();
  EXPECT_TRUE(WaitHttps("again.test", "site of www.again.test").ok());
  EXPECT_EQ(RecordOf("again.test").certificate, RecordStep::kDone);
  EXPECT_EQ(RecordOf("again.test").certificate_name, "dornis-again.test");
}

}  // namespace
}  // namespace dornis
