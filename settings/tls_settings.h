// The [tls] section of dornis.ini: HTTPS for every site. Read by the window
// and dornis-batch alike, never written.
#ifndef DORNIS_SETTINGS_TLS_SETTINGS_H_
#define DORNIS_SETTINGS_TLS_SETTINGS_H_

#include <string>

#include "webserver/tls.h"

namespace dornis {

inline constexpr char kTlsSection[] = "tls";

// The keys https ("1": on; anything else or absent: off), acme-directory,
// email, client, certificates, challenge, listen, redirect ("1": on), certificate, key, thumbprint and store
// of `file`'s [tls] section, each with its default when absent (a missing
// file: HTTPS off).
TlsSettings LoadTlsSettings(const std::string& file);

}  // namespace dornis

#endif  // DORNIS_SETTINGS_TLS_SETTINGS_H_
