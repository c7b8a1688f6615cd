// Web-site registration through IIS's own configuration API (IIS 7 to 10),
// for servers without the IIS 6 compatibility objects that "IISNamespace"
// needs.
#ifndef DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_
#define DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_

#include <string>

#include "platform/automation.h"
#include "platform/codepage.h"

namespace dornis {

inline constexpr char kAppHostProgId[] = "Microsoft.ApplicationHost.WritableAdminManager";

// The outcome of CreateWebSite through "Microsoft.ApplicationHost.
// WritableAdminManager": in system.applicationHost/sites of
// MACHINE/WEBROOT/APPHOST a site named `domain` with the first free id from
// 1, bound (http) to *:80:`domain` and *:80:www.`domain`, its application
// "/" with the virtual directory "/" at `site_dir`, and at the site's path
// the default documents of the IIS 6 path in their order; then one commit.
// False when a site of that name exists (nothing is written) and on any
// error, with *reason (when given) saying why.
bool CreateWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                            Automation* automation, CodePage code_page,
                            std::string* reason = nullptr);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_
