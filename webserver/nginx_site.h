// A registered site as nginx serves it: one server block per site, written
// from the site's keys in the metabase.
#ifndef DORNIS_WEBSERVER_NGINX_SITE_H_
#define DORNIS_WEBSERVER_NGINX_SITE_H_

#include <string>
#include <string_view>
#include <vector>

#include "webserver/tls.h"

namespace dornis {

// The [nginx] section of dornis.ini.
struct NginxSettings {
  std::string sites;                      // directory of the server files; empty: off
  std::string check = "nginx -t -q";      // validates the whole configuration
  std::string reload = "nginx -s reload"; // makes the running server take it
  std::string php;                        // fastcgi_pass target; empty: no PHP
  std::string listen;                     // replaces every binding's address:port
  // A PHP-FPM pool and a system user per site: the directory of the pool
  // files the PHP-FPM master includes; empty: off (every site's PHP goes
  // to `php`).
  std::string pools;
  std::string sockets = "/run/php";     // the directory of the pools' sockets
  std::string check_php = "php-fpm8.2 -t";  // validates PHP-FPM's configuration; empty: none
  std::string reload_php = "systemctl reload php8.2-fpm";  // makes PHP-FPM take them
  std::string web_group = "www-data";   // the web server's group
  std::string user_prefix = "site-";    // begins every site user's name
  // The [tls] section: with HTTPS by ACME on, every site serves the
  // HTTP-01 challenge; a site with secure bindings is served over HTTPS.
  TlsSettings tls;

  bool publishing() const { return !sites.empty(); }
  bool pooling() const { return !pools.empty(); }
};

// The name of the PHP-FPM pool of the domain `domain` (UTF-8; its ASCII
// host name is used): "dornis-<host>", or for a long name its first 32
// characters and a hash of the whole, so that its socket's path stays short.
// Empty when the domain is not a host name.
std::string PoolName(std::string_view domain);

// The socket of that pool: "<sockets>/<pool name>.sock". Empty when the
// domain is not a host name.
std::string PoolSocket(const NginxSettings& settings, std::string_view domain);

// One binding "address:port:host" of a site, the host in its ASCII form.
struct SiteBinding {
  std::string address;  // empty: every address
  std::string port;
  std::string host;     // empty: any host name
};

// Parses a binding as the metabase holds it (":80:bücher.test"); the host
// name, UTF-8, becomes its ASCII form. False with *error on a binding that
// is not one (a port that is not a number from 1 to 65535, an address with
// other characters than an IP address has, a host name libidn2 refuses).
bool ParseBinding(std::string_view text, SiteBinding* binding, std::string* error);

struct NginxSite {
  int number = 0;
  std::string comment;                // the domain, for the file's first line
  std::vector<SiteBinding> bindings;  // at least one
  std::string root;                   // the site directory
  std::vector<std::string> index;     // default documents, in order
  bool scripts = false;               // PHP runs (when settings.php or
                                      // settings.pools is set)
  // HTTPS: its bindings ("address:port:host", port 443 as IIS has them),
  // empty for a site served over HTTP only, and the certificate (its chain
  // after it) and key files.
  std::vector<SiteBinding> secure_bindings;
  std::string certificate;
  std::string certificate_key;
};

// The name Dornis gives the ACME certificate of `domain` (UTF-8; its ASCII
// host name is used): "dornis-<host>". Empty when the domain is not a host
// name.
std::string CertificateName(std::string_view domain);

// Where the ACME client keeps that certificate and its key.
std::string CertificateFile(const TlsSettings& tls, std::string_view domain);
std::string CertificateKeyFile(const TlsSettings& tls, std::string_view domain);

// The server block of `site`. Every path and name is written as a quoted
// nginx string, so blanks, quotes, ';' or braces in it cannot change the
// configuration. With settings.pools, PHP goes to the socket of the pool
// of the site's comment (its domain), never to settings.php. False with
// *error when the site cannot be written safely: a '$' (nginx would read a
// variable) or a control character in a value. A site with secure
// bindings is served over HTTPS by the same block (its certificate, TLS 1.2
// and 1.3 only) and, with settings.tls.redirect, plain HTTP answers 301 to
// HTTPS; with ACME on, /.well-known/acme-challenge/ is served over HTTP
// (from settings.tls.challenge when set) whatever else holds.
bool ServerBlock(const NginxSite& site, const NginxSettings& settings, std::string* text,
                 std::string* error);

// The name of the site's server file: "<n>-<first host>.conf".
std::string ServerFileName(const NginxSite& site);

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_NGINX_SITE_H_
