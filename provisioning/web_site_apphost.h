// Web-site registration through IIS's own configuration API (IIS 7 to 10),
// for servers without the IIS 6 compatibility objects that "IISNamespace"
// needs.
#ifndef DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_
#define DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_

#include <string>

#include "platform/automation.h"
#include "platform/codepage.h"
#include "provisioning/web_site.h"
#include "webserver/tls.h"

namespace dornis {

inline constexpr char kAppHostProgId[] = "Microsoft.ApplicationHost.WritableAdminManager";

// The outcome of CreateWebSite through "Microsoft.ApplicationHost.
// WritableAdminManager": in system.applicationHost/sites of
// MACHINE/WEBROOT/APPHOST a site named `domain` with the first free id from
// 1, bound (http) to *:80:`domain` and *:80:www.`domain` (and, when
// HttpsBindings(tls), https with SNI, sslFlags 1, to *:443:`domain` and
// *:443:www.`domain`), its application
// "/" with the virtual directory "/" at `site_dir`, running in an
// application pool of its own (in system.applicationHost/applicationPools,
// named `domain`, its identity ApplicationPoolIdentity), and at the site's
// path the default documents of the IIS 6 path in their order; then one
// commit. Then, with HTTPS, each https binding is given the certificate
// tls.thumbprint of the machine's store tls.store by the binding's method
// AddSslCertificate (IIS 8 and later: HTTP.sys's entry for the host name and
// port 443); when that fails, the site is taken back whole
// (RemoveWebSiteInAppHost, the certificates given here with it) and the
// domain's next run makes it again. A host name whose entry holds another
// certificate is not taken over. False when a site or an application pool
// of that name exists (nothing is written) and on any error, with *reason
// (when given) saying why. With tls.https but no thumbprint the site gets
// HTTP only and *note (when given) says so.
bool CreateWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                            Automation* automation, CodePage code_page,
                            std::string* reason = nullptr, const TlsSettings& tls = {},
                            std::string* note = nullptr);

// Whether CreateWebSiteInAppHost binds HTTPS: [tls] https=1 with a
// thumbprint.
bool HttpsBindings(const TlsSettings& tls);

// A certificate's SHA-1 thumbprint: 40 hexadecimal digits.
inline constexpr size_t kThumbprintDigits = 40;
// The longest certificate store name taken.
inline constexpr size_t kMaxStoreName = 64;

// Why the HTTPS settings cannot be used (in `code_page`), or empty: with
// https on and a thumbprint, the thumbprint must be exactly 40 hexadecimal
// digits (nothing else: no blanks, no invisible marks a copy from the
// certificate's dialog brings) and the store a name of letters and digits.
// With https off, nothing is asked of them.
std::string HttpsSettingsProblem(const TlsSettings& tls, CodePage code_page);

// Whether two thumbprints name the same certificate (case aside).
bool SameThumbprint(const std::string& a, const std::string& b);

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
// application runs in it, and commits once. Before, each https binding of
// the site with SNI that holds a certificate has it removed
// (RemoveSslCertificate: HTTP.sys's entry for that host name and port),
// so that the host name's next site can have its own. A site serving another directory is left alone (found, not
// removed). Throws AutomationError when the API is missing or refuses.
AppHostSite RemoveWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                                   Automation* automation);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_WEB_SITE_APPHOST_H_
