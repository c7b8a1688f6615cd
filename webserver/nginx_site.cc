/*
 * Turns a site and the nginx settings into the text of one server block, and derives the names
 * that go with it: server file, certificate files, PHP pool and socket. ParseBinding makes the
 * bindings that ServerBlock reads; ServerBlock chooses the PHP address, checks the configured
 * texts, and joins the plain parts with those HttpsParts prepares. No state is kept between calls.
 * The certificate and pool functions answer an empty string when a domain gives no usable name,
 * while ParseBinding and ServerBlock return false with a reason and leave their result as it was.
 */
#include "webserver/nginx_site.h"

#include <algorithm>
#include <cstdint>

#include "webserver/host_name.h"
#include "platform/reason.h"
#include "webserver/reasons.h"

namespace dornis {

namespace {

// Safe inside a quoted nginx string once quotes and backslashes are escaped.
bool IsWritable(std::string_view value) {
  // '$' is refused because nginx expands variables inside quotes too and offers no escape for it.
  // Bytes from 0x80 up pass, so UTF-8 paths and comments are allowed.
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '$') return false;
  }
  return true;
}

// Escapes only the quote and the backslash, so a"b becomes "a\"b". Control characters and '$' are
// left to IsWritable.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The listen values of `bindings`: each binding's address:port (every
// address when it has none), or `listen` for all of them when set; each once.
std::vector<std::string> Listens(const std::vector<SiteBinding>& bindings,
                                 const std::string& listen) {
  std::vector<std::string> listens;
  for (const SiteBinding& b : bindings) {
    std::string value = !listen.empty()    ? listen
                        : b.address.empty() ? b.port
                                            : b.address + ":" + b.port;
    if (std::find(listens.begin(), listens.end(), value) == listens.end()) {
      listens.push_back(value);
    }
  }
  return listens;
}

// The HTTPS parts of a site's server block, beside its plain ones.
struct TlsParts {
  std::string listens;    // after the plain listens
  std::string server;     // after root and index: certificate, challenge
  // Empty when nothing is redirected, so ServerBlock can insert it without a test.
  std::string redirect;   // first in every location that serves content
};

TlsParts HttpsParts(const NginxSite& site, const TlsSettings& tls) {
  TlsParts parts;
  const std::vector<std::string> listens = Listens(site.secure_bindings, tls.listen);
  for (const std::string& listen : listens) {
    parts.listens += "    listen " + Quoted(listen) + " ssl;\n";
  }
  if (!listens.empty()) {
    parts.server += "    ssl_certificate " + Quoted(site.certificate) +
                    ";\n    ssl_certificate_key " + Quoted(site.certificate_key) +
                    ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n";
  }
  // Renewal validates over plain HTTP: the challenge is served whatever
  // else the block does (a prefix match, before the regular expressions
  // that deny hidden files).
  if (tls.https && tls.acme()) {
    // Not tied to the listens: a site without HTTPS bindings gets this location too, so a
    // certificate can be validated before the first such binding exists.
    parts.server += "    location ^~ /.well-known/acme-challenge/ {\n";
    // Without a directory of its own the location inherits the server's root.
    if (!tls.challenge.empty()) parts.server += "        root " + Quoted(tls.challenge) + ";\n";
    parts.server += "    }\n";
  }
  if (!listens.empty() && tls.redirect) {
    const std::string& first = listens.front();
    const size_t colon = first.rfind(':');
    const std::string port =
        first.substr(colon == std::string::npos || first.back() == ']' ? 0 : colon + 1);
    const std::string authority = port == "443" ? "$host" : "$host:" + port;
    // One block serves both schemes, so the redirect must test $scheme; without the test HTTPS
    // requests would be redirected to themselves for ever. It stands inside the locations because
    // at server level it would catch the challenge as well.
    parts.redirect = "        if ($scheme = http) {\n"
                     "            return 301 https://" + authority + "$request_uri;\n"
                     "        }\n";
    parts.server += "    location / {\n" + parts.redirect + "    }\n";
  }
  return parts;
}

}  // namespace

// The result becomes a directory name in LiveFile, hence the narrow alphabet: no slash, no "..",
// and no '*' or '_' either. "a.com" gives "dornis-a.com".
std::string CertificateName(std::string_view domain) {
  std::string ascii;
  if (domain.empty() || !HostNameToAscii(domain, &ascii) || ascii.empty()) return "";
  for (char c : ascii) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return "";
  }
  if (ascii.front() == '.' || ascii.find("..") != std::string::npos) return "";
  return "dornis-" + ascii;
}

namespace {

std::string LiveFile(const TlsSettings& tls, std::string_view domain, const char* file) {
  const std::string name = CertificateName(domain);
  if (name.empty()) return "";
  // Trailing slashes are dropped so that the parts join with one, but a lone "/" is kept.
  std::string dir = tls.certificates;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/live/" + name + "/" + file;
}

}  // namespace

// The full chain, not the bare certificate: nginx sends clients the intermediate certificates from
// this same file.
std::string CertificateFile(const TlsSettings& tls, std::string_view domain) {
  return LiveFile(tls, domain, "fullchain.pem");
}

std::string CertificateKeyFile(const TlsSettings& tls, std::string_view domain) {
  return LiveFile(tls, domain, "privkey.pem");
}

// Unlike CertificateName, this accepts '_' and refuses a trailing dot.
std::string PoolName(std::string_view domain) {
  std::string ascii;
  if (domain.empty() || !HostNameToAscii(domain, &ascii)) return "";
  if (ascii.empty() || ascii.front() == '.' || ascii.back() == '.' ||
      ascii.find("..") != std::string::npos) {
    return "";
  }
  for (char c : ascii) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return "";
  }
  // 17 is the dash and 16 hex digits of the shortened form. Names of up to 49 characters stay
  // whole; a longer one becomes 32 + 1 + 16 = 49, so with "dornis-" no pool name exceeds 56. That
  // matters for PoolSocket, as Unix socket paths are limited to about a hundred bytes. Long
  // domains with the same first 32 characters are told apart by the hash; changing it would rename
  // their pools and sockets.
  constexpr size_t kKept = 32;
  if (ascii.size() <= kKept + 17) return "dornis-" + ascii;
  // 64-bit FNV-1a of the whole name.
  uint64_t hash = 14695981039346656037ull;
  for (char c : ascii) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string tail;
  // From the highest four bits down, leading zeros included, so the tail always has 16 digits.
  for (int shift = 60; shift >= 0; shift -= 4) tail += kHex[(hash >> shift) & 0xF];
  return "dornis-" + ascii.substr(0, kKept) + "-" + tail;
}

std::string PoolSocket(const NginxSettings& settings, std::string_view domain) {
  const std::string name = PoolName(domain);
  if (name.empty()) return "";
  std::string dir = settings.sockets;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + name + ".sock";
}

bool ParseBinding(std::string_view text, SiteBinding* binding, std::string* error) {
  // The host follows the last colon; an IPv6 address is bracketed.
  size_t host_colon = text.rfind(':');
  // In ":80:a.com" the last colon is at 3 and the one before it at 0, which gives an empty
  // address, port "80" and host "a.com". In "[::]:443:" they are at 8 and 4: the address is "[::]"
  // and the host is empty.
  size_t port_colon =
      host_colon == std::string_view::npos ? host_colon : text.rfind(':', host_colon - 1);
  // For ":80" the only colon is at 0, so host_colon - 1 wraps round and the second search finds
  // that same colon again. Testing for 0 catches this.
  if (host_colon == 0 || port_colon == std::string_view::npos) {
    *error = Compose(CodePage(CodePage::kUtf8), kReasonNotBinding, {text});
    return false;
  }
  // Filled locally and moved out at the end, so a refused text leaves *binding untouched.
  SiteBinding b;
  b.address = std::string(text.substr(0, port_colon));
  b.port = std::string(text.substr(port_colon + 1, host_colon - port_colon - 1));
  std::string_view host = text.substr(host_colon + 1);
  // Length and digits are tested first: std::stoi then sees one to five digits and can neither
  // throw nor overflow.
  if (b.port.empty() || b.port.size() > 5 ||
      b.port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(b.port) < 1 || std::stoi(b.port) > 65535) {
    *error = Compose(CodePage(CodePage::kUtf8), kReasonNotPort, {b.port});
    return false;
  }
  // Tests the characters alone, not whether they form an address. An empty one passes and stands
  // for every address.
  if (b.address.find_first_not_of("0123456789abcdefABCDEF.:[]") != std::string::npos) {
    *error = Compose(CodePage(CodePage::kUtf8), kReasonNotAddress, {b.address});
    return false;
  }
  // An empty host is valid; ServerBlock then adds no name for the binding.
  if (!host.empty()) {
    std::string why;
    if (!HostNameToAscii(host, &b.host, &why)) {
      *error = Compose(CodePage(CodePage::kUtf8), kReasonBindingHost, {host, why});
      return false;
    }
  }
  *binding = std::move(b);
  return true;
}

// Only the first binding's host enters the name: site 7 with "a.com" gives "7-a.com.conf", without
// a host "7.conf". MayBeOfSite in the publisher reads this form back, so the two must change
// together.
std::string ServerFileName(const NginxSite& site) {
  std::string host = site.bindings.empty() ? "" : site.bindings.front().host;
  std::string name = std::to_string(site.number);
  if (!host.empty()) name += "-";
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    // A replaced character keeps the name a single path element. Hosts that become alike this way
    // still differ by their site number.
    name += ok ? c : '_';
  }
  return name + ".conf";
}

bool ServerBlock(const NginxSite& site, const NginxSettings& settings, std::string* text,
                 std::string* error) {
  // A server block without a listen would not be idle: nginx would give it a default port.
  if (site.bindings.empty()) {
    *error = Compose(CodePage(CodePage::kUtf8), kReasonNoBinding);
    return false;
  }
  std::string php = settings.php;
  if (settings.pooling()) {
    // With pooling each site has its own socket, found from its comment, which must therefore be
    // usable as a domain; otherwise all sites share settings.php.
    php = PoolSocket(settings, site.comment);
    if (php.empty()) {
      *error = Compose(CodePage(CodePage::kUtf8), kReasonCommentNoPool, {site.comment});
      return false;
    }
    php = "unix:" + php;
  }
  // These texts are checked before any output is built. The comment is among them because it is
  // written unquoted in the block's first line, where a line break would let the rest of it count
  // as directives.
  std::vector<std::string> values = {site.root, site.comment, php, settings.listen};
  values.insert(values.end(), site.index.begin(), site.index.end());
  if (!site.secure_bindings.empty()) {
    // An HTTPS binding lacking either file is refused here, not written with an empty path.
    if (site.certificate.empty() || site.certificate_key.empty()) {
      *error = Compose(CodePage(CodePage::kUtf8), kReasonNoCertificate, {site.comment});
      return false;
    }
    values.insert(values.end(), {site.certificate, site.certificate_key, settings.tls.listen});
  }
  if (settings.tls.https) values.push_back(settings.tls.challenge);
  for (const std::string& value : values) {
    if (!IsWritable(value)) {
      *error = Compose(CodePage(CodePage::kUtf8), kReasonUnsafeValue, {value});
      return false;
    }
  }

  const std::vector<std::string> listens = Listens(site.bindings, settings.listen);
  const TlsParts tls = HttpsParts(site, settings.tls);
  std::vector<std::string> names;
  for (const SiteBinding& b : site.bindings) {
    // A host bound to ports 80 and 8080 yields two listens but one name; nginx warns about
    // repeated names.
    if (!b.host.empty() && std::find(names.begin(), names.end(), b.host) == names.end()) {
      names.push_back(b.host);
    }
  }

  std::string out = "# Site " + std::to_string(site.number) + " (" + site.comment +
                    "), written by Dornis when the site was registered.\n"
                    "server {\n";
  for (const std::string& listen : listens) out += "    listen " + Quoted(listen) + ";\n";
  out += tls.listens;
  out += "    server_name";
  // The directive needs an argument. The empty name matches requests that carry no Host header.
  if (names.empty()) out += " \"\"";
  for (const std::string& name : names) out += " " + Quoted(name);
  out += ";\n    root " + Quoted(site.root) + ";\n";
  // Left out when there are no documents, since an index directive without arguments is an error;
  // nginx's inherited or default index then applies.
  if (!site.index.empty()) {
    out += "    index";
    for (const std::string& doc : site.index) out += " " + Quoted(doc);
    out += ";\n";
  }
  out += tls.server;
  // A site marked for scripts but without a PHP address takes the other branch, so its sources are
  // denied, not served. nginx tries regular expressions in the order written: the hidden-file rule
  // comes first, so "/.x.php" is denied and never reaches PHP. These also win over the plain
  // "location /", which is why the redirect is repeated in the PHP location. try_files answers 404
  // for a script that does not exist before PHP is asked.
  if (site.scripts && !php.empty()) {
    // Files and directories starting with '.' (.git, .htaccess) stay private.
    out += "    location ~ /\\. {\n        deny all;\n    }\n";
    // nginx keeps each site's parameters apart (about 0.5 KB each, and its
    // arrays double past 17: 2 KB more each time), so none that tells PHP
    // nothing new: not DOCUMENT_URI (SCRIPT_NAME again here),
    // GATEWAY_INTERFACE or REDIRECT_STATUS (constants PHP-FPM does not need).
    out +=
        "    location ~ \\.php$ {\n" + tls.redirect +
        "        try_files $fastcgi_script_name =404;\n"
        "        fastcgi_pass " + Quoted(php) + ";\n"
        "        fastcgi_index index.php;\n"
        "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
        "        fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n"
        "        fastcgi_param QUERY_STRING $query_string;\n"
        "        fastcgi_param REQUEST_METHOD $request_method;\n"
        "        fastcgi_param CONTENT_TYPE $content_type;\n"
        "        fastcgi_param CONTENT_LENGTH $content_length;\n"
        "        fastcgi_param REQUEST_URI $request_uri;\n"
        "        fastcgi_param DOCUMENT_ROOT $document_root;\n"
        "        fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
        "        fastcgi_param REQUEST_SCHEME $scheme;\n"
        "        fastcgi_param HTTPS $https if_not_empty;\n"
        "        fastcgi_param REMOTE_ADDR $remote_addr;\n"
        "        fastcgi_param REMOTE_PORT $remote_port;\n"
        "        fastcgi_param SERVER_ADDR $server_addr;\n"
        "        fastcgi_param SERVER_PORT $server_port;\n"
        "        fastcgi_param SERVER_NAME $server_name;\n"
        "        fastcgi_param HTTP_HOST $host;\n"
        "    }\n";
  } else {
    // Without PHP a script's source (with its database password) is not
    // handed out as text. Hidden files are refused by the same location:
    // each location costs nginx about 7 KB a site.
    out += "    location ~ /\\.|\\.php$ {\n        deny all;\n    }\n";
  }
  out += "}\n";
  *text = std::move(out);
  return true;
}

}  // namespace dornis
