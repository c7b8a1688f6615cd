/*
 * Fills a TlsSettings from one ini file, one read per key. Texts are taken as found: a thumbprint
 * of the wrong length passes here, and HttpsSettingsProblem is what reports it.
 */
#include "settings/tls_settings.h"

#include "platform/profile.h"

namespace dornis {

TlsSettings LoadTlsSettings(const std::string& file) {
  TlsSettings s;
  // The two switches fall back to a literal "0", not to the struct's value, and "true" or "yes"
  // also reads as off.
  s.https = ReadProfileString(file, kTlsSection, "https", "0") == "1";
  s.acme_directory = ReadProfileString(file, kTlsSection, "acme-directory", s.acme_directory);
  s.email = ReadProfileString(file, kTlsSection, "email", s.email);
  s.client = ReadProfileString(file, kTlsSection, "client", s.client);
  s.certificates = ReadProfileString(file, kTlsSection, "certificates", s.certificates);
  s.challenge = ReadProfileString(file, kTlsSection, "challenge", s.challenge);
  s.listen = ReadProfileString(file, kTlsSection, "listen", s.listen);
  s.redirect = ReadProfileString(file, kTlsSection, "redirect", "0") == "1";
  s.certificate = ReadProfileString(file, kTlsSection, "certificate", s.certificate);
  s.key = ReadProfileString(file, kTlsSection, "key", s.key);
  s.thumbprint = ReadProfileString(file, kTlsSection, "thumbprint", s.thumbprint);
  s.store = ReadProfileString(file, kTlsSection, "store", s.store);
  return s;
}

}  // namespace dornis
