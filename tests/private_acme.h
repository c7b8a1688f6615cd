// A private ACME authority for tests: pebble on loopback ports with a
// certificate of a throw-away CA for its own HTTPS, validating HTTP-01
// challenges at a port the test names (the private nginx's), names resolved
// to 127.0.0.1 by pebble-challtestsrv as its DNS server. Everything lies in
// a temporary directory; the constructor starts both, the destructor stops
// them. certbot is given the directory of its own files and trusts pebble
// through REQUESTS_CA_BUNDLE (set for the whole test process).
#ifndef DORNIS_TESTS_PRIVATE_ACME_H_
#define DORNIS_TESTS_PRIVATE_ACME_H_

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/command.h"
#include "tests/private_nginx.h"
#include "tests/test_util.h"
#include "webserver/tls.h"

namespace dornis::test {

class PrivateAcme {
 public:
  // `http_port`: where the authority fetches http://<name>/.well-known/...
  explicit PrivateAcme(int http_port)
      : dns_port_(FreePort()), dns_admin_port_(FreePort()), acme_port_(FreePort()),
        admin_port_(FreePort()) {
    if (!MakeCertificates()) return;
    PutFile(dir_ / "pebble.json",
            "{\"pebble\": {\"listenAddress\": \"127.0.0.1:" + std::to_string(acme_port_) +
                "\", \"managementListenAddress\": \"127.0.0.1:" + std::to_string(admin_port_) +
                "\", \"certificate\": \"" + dir_ / "cert.pem" + "\", \"privateKey\": \"" +
                dir_ / "key.pem" + "\", \"httpPort\": " + std::to_string(http_port) +
                ", \"tlsPort\": " + std::to_string(FreePort()) +
                ", \"ocspResponderURL\": \"\", \"externalAccountBindingRequired\": false}}\n");
    // Every name is 127.0.0.1 (no IPv6 answer: nginx listens on IPv4).
    dns_pid_ = Spawn({"pebble-challtestsrv", "-dns01", "127.0.0.1:" + std::to_string(dns_port_),
                      "-http01", "", "-https01", "", "-tlsalpn01", "", "-defaultIPv6", "",
                      "-management", "127.0.0.1:" + std::to_string(dns_admin_port_)},
                     dir_ / "challtestsrv.log", {});
    acme_pid_ = Spawn({"pebble", "-config", dir_ / "pebble.json", "-dnsserver",
                       "127.0.0.1:" + std::to_string(dns_port_)},
                      dir_ / "pebble.log",
                      // No random waits before validating; every good
                      // nonce taken.
                      {"PEBBLE_VA_NOSLEEP=1", "PEBBLE_WFE_NONCEREJECT=0"});
    ::setenv("REQUESTS_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1);
    // Ready once the directory answers (pebble makes its keys first).
    for (int i = 0; i < 300 && !started_; ++i) {
      started_ = Curl({directory()}).ok() &&
                 RunCommand({"curl", "-s", "-o", "/dev/null", DnsAdmin("/")},
                            std::chrono::seconds(20))
                     .ok();
      if (!started_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!started_) error_ = GetFile(dir_ / "pebble.log") + GetFile(dir_ / "challtestsrv.log");
  }

  ~PrivateAcme() {
    for (pid_t pid : {acme_pid_, dns_pid_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    ::unsetenv("REQUESTS_CA_BUNDLE");
  }

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  std::string directory() const {
    return "https://127.0.0.1:" + std::to_string(acme_port_) + "/dir";
  }

  // [tls] for certbot against this authority, its files in this directory.
  TlsSettings Settings() const {
    TlsSettings tls;
    tls.https = true;
    tls.acme_directory = directory();
    tls.client = "certbot --work-dir " + dir_ / "certbot-work" + " --logs-dir " +
                 dir_ / "certbot-logs";
    tls.certificates = dir_ / "certbot";
    return tls;
  }

  // The authority's root certificate, as its management port hands it out
  // (a new one each start), in a file.
  std::string RootFile() {
    const std::string file = dir_ / "pebble-root.pem";
    Curl({"https://127.0.0.1:" + std::to_string(admin_port_) + "/roots/0", "-o", file});
    return file;
  }

  // `host` resolves to `address` for the authority (127.0.0.2: nothing
  // answers there, so its challenge cannot be reached); Resolve(host) again
  // gives it back 127.0.0.1.
  void Misdirect(const std::string& host, const std::string& address) {
    Curl({DnsAdmin("/add-a"), "-d",
          "{\"host\": \"" + host + ".\", \"addresses\": [\"" + address + "\"]}"});
  }
  void Resolve(const std::string& host) {
    Curl({DnsAdmin("/clear-a"), "-d", "{\"host\": \"" + host + ".\"}"});
  }

 private:
  std::string DnsAdmin(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(dns_admin_port_) + path;
  }

  CommandResult Curl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"curl", "-sSf", "--cacert", dir_ / "ca.pem"});
    return RunCommand(args, std::chrono::seconds(20));
  }

  // A throw-away CA and a certificate for localhost and 127.0.0.1 signed
  // by it, for pebble's own listeners.
  bool MakeCertificates() {
    PutFile(dir_ / "ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=Dornis test CA", "-keyout", dir_ / "ca.key", "-out", dir_ / "ca.pem"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
         "-keyout", dir_ / "key.pem", "-out", dir_ / "csr.pem"},
        {"openssl", "x509", "-req", "-in", dir_ / "csr.pem", "-CA", dir_ / "ca.pem", "-CAkey",
         dir_ / "ca.key", "-CAcreateserial", "-days", "2", "-extfile", dir_ / "ext.cnf",
         "-out", dir_ / "cert.pem"}};
    for (const std::vector<std::string>& step : steps) {
      CommandResult r = RunCommand(step, std::chrono::seconds(60));
      if (!r.ok()) {
        error_ = r.Describe();
        return false;
      }
    }
    return true;
  }

  // Starts `args` with its output in `log` and `env` added to the
  // environment.
  static pid_t Spawn(const std::vector<std::string>& args, const std::string& log,
                     const std::vector<std::string>& env) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      FILE* out = std::fopen(log.c_str(), "w");
      if (out != nullptr) {
        ::dup2(fileno(out), 1);
        ::dup2(fileno(out), 2);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  TempDir dir_;
  int dns_port_, dns_admin_port_, acme_port_, admin_port_;
  pid_t dns_pid_ = 0, acme_pid_ = 0;
  bool started_ = false;
  std::string error_;
};

}  // namespace dornis::test

#endif  // DORNIS_TESTS_PRIVATE_ACME_H_
