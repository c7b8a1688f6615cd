// Server blocks of registered sites, and host names in their ASCII form.
// The text is also handed to the real nginx (`nginx -t`) in a private
// prefix, which must accept it and read back the names and paths written,
// and served by a private nginx and PHP-FPM: each kind of request gets its
// answer, and PHP sees the request.
#include "webserver/nginx_site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "settings/nginx_settings.h"
#include "settings/tls_settings.h"
#include "tests/private_nginx.h"
#include "tests/test_util.h"
#include "webserver/host_name.h"

namespace dornis {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

// A missing file loads as plain defaults instead of failing. The files written after it each press
// one point: the switches, a full ACME setup, and a certificate of the operator's own. The section
// is found as [tls] and as [TLS].
TEST(TlsSettingsTest, OffByDefaultAndEveryKeyRead) {
  TempDir dir;
  const TlsSettings none = LoadTlsSettings(dir / "missing.ini");
  EXPECT_FALSE(none.https);
  // acme() is derived from the other settings: false here with https off, true for b.ini with
  // https=1 and no certificate named, false for c.ini although https=1, because a certificate is
  // given.
  EXPECT_FALSE(none.acme());
  EXPECT_FALSE(none.redirect);
  EXPECT_EQ(none.acme_directory, "https://acme-v02.api.letsencrypt.org/directory");
  EXPECT_EQ(none.client, "certbot");
  EXPECT_EQ(none.store, "My");
  EXPECT_EQ(none.certificates, "/etc/letsencrypt");
  EXPECT_EQ(none.challenge, "");
  EXPECT_EQ(none.listen, "");
  PutFile(dir / "a.ini", "[tls]\nhttps=yes\nredirect=true\n");
  EXPECT_FALSE(LoadTlsSettings(dir / "a.ini").https);  // only "1" switches it on
  EXPECT_FALSE(LoadTlsSettings(dir / "a.ini").redirect);
  PutFile(dir / "b.ini",
          "[TLS]\nhttps=1\nacme-directory=https://127.0.0.1:14000/dir\n"
          "email=ops@example.test\nclient=/usr/bin/certbot\nredirect=1\n"
          "certificates=/srv/acme\nchallenge=/var/lib/dornis/acme\nlisten=127.0.0.1:8443\n");
  TlsSettings s = LoadTlsSettings(dir / "b.ini");
  EXPECT_TRUE(s.https);
  EXPECT_TRUE(s.acme());
  EXPECT_TRUE(s.redirect);
  EXPECT_EQ(s.acme_directory, "https://127.0.0.1:14000/dir");
  EXPECT_EQ(s.email, "ops@example.test");
  EXPECT_EQ(s.client, "/usr/bin/certbot");
  EXPECT_EQ(s.certificates, "/srv/acme");
  EXPECT_EQ(s.challenge, "/var/lib/dornis/acme");
  EXPECT_EQ(s.listen, "127.0.0.1:8443");
  // The [nginx] loader brings the [tls] section with it.
  EXPECT_TRUE(LoadNginxSettings(dir / "b.ini").tls.https);
  // b.ini has no [nginx] section, so the nested TLS settings must load without one.
  EXPECT_EQ(LoadNginxSettings(dir / "b.ini").tls.listen, "127.0.0.1:8443");
  PutFile(dir / "c.ini",
          "[tls]\nhttps=1\ncertificate=/etc/ssl/wild.pem\nkey=/etc/ssl/wild.key\n"
          "thumbprint=0A1B2C\nstore=WebHosting\n");
  // The assignment replaces the whole struct, so no value of b.ini is left over to satisfy the
  // checks below.
  s = LoadTlsSettings(dir / "c.ini");
  EXPECT_TRUE(s.https);
  EXPECT_FALSE(s.acme());  // the operator's certificate instead of ACME
  EXPECT_EQ(s.certificate, "/etc/ssl/wild.pem");
  EXPECT_EQ(s.key, "/etc/ssl/wild.key");
  EXPECT_EQ(s.thumbprint, "0A1B2C");
  EXPECT_EQ(s.store, "WebHosting");
}

// publishing() follows from `sites` and pooling() from `pools`. The commands have defaults whether
// or not either is set.
TEST(NginxSettingsTest, DefaultsAndValues) {
  TempDir dir;
  NginxSettings none = LoadNginxSettings(dir / "missing.ini");
  EXPECT_FALSE(none.publishing());
  EXPECT_EQ(none.check, "nginx -t -q");
  EXPECT_EQ(none.reload, "nginx -s reload");
  EXPECT_EQ(none.php, "");
  EXPECT_EQ(none.listen, "");
  // Another section comes first and must be skipped, section and key names are in mixed case, and
  // the quotes around the check command must not end up in its value.
  PutFile(dir / "dornis.ini",
          "[quillon]\nedit1=/srv\n[NGINX]\nSites=/etc/nginx/sites-enabled\n"
          "check=\"/usr/sbin/nginx -t\"\nphp=unix:/run/php/php8.2-fpm.sock\n"
          "listen=127.0.0.1:8080\n");
  NginxSettings s = LoadNginxSettings(dir / "dornis.ini");
  EXPECT_TRUE(s.publishing());
  EXPECT_EQ(s.sites, "/etc/nginx/sites-enabled");
  EXPECT_EQ(s.check, "/usr/sbin/nginx -t");
  // The file does not set `reload`, so defaults are applied key by key, not only when the whole
  // section is absent.
  EXPECT_EQ(s.reload, "nginx -s reload");
  EXPECT_EQ(s.php, "unix:/run/php/php8.2-fpm.sock");
  EXPECT_EQ(s.listen, "127.0.0.1:8080");
  // Pools: off unless `pools` is set; the other keys have their defaults.
  EXPECT_FALSE(none.pooling());
  // Publishing sites does not switch pools on: s has `sites` but no `pools`.
  EXPECT_FALSE(s.pooling());
  EXPECT_EQ(s.sockets, "/run/php");
  EXPECT_EQ(s.check_php, "php-fpm8.2 -t");
  EXPECT_EQ(s.reload_php, "systemctl reload php8.2-fpm");
  EXPECT_EQ(s.web_group, "www-data");
  EXPECT_EQ(s.user_prefix, "site-");
  PutFile(dir / "dornis.ini",
          "[nginx]\nsites=/x\npools=/etc/php/8.2/fpm/pool.d\nsockets=/run/sites\n"
          "check-php=\nreload-php=kill -USR2 1\nweb-group=nginx\nuser-prefix=w_\n");
  s = LoadNginxSettings(dir / "dornis.ini");
  EXPECT_TRUE(s.pooling());
  EXPECT_EQ(s.pools, "/etc/php/8.2/fpm/pool.d");
  EXPECT_EQ(s.sockets, "/run/sites");
  // A key that is present but empty stays empty. Only an absent key gets the default, here
  // "php-fpm8.2 -t", so an operator can blank a command.
  EXPECT_EQ(s.check_php, "");
  EXPECT_EQ(s.reload_php, "kill -USR2 1");
  EXPECT_EQ(s.web_group, "nginx");
  EXPECT_EQ(s.user_prefix, "w_");
}

// Names are lower-cased and each non-ASCII label becomes its xn-- form, while a name already in
// that form comes back unchanged. Refused are a leading hyphen, hyphens in the third and fourth
// place without the xn prefix (ab--c), the label xn--zz, and the empty name.
TEST(HostNameTest, AsciiForms) {
  struct Case {
    const char* name;
    const char* ascii;  // null: refused
  };
  const std::vector<Case> cases = {
      {"a.com", "a.com"},
      {"A.Com", "a.com"},
      {"bücher.test", "xn--bcher-kva.test"},
      {"www.Bücher.TEST", "www.xn--bcher-kva.test"},
      {"xn--bcher-kva.test", "xn--bcher-kva.test"},
      {"例子.测试", "xn--fsqu00a.xn--0zwm56d"},
      {"under_score.test", "under_score.test"},
      {"-a.com", nullptr},
      {"ab--c.com", nullptr},
      {"xn--zz.test", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string ascii, error;
    bool ok = HostNameToAscii(c.name, &ascii, &error);
    EXPECT_EQ(ok, c.ascii != nullptr) << c.name << ": " << error;
    // EXPECT_EQ above does not stop the loop, so a name accepted by mistake still gets here with a
    // null expectation, which must stay out of the string comparison.
    if (ok && c.ascii) {
      EXPECT_EQ(ascii, c.ascii) << c.name;
    }
  }
}

TEST(HostNameTest, DomainsOfARunInTheSystemCodePage) {
  // The machine's code page is UTF-8 here (the C locale counts as UTF-8).
  EXPECT_TRUE(IsAcceptedHostName("bücher.test"));
  EXPECT_TRUE(IsAcceptedHostName("a.com"));
  // Names whose bytes can be read in the code page get the same refusals as in AsciiForms. Only
  // undecodable bytes, as in the last case, pass unjudged.
  EXPECT_FALSE(IsAcceptedHostName("-a.com"));
  EXPECT_FALSE(IsAcceptedHostName("xn--zz.test"));
  // GBK bytes are not UTF-8: left to the registration.
  EXPECT_TRUE(IsAcceptedHostName("\xD6\xD0\xCE\xC4.com"));
}

// A binding is address:port:host, where address and host may be empty. An IPv6 address stands in
// brackets, so its own colons do not split the text, and it keeps the brackets in the result.
TEST(BindingTest, ParsesAndRefuses) {
  SiteBinding b;
  std::string error;
  ASSERT_TRUE(ParseBinding(":80:bücher.test", &b, &error)) << error;
  EXPECT_EQ(b.address, "");
  EXPECT_EQ(b.port, "80");
  EXPECT_EQ(b.host, "xn--bcher-kva.test");
  ASSERT_TRUE(ParseBinding("[::1]:8080:a.com", &b, &error)) << error;
  EXPECT_EQ(b.address, "[::1]");
  EXPECT_EQ(b.port, "8080");
  ASSERT_TRUE(ParseBinding("127.0.0.1:81:", &b, &error)) << error;
  // b still held "a.com" from the parse before, so an empty host must be stored, not skipped.
  EXPECT_EQ(b.host, "");
  // In order: no port at all, port zero, a port that is no number, a port above 65535, an address
  // with a semicolon that would end an nginx directive, and a host name that is itself refused.
  for (const char* bad : {"a.com", ":0:a.com", ":x:a.com", ":70000:a.com",
                          "1.2.3.4;:80:a.com", ":80:-a.com"}) {
    EXPECT_FALSE(ParseBinding(bad, &b, &error)) << bad;
  }
}

// Runs nginx -t on a configuration holding `block`; its output, empty when
// it accepts it.
std::string NginxRefusal(const std::string& block) {
  TempDir prefix;
  PutFile(prefix / "conf/site.conf", block);
  // The pid file and error log go into the prefix, so the check does not touch those of an
  // installed nginx. The block is included inside http because a server block is not valid at the
  // top level.
  PutFile(prefix / "conf/nginx.conf",
          "pid " + prefix.path() + "/nginx.pid;\n"
          "error_log " + prefix.path() + "/error.log;\n"
          "events {}\nhttp {\n  access_log off;\n  include site.conf;\n}\n");
  // nginx opens its built-in error log before it reads the configuration. Where that path is
  // relative it lies under the prefix, so logs/ has to exist.
  PutFile(prefix / "logs/.keep", "");
  // nginx writes its messages to stderr and popen reads only stdout, hence the redirection. With
  // -q an accepted configuration prints nothing, but a warning still comes back as text and counts
  // as a refusal for the callers.
  std::string command = "nginx -t -q -p " + prefix.path() + " -c " + prefix.path() +
                        "/conf/nginx.conf 2>&1";
  std::string output;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    // pclose waits for the process. The output is read to its end first, so nginx cannot block on
    // a full pipe.
    int status = ::pclose(p);
    // An empty result means accepted, so a failure without output needs a text of its own. The
    // same holds when popen fails.
    if (status != 0 && output.empty()) output = "nginx -t failed";
  } else {
    output = "cannot run nginx";
  }
  return output;
}

// The common starting point of the tests: two host names on port 80, both index files and scripts
// on. Tests that need other bindings clear these first. The root is taken as given, and callers
// pass it with its trailing slash.
NginxSite Site(const std::string& root) {
  NginxSite site;
  site.number = 7;
  site.comment = "a.com";
  SiteBinding b;
  std::string error;
  ParseBinding(":80:a.com", &b, &error);
  site.bindings.push_back(b);
  ParseBinding(":80:www.a.com", &b, &error);
  site.bindings.push_back(b);
  site.root = root;
  site.index = {"index.html", "index.php"};
  site.scripts = true;
  return site;
}

TEST(ServerBlockTest, NamesPathsAndPhp) {
  NginxSettings settings;
  settings.php = "unix:/run/php/php8.2-fpm.sock";
  std::string text, error;
  ASSERT_TRUE(ServerBlock(Site("/srv/www/a.com/"), settings, &text, &error)) << error;
  EXPECT_NE(text.find("    listen \"80\";\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    server_name \"a.com\" \"www.a.com\";\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    root \"/srv/www/a.com/\";\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    index \"index.html\" \"index.php\";\n"), std::string::npos);
  EXPECT_NE(text.find("fastcgi_pass \"unix:/run/php/php8.2-fpm.sock\";"), std::string::npos);
  // The pattern matches a dot after any slash, so hidden entries in subdirectories are denied too,
  // such as /a/.env.
  EXPECT_NE(text.find("location ~ /\\. {\n        deny all;"), std::string::npos);
  EXPECT_EQ(NginxRefusal(text), "");
  // The file name is made of the site's number and its comment. The root has no part in it.
  EXPECT_EQ(ServerFileName(Site("/")), "7-a.com.conf");

  // No PHP: scripts are refused, not shown as text.
  settings.php.clear();
  ASSERT_TRUE(ServerBlock(Site("/srv/www/a.com/"), settings, &text, &error));
  // text still held the block with PHP from the call before, so this also requires ServerBlock to
  // replace the string, not append to it.
  EXPECT_EQ(text.find("fastcgi_pass"), std::string::npos);
  // One location now covers both hidden entries and names ending in .php.
  EXPECT_NE(text.find("location ~ /\\.|\\.php$ {\n        deny all;"), std::string::npos);
  EXPECT_EQ(NginxRefusal(text), "");
}

TEST(ServerBlockTest, BindingsListenAndIdn) {
  NginxSite site = Site("/srv/www/bücher.test/");
  site.comment = "bücher.test";
  site.bindings.clear();
  for (const char* text : {":80:bücher.test", ":80:www.bücher.test", ":8080:bücher.test",
                           "127.0.0.1:81:"}) {
    SiteBinding b;
    std::string error;
    ASSERT_TRUE(ParseBinding(text, &b, &error)) << error;
    site.bindings.push_back(b);
  }
  NginxSettings settings;
  std::string text, error;
  ASSERT_TRUE(ServerBlock(site, settings, &text, &error)) << error;
  // Port 80 occurs in two bindings but is listed once, and the first appearance decides the order.
  // The last binding has no host, so it adds a listen line but no server name.
  EXPECT_NE(text.find("listen \"80\";\n    listen \"8080\";\n    listen \"127.0.0.1:81\";\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("server_name \"xn--bcher-kva.test\" \"www.xn--bcher-kva.test\";"),
            std::string::npos)
      << text;
  // Only host names change to ASCII form. The path keeps its bytes, since it has to match the
  // directory on disk.
  EXPECT_NE(text.find("root \"/srv/www/bücher.test/\";"), std::string::npos);
  EXPECT_EQ(ServerFileName(site), "7-xn--bcher-kva.test.conf");
  EXPECT_EQ(NginxRefusal(text), "");

  // A listen address of the settings replaces every binding's.
  settings.listen = "127.0.0.1:18080";
  ASSERT_TRUE(ServerBlock(site, settings, &text, &error)) << error;
  // The match runs on into server_name, so a binding's own listen line following the address would
  // make it fail.
  EXPECT_NE(text.find("    listen \"127.0.0.1:18080\";\n    server_name"), std::string::npos)
      << text;
}

TEST(ServerBlockTest, QuotingKeepsEveryPathWhole) {
  // Each path must come back from nginx as written: nothing in it ends the
  // directive or opens a block.
  const std::vector<std::string> roots = {
      "/srv/www/with blank/", "/srv/www/semi;colon/", "/srv/www/brace{x}/",
      "/srv/www/quote\"d/",   "/srv/www/back\\slash/", "/srv/www/a'b #c/",
  };
  NginxSettings settings;
  // With PHP set, the blocks checked for each root include the FastCGI part as well.
  settings.php = "127.0.0.1:9000";
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    std::string text, error;
    ASSERT_TRUE(ServerBlock(Site(root), settings, &text, &error)) << error;
    EXPECT_EQ(NginxRefusal(text), "") << text;
    // The root with brace{x} brings one brace of each kind, so the totals stay equal for it too.
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'),
              std::count(text.begin(), text.end(), '}'));
  }
  // What nginx would read as a variable, or a line break, is refused.
  for (const std::string& root : {std::string("/srv/$host/"), std::string("/srv/a\nb/")}) {
    std::string text, error;
    // nginx expands $ inside quotes as well, so quoting cannot keep such a path literal.
    EXPECT_FALSE(ServerBlock(Site(root), settings, &text, &error)) << root;
    EXPECT_FALSE(error.empty());
  }
}

// A site with PHP and one without, from the same files, served by a private
// nginx and PHP-FPM: every kind of request gets its answer, and nothing
// private (hidden files, a script's source) is handed out.
TEST(ServerBlockServingTest, EachKindOfRequestGetsItsAnswer) {
  test::PrivateNginx nginx(/*with_php=*/true);
  ASSERT_TRUE(nginx.started()) << nginx.error();
  // The mode set below lets server processes running as another user enter the directory. Without
  // it they could not reach the files.
  TempDir www;
  ::chmod(www.path().c_str(), 0755);
  const char kRan[] = "script ran";
  const char kSecret[] = "secret";
  for (const char* dir : {"php.test", "static.test"}) {
    const std::string root = www / dir + "/";
    PutFile(root + "index.php", "<?php echo 'php index';");
    PutFile(root + "x.php", std::string("<?php echo '") + kRan + "';");
    PutFile(root + "readme.txt", "static text");
    PutFile(root + "docs/index.html", "docs index");
    // The .keep file only makes the directory exist. With no index file in it, a request for the
    // directory is answered 403, not with a listing.
    PutFile(root + "empty/.keep", "");
    PutFile(root + ".git/config", kSecret);
    PutFile(root + "a/.env", kSecret);
    PutFile(root + ".hidden.php", std::string("<?php echo '") + kRan + "';");
    PutFile(root + "b/.inner/x.php", std::string("<?php echo '") + kRan + "';");
  }
  NginxSettings settings = nginx.settings();
  int number = 0;
  for (const char* host : {"php.test", "static.test"}) {
    NginxSite site = Site(www / host + "/");
    // Distinct numbers and comments give distinct files: 1-php.test.conf and 2-static.test.conf.
    site.number = ++number;
    site.comment = host;
    site.bindings.clear();
    SiteBinding b;
    std::string text, error;
    ASSERT_TRUE(ParseBinding(std::string(":80:") + host, &b, &error)) << error;
    site.bindings.push_back(b);
    // Both sites get the same settings, PHP address included, so this flag alone decides whether
    // scripts run.
    site.scripts = std::string(host) == "php.test";
    ASSERT_TRUE(ServerBlock(site, settings, &text, &error)) << error;
    PutFile(nginx.sites_dir() + "/" + ServerFileName(site), text);
  }
  // Both files are in place before the single reload. An empty string means it succeeded.
  ASSERT_EQ(nginx.ReloadAndSettle(), "");

  // An answer written as {403} leaves body null, so only its status is compared.
  struct Answer {
    int status;
    const char* body = nullptr;  // the whole body of a 200
  };
  struct Case {
    const char* path;
    Answer php, without_php;
  };
  // /missing.php differs between the sites: with PHP the script is looked up and not found,
  // without it the name alone is denied before any lookup. /x.php/y does not end in .php, so it is
  // treated as a file below x.php, which cannot exist, and x.php must not run for it.
  const std::vector<Case> cases = {
      {"/", {200, "php index"}, {403}},  // index.php, refused without PHP
      {"/x.php", {200, kRan}, {403}},
      {"/readme.txt", {200, "static text"}, {200, "static text"}},
      {"/docs/", {200, "docs index"}, {200, "docs index"}},
      {"/docs", {301}, {301}},
      {"/empty/", {403}, {403}},
      {"/.git/config", {403}, {403}},
      {"/.git/", {403}, {403}},
      {"/a/.env", {403}, {403}},
      {"/.hidden.php", {403}, {403}},
      {"/b/.inner/x.php", {403}, {403}},
      {"/missing.php", {404}, {403}},
      {"/missing.txt", {404}, {404}},
      {"/x.php/y", {404}, {404}},
  };
  for (const Case& c : cases) {
    for (const char* host : {"php.test", "static.test"}) {
      const Answer& want = std::string(host) == "php.test" ? c.php : c.without_php;
      SCOPED_TRACE(std::string(host) + c.path);
      // Both sites answer on the same port. The host sent with the request selects the server
      // block.
      test::HttpReply reply = test::HttpGet(nginx.port(), host, c.path);
      EXPECT_EQ(reply.status, want.status) << reply.body;
      if (want.body != nullptr) {
        EXPECT_EQ(reply.body, want.body);
      }
      if (want.status != 200) {
        // kRan stands in the scripts' source as well as in their output, so this catches a script
        // that ran and one shown as text.
        EXPECT_EQ(reply.body.find(kRan), std::string::npos);
        EXPECT_EQ(reply.body.find(kSecret), std::string::npos);
        EXPECT_EQ(reply.body.find("<?php"), std::string::npos);
      }
    }
  }
}

// What PHP sees of a request: the script, the query, a form posted, the
// host (in its server's form, without the port) and both ends.
TEST(ServerBlockServingTest, PhpSeesTheRequest) {
  test::PrivateNginx nginx(/*with_php=*/true);
  ASSERT_TRUE(nginx.started()) << nginx.error();
  TempDir www;
  ::chmod(www.path().c_str(), 0755);
  const std::string root = www / "a.com/";
  // Prints one key=value line for each string entry. Entries of other types, such as the numeric
  // REQUEST_TIME, are left out, and a form without f gives an empty POST_f.
  PutFile(root + "env.php",
          "<?php foreach ($_SERVER as $k => $v) { if (is_string($v)) echo \"$k=$v\\n\"; }\n"
          "echo 'POST_f=', $_POST['f'] ?? '', \"\\n\";\n");
  NginxSettings settings = nginx.settings();
  std::string text, error;
  ASSERT_TRUE(ServerBlock(Site(root), settings, &text, &error)) << error;
  PutFile(nginx.sites_dir() + "/" + ServerFileName(Site(root)), text);
  ASSERT_EQ(nginx.ReloadAndSettle(), "");
  // (Until every worker has the new configuration a request may get 421.)
  nginx.WaitFor("www.a.com", "/env.php", "SCRIPT_FILENAME=");

  const std::string port = std::to_string(nginx.port());
  test::HttpReply reply = test::HttpGet(nginx.port(), "WWW.A.com:" + port,
                                        "/env.php?q=1&r=%20", "POST", "f=v");
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::map<std::string, std::string> seen;
  for (size_t pos = 0, end; (end = reply.body.find('\n', pos)) != std::string::npos;
       pos = end + 1) {
    const std::string line = reply.body.substr(pos, end - pos);
    // Only the first equals sign separates: "QUERY_STRING=q=1&r=%20" gives the value "q=1&r=%20".
    const size_t eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  namespace fs = std::filesystem;
  // Compares the files themselves, not the spelling of their paths, so a symbolic link or a
  // doubled slash on the way makes no difference.
  EXPECT_TRUE(fs::equivalent(seen["SCRIPT_FILENAME"], root + "env.php"))
      << seen["SCRIPT_FILENAME"];
  EXPECT_TRUE(fs::equivalent(seen["DOCUMENT_ROOT"], root)) << seen["DOCUMENT_ROOT"];
  // The query must arrive undecoded, with %20 as sent. CONTENT_LENGTH is the three bytes of "f=v".
  const std::map<std::string, std::string> want = {
      {"SCRIPT_NAME", "/env.php"},
      {"PHP_SELF", "/env.php"},
      {"REQUEST_URI", "/env.php?q=1&r=%20"},
      {"QUERY_STRING", "q=1&r=%20"},
      {"REQUEST_METHOD", "POST"},
      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
      {"CONTENT_LENGTH", "3"},
      {"POST_f", "v"},
      {"SERVER_PROTOCOL", "HTTP/1.0"},
      {"REQUEST_SCHEME", "http"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"SERVER_ADDR", "127.0.0.1"},
      {"SERVER_PORT", port},
      {"SERVER_NAME", "a.com"},
      {"HTTP_HOST", "www.a.com"},
  };
  // A key PHP did not report reads as an empty string here and so shows up as a mismatch.
  for (const auto& [key, value] : want) EXPECT_EQ(seen[key], value) << key;
  // HTTPS must be absent over plain HTTP, not merely empty. count() tells the two apart, which
  // operator[] would not.
  EXPECT_EQ(seen.count("HTTPS"), 0u);
  EXPECT_FALSE(seen["REMOTE_PORT"].empty());
  // The remote port is the client's end of the connection. A value equal to the server's port
  // would mean the two ends were mixed up.
  EXPECT_NE(seen["REMOTE_PORT"], port);
}

}  // namespace
}  // namespace dornis
