// Stage 4 of a run: registration of the domain's web site with the local
// IIS web server, through its administration objects.
#ifndef DORNIS_PROVISIONING_WEB_SITE_H_
#define DORNIS_PROVISIONING_WEB_SITE_H_

#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/codepage.h"
#include "webserver/tls.h"

namespace dornis {

// Registers a new web site for `domain`: bound to `domain` and "www." +
// `domain` on port 80, serving `site_dir` (which ends in the separator),
// scripts allowed, a pooled application at its root. The site takes the
// first free site number; the search compares the comments of the sites
// below it and gives up when one of them already carries `domain`.
//
// Texts are in `code_page`. Returns false on any automation error;
// whatever was committed before the error stays (a site may be left without
// its root directory's settings). When it returns false and `reason` is
// given, *reason says why: the automation layer's error, or that a site
// below the first free number already carries `domain`.
//
// HTTPS (`tls`): through IIS's configuration API the site also gets https
// bindings with the operator's certificate (CreateWebSiteInAppHost). The
// IIS 6 objects get the same site as without it, and with tls.https
// *https_note (when given) says so; Dornis's own provider (Linux) keeps to
// its own HTTPS settings.
bool CreateWebSite(const std::string& domain, const std::string& site_dir,
                   Automation* automation, CodePage code_page,
                   std::string* reason = nullptr, const TlsSettings& tls = {},
                   std::string* https_note = nullptr);

// Whether `domain` has its web site already.
enum class SiteLookup {
  kAbsent,      // no site carries the domain
  kRegistered,  // a site carries it
  kFailed,      // the web server could not be asked
};

// Looks for a web site whose comment is `domain`, walking the site numbers
// from 1 through the same administration objects as CreateWebSite, up to
// the first number without a site (where CreateWebSite would put a new
// one). Dornis's own provider answers that in one call (FindByComment on
// the web service), which is asked first. Where "IISNamespace" is not
// registered (IIS 7 to 10 without the IIS 6 objects) IIS's configuration API
// is asked instead (FindWebSiteInAppHost), as CreateWebSite registers there
// then. *detail (when given) says which site carries the domain, or, on
// kFailed, what the automation layer said.
SiteLookup FindWebSite(const std::string& domain, Automation* automation,
                       std::string* detail = nullptr);

// A site the web server refused when its configuration was taken, and is
// no longer registered: its domain (the site's comment) and the reason.
// An empty domain: the server did not take the configuration, and no site
// registered since was to blame (it is asked again next time).
struct RefusedSite {
  std::string domain;
  std::string reason;
  // Only its HTTPS went (its secure bindings): it is served over HTTP.
  bool https_only = false;
};

// Has the web server take the sites registered and deleted since it was
// last asked, once for all of them: Dornis's own provider checks and
// reloads nginx (PublishPending on the web service); IIS, which takes each
// site as it is registered, has no such call and is not asked. The sites
// the server refused are added to *refused (a site served over HTTPS
// first loses only its HTTPS). False with *error when the
// provider failed (what it noted stays for the next call).
bool PublishPendingSites(Automation* automation, std::vector<RefusedSite>* refused,
                         std::string* error);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_WEB_SITE_H_
