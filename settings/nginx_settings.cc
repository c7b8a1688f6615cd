/*
 * Fills an NginxSettings from one ini file, key by key, then adds the HTTPS settings
 * LoadTlsSettings reads from the same file. Nothing is checked here.
 */
#include "settings/nginx_settings.h"

#include "platform/profile.h"
#include "settings/tls_settings.h"

namespace dornis {

NginxSettings LoadNginxSettings(const std::string& file) {
  NginxSettings s;
  // The member's own initial value is passed as the fallback, so the text defaults live in
  // NginxSettings alone and an absent key leaves its member as constructed.
  s.sites = ReadProfileString(file, kNginxSection, "sites", s.sites);
  s.check = ReadProfileString(file, kNginxSection, "check", s.check);
  s.reload = ReadProfileString(file, kNginxSection, "reload", s.reload);
  s.php = ReadProfileString(file, kNginxSection, "php", s.php);
  s.listen = ReadProfileString(file, kNginxSection, "listen", s.listen);
  s.pools = ReadProfileString(file, kNginxSection, "pools", s.pools);
  s.sockets = ReadProfileString(file, kNginxSection, "sockets", s.sockets);
  s.check_php = ReadProfileString(file, kNginxSection, "check-php", s.check_php);
  s.reload_php = ReadProfileString(file, kNginxSection, "reload-php", s.reload_php);
  s.web_group = ReadProfileString(file, kNginxSection, "web-group", s.web_group);
  s.user_prefix = ReadProfileString(file, kNginxSection, "user-prefix", s.user_prefix);
  s.tls = LoadTlsSettings(file);
  return s;
}

}  // namespace dornis
