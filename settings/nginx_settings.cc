#include "settings/nginx_settings.h"

#include "platform/profile.h"

namespace dornis {

NginxSettings LoadNginxSettings(const std::string& file) {
  NginxSettings s;
  s.sites = ReadProfileString(file, kNginxSection, "sites", s.sites);
  s.check = ReadProfileString(file, kNginxSection, "check", s.check);
  s.reload = ReadProfileString(file, kNginxSection, "reload", s.reload);
  s.php = ReadProfileString(file, kNginxSection, "php", s.php);
  s.listen = ReadProfileString(file, kNginxSection, "listen", s.listen);
  return s;
}

}  // namespace dornis
