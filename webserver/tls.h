// HTTPS for the sites Dornis registers: what the [tls] section of
// dornis.ini asks for. Off unless `https` is "1".
#ifndef DORNIS_WEBSERVER_TLS_H_
#define DORNIS_WEBSERVER_TLS_H_

#include <string>

namespace dornis {

struct TlsSettings {
  bool https = false;  // every site registered also gets HTTPS
  // The ACME authority's directory, and the contact address given to it.
  std::string acme_directory = "https://acme-v02.api.letsencrypt.org/directory";
  std::string email;
  std::string client = "certbot";  // the ACME client's command
  // Where the client keeps its certificates (certbot's --config-dir): a
  // site's are "<certificates>/live/<certificate name>/".
  std::string certificates = "/etc/letsencrypt";
  // The directory the HTTP-01 challenge's files are written to and served
  // from for every site; empty: each site's own root.
  std::string challenge;
  // The address:port nginx takes HTTPS on; empty: port 443 of every address.
  std::string listen;
  bool redirect = false;           // plain HTTP answers with a redirect to HTTPS
  // A certificate (PEM, its chain after it) and key the operator already
  // has, e.g. a wildcard: used for every site instead of ACME.
  std::string certificate;
  std::string key;
  // IIS: the certificate of the HTTPS bindings, by its SHA-1 thumbprint
  // (hexadecimal) in the machine's certificate store `store`.
  std::string thumbprint;
  std::string store = "My";

  // True when certificates come from the ACME authority (no certificate of
  // the operator's is named).
  bool acme() const { return https && certificate.empty(); }
};

}  // namespace dornis

#endif  // DORNIS_WEBSERVER_TLS_H_
