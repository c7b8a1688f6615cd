// Web-site registration through IIS's own configuration API (IIS 7 to 10),
// for servers without the IIS 6 compatibility objects that "IISNamespace"
// needs.
#ifndef DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_
#define DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_

#include <string>

#include "platform/automation.h"
#include "platform/codepage.h"
#include "provisioning/web_site.h"

namespace dornis {

inline constexpr char kAppHostProgId[] = "Microsoft.ApplicationHost.WritableAdminManager";

// The outcome of CreateWebSite through "Microsoft.ApplicationHost.
// WritableAdminManager": in system.applicationHost/sites of
// MACHINE/WEBROOT/APPHOST a site named `domain` with the first free id from
// 1, bound (http) to *:80:`domain` and *:80:www.`domain`, its application
// "/" with the virtual directory "/" at `site_dir`, running in an
// application pool of its own (in system.applicationHost/applicationPools,
// named `domain`, its identity ApplicationPoolIdentity), and at the site's
// path the default documents of the IIS 6 path in their order; then one
// commit. False when a site or an application pool of that name exists
// (nothing is written) and on any error, with *reason (when given) saying
// why.
bool CreateWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                            Automation* automation, CodePage code_page,
                            std::string* reason = nullptr);

// FindWebSite through the same API: whether system.applicationHost/sites
// holds a site named `domain` (the name CreateWebSiteInAppHost gives it).
// Nothing is written. *detail (when given) says which site id carries the
// domain, or, on kFailed, what the automation layer said.
SiteLookup FindWebSiteInAppHost(const std::string& domain, Automation* automation,
                                std::string* detail = nullptr);

// The site named `domain` in system.applicationHost/sites, as a removal
// finds it.
struct AppHostSite {
  bool found = false;
  std::string id;
  std::string path;  // the physicalPath of its application "/"'s directory "/"
  bool removed = false;
};

// Looks for the site named `domain` and, when the physical path of its root
// application's root directory is `site_dir` (a separator at the end or
// not, compared as paths are), deletes it from the collection, with the
// application pool its root application runs in when that pool is named
// `domain` (as CreateWebSiteInAppHost names it) and no other site's
// application runs in it, and commits once. A site serving another directory is left alone (found, not
// removed). Throws AutomationError when the API is missing or refuses.
AppHostSite RemoveWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                                   Automation* automation);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_
