// A private nginx for tests: its own prefix, configuration, pid file and
// logs in a temporary directory, listening on 127.0.0.1 at a free port,
// including the server files of a directory of its own. Started by the
// constructor, stopped by the destructor. Optionally a private PHP-FPM
// (its own configuration, pid file and socket) next to it, and with pools
// its master includes the pool files of a directory of its own (their
// sockets in another), reloaded by a signal to its process.
#ifndef DORNIS_TESTS_PRIVATE_NGINX_H_
#define DORNIS_TESTS_PRIVATE_NGINX_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/command.h"
#include "tests/test_util.h"
#include "webserver/nginx_site.h"

namespace dornis::test {

// A TCP port on 127.0.0.1 that nothing listens on now.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// GET `path` from 127.0.0.1:`port` with Host `host`: the status line's
// code and the body, or code 0 when nothing answered.
struct HttpReply {
  int status = 0;
  std::string body;
};
inline HttpReply HttpGet(int port, const std::string& host, const std::string& path,
                         const std::string& method = "GET", const std::string& form = "") {
  HttpReply reply;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  std::string request = method + " " + path + " HTTP/1.0\r\nHost: " + host + "\r\n";
  if (!form.empty()) {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n";
  }
  request += "\r\n" + form;
  if (::write(fd, request.data(), request.size()) < 0) {
    ::close(fd);
    return reply;
  }
  std::string response;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (response.compare(0, 5, "HTTP/") != 0) return reply;
  reply.status = std::atoi(response.c_str() + response.find(' ') + 1);
  size_t body = response.find("\r\n\r\n");
  if (body != std::string::npos) reply.body = response.substr(body + 4);
  return reply;
}

class PrivateNginx {
 public:
  explicit PrivateNginx(bool with_php = false, bool with_pools = false)
      : port_(FreePort()), pools_(with_pools) {
    // The workers run as other users: they must reach the PHP socket.
    ::chmod(dir_.path().c_str(), 0755);
    PutFile(dir_ / "sites/.keep", "");
    PutFile(dir_ / "logs/.keep", "");
    std::string php_pass;
    if (with_php || with_pools) {
      StartPhp();
      php_pass = "unix:" + dir_ / "php.sock";
    }
    PutFile(conf(),
            // (The workers' user and group, named: the sites' files are
            // given to that group.)
            "user nobody nogroup;\n"
            "daemon on;\n"
            "pid " + dir_ / "nginx.pid" + ";\n"
            "error_log " + dir_ / "logs/error.log" + ";\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " + dir_ / "tmp" + ";\n"
            "  fastcgi_temp_path " + dir_ / "tmp" + ";\n"
            "  proxy_temp_path " + dir_ / "tmp" + ";\n"
            "  include /etc/nginx/mime.types;\n"
            "  server { listen 127.0.0.1:" + std::to_string(port_) +
                " default_server; return 421; }\n"
            "  include " + dir_ / "sites/*.conf" + ";\n"
            "}\n");
    settings_.sites = dir_ / "sites";
    settings_.check = "nginx -t -q -p " + dir_.path() + " -c " + conf();
    settings_.reload = "nginx -s reload -p " + dir_.path() + " -c " + conf();
    settings_.listen = "127.0.0.1:" + std::to_string(port_);
    settings_.php = php_pass;
    if (with_pools) {
      settings_.pools = dir_ / "pools";
      settings_.sockets = dir_ / "sockets";
      settings_.check_php = "php-fpm8.2 -t -y " + dir_ / "php-fpm.conf";
      settings_.reload_php = "kill -USR2 " + std::to_string(php_pid_);
      settings_.web_group = "nogroup";
    }
    CommandResult r = RunCommand({"nginx", "-p", dir_.path(), "-c", conf()},
                                 std::chrono::seconds(30));
    started_ = r.ok();
    error_ = r.Describe();
  }

  ~PrivateNginx() {
    if (started_) {
      // By its pid file and a signal, not `nginx -s stop`: that parses the
      // configuration first, and a test may leave it unloadable (a refused
      // file, a certificate already deleted), which would leave nginx running.
      pid_t master = 0;
      std::ifstream pid(dir_ / "nginx.pid");
      if (pid >> master && master > 0 && ::kill(master, SIGTERM) == 0) {
        for (int i = 0; i < 200 && ::kill(master, 0) == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
      } else {
        RunCommand({"nginx", "-s", "stop", "-p", dir_.path(), "-c", conf()},
                   std::chrono::seconds(30));
      }
    }
    if (php_pid_ > 0) {
      ::kill(php_pid_, SIGQUIT);
      for (int i = 0; i < 100 && ::kill(php_pid_, 0) == 0; ++i) {
        if (pools_) ::waitpid(php_pid_, nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  // Whether the PHP-FPM master still runs.
  bool PhpRunning() {
    if (php_pid_ <= 0) return false;
    if (pools_ && ::waitpid(php_pid_, nullptr, WNOHANG) == php_pid_) {
      php_pid_ = 0;  // it ended
      return false;
    }
    return ::kill(php_pid_, 0) == 0;
  }

  // PHP-FPM's log (its pools' errors).
  std::string php_log() const { return GetFile(dir_ / "logs/php-fpm.log"); }

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const NginxSettings& settings() const { return settings_; }
  std::string sites_dir() const { return dir_ / "sites"; }

  // Checks and reloads the configuration, then waits (up to 20 s) until the
  // workers of the configuration before have gone, so that every request
  // after it meets the new one. The check's or reload's report when one
  // fails, else empty.
  std::string ReloadAndSettle() {
    const std::set<pid_t> before = Workers();
    for (const std::string& command : {settings_.check, settings_.reload}) {
      CommandResult r = RunCommand({"sh", "-c", command}, std::chrono::seconds(30));
      if (!r.ok()) return r.Describe();
    }
    for (int i = 0; i < 200; ++i) {
      bool gone = true;
      for (pid_t pid : before) gone = gone && ::kill(pid, 0) != 0;
      if (gone) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "the workers before the reload are still there";
  }

  // Waits (up to 20 s) until GET / for `host` answers with a body holding
  // `text`: a reload takes effect when the new workers start.
  // Until the workers of the configuration before have gone, a request may
  // still reach one of them.
  HttpReply WaitFor(const std::string& host, const std::string& path,
                    const std::string& text) {
    HttpReply reply;
    for (int i = 0; i < 200; ++i) {
      reply = HttpGet(port_, host, path);
      if (reply.body.find(text) != std::string::npos) return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply;
  }
  // The same for a status.
  int WaitForStatus(const std::string& host, const std::string& path, int status) {
    HttpReply reply;
    for (int i = 0; i < 200; ++i) {
      reply = HttpGet(port_, host, path);
      if (reply.status == status) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return reply.status;
  }

 private:
  std::string conf() const { return dir_ / "nginx.conf"; }

  // The running master's children.
  std::set<pid_t> Workers() const {
    std::set<pid_t> workers;
    pid_t master = 0;
    std::ifstream(dir_ / "nginx.pid") >> master;
    if (master <= 0) return workers;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...: the name may hold blanks and parentheses.
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state;
      pid_t ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
          ppid == master) {
        workers.insert(static_cast<pid_t>(std::atoi(line.c_str())));
      }
    }
    return workers;
  }

  void StartPhp() {
    if (pools_) {
      PutFile(dir_ / "pools/.keep", "");
      PutFile(dir_ / "sockets/.keep", "");
    }
    PutFile(dir_ / "php-fpm.conf",
            "[global]\n"
            "pid = " + dir_ / "php-fpm.pid" + "\n"
            "error_log = " + dir_ / "logs/php-fpm.log" + "\n" +
            // A reload (SIGUSR2) makes a daemon fork anew: with pools the
            // master stays in the foreground, a child of the test, so that
            // its process keeps its id.
            (pools_ ? "daemonize = no\ninclude = " + dir_ / "pools/*.conf" + "\n"
                    : std::string("daemonize = yes\n")) +
            "[www]\n"
            "user = www-data\n"
            "group = www-data\n"
            "listen = " + dir_ / "php.sock" + "\n"
            "listen.mode = 0666\n"
            "pm = static\n"
            "pm.max_children = 2\n"
            "catch_workers_output = yes\n");
    if (pools_) {
      const std::string conf_file = dir_ / "php-fpm.conf";
      php_pid_ = ::fork();
      if (php_pid_ == 0) {
        ::execlp("php-fpm8.2", "php-fpm8.2", "-y", conf_file.c_str(), (char*)nullptr);
        ::_exit(127);
      }
      // Ready once it has made its socket.
      for (int i = 0; i < 200 && ::access((dir_ / "php.sock").c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return;
    }
    CommandResult r = RunCommand({"php-fpm8.2", "-y", dir_ / "php-fpm.conf"},
                                 std::chrono::seconds(30));
    php_error_ = r.Describe();
    std::ifstream pid(dir_ / "php-fpm.pid");
    for (int i = 0; i < 100 && !(pid >> php_pid_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pid.clear();
      pid.open(dir_ / "php-fpm.pid");
    }
  }

  TempDir dir_;
  int port_;
  bool pools_;
  NginxSettings settings_;
  bool started_ = false;
  std::string error_;
  std::string php_error_;
  pid_t php_pid_ = 0;
};

}  // namespace dornis::test

#endif  // DORNIS_TESTS_PRIVATE_NGINX_H_
