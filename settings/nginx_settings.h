// The [nginx] section of dornis.ini: where registered sites are published
// for nginx. Read by the window and dornis-batch alike, never written.
#ifndef DORNIS_SETTINGS_NGINX_SETTINGS_H_
#define DORNIS_SETTINGS_NGINX_SETTINGS_H_

#include <string>

#include "webserver/nginx_site.h"

namespace dornis {

inline constexpr char kNginxSection[] = "nginx";

// The keys sites, check, reload, php, listen, pools, sockets, check-php,
// reload-php, web-group and user-prefix of `file`'s [nginx] section, each
// with its default when absent (a missing file: publishing and pools off),
// and its [tls] section (LoadTlsSettings) as `tls`.
NginxSettings LoadNginxSettings(const std::string& file);

}  // namespace dornis

#endif  // DORNIS_SETTINGS_NGINX_SETTINGS_H_
