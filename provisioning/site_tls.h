// HTTPS for the sites a run registers (Linux, nginx): after the run's
// sites are served over HTTP, each gets a certificate for its domain and
// its "www." name from the ACME authority (HTTP-01, through the ACME
// client of the [tls] section, one certificate per call), then its server
// block takes HTTPS; one check and reload of nginx take them all.
#ifndef DORNIS_PROVISIONING_SITE_TLS_H_
#define DORNIS_PROVISIONING_SITE_TLS_H_

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "provisioning/batch.h"
#include "provisioning/site_job.h"

namespace dornis {

class FailureLog;
class SiteRecordHold;
struct TSiteRecord;

// How long the ACME client may take for one certificate (or its deletion).
inline constexpr std::chrono::seconds kAcmeClientTimeout{300};

// Whether the run gives its sites HTTPS: [tls] https on and the sites
// published to nginx.
bool HttpsOn(const TRunContext& context);

// The host names of the certificate of `domain` (in the run's code page):
// the domain and its "www." name, in their ASCII form. Empty when the
// domain is not a host name.
std::vector<std::string> CertificateHosts(const std::string& domain, CodePage code_page);

// The ACME client's command that asks for the certificate of `domain`
// (the client of the settings split into arguments, then certbot's
// `certonly` for the HTTP-01 challenge from `webroot`). Empty with *error
// when the client's command cannot be read.
std::vector<std::string> CertificateCommand(const TlsSettings& tls, const std::string& domain,
                                            const std::string& webroot, CodePage code_page,
                                            std::string* error);

// Where the ACME client writes the HTTP-01 challenge for the site of
// `names`: the [tls] challenge directory, else the site's own root.
std::string ChallengeRoot(const TDomainNames& names, const TlsSettings& tls);

// Why the ACME client may not be asked for the certificate of `names`
// (whose record is `made`) with the challenge written below `webroot`:
// with pools on and no challenge directory, the site's user could put a
// link where the client (root) writes; a certificate of Dornis's name for
// the domain is in the client's directory and the record does not name it
// (the operator's or another installation's: never changed or deleted);
// `.well-known` or `.well-known/acme-challenge` below `webroot` is a link
// the client would write through. Empty when it may. Reads only.
std::string CertificateProblem(const TDomainNames& names, const TSiteRecord& made,
                               const std::string& webroot, const TRunContext& context);

// Gives HTTPS to every site of `domains` whose record says Dornis
// registered it and has not yet given it HTTPS (a site made by this run,
// named in `registered`, or one an earlier run left without): its
// certificate from the ACME authority (or the operator's own), its secure
// bindings, then one publishing for all. The server files of the earlier
// runs' sites are written again with the run's settings before their
// certificates are asked for, so that they serve the challenge. A certificate that cannot be had is the domain's
// kMsgCertificateFailed line with the client's output in the detail log,
// HTTPS that nginx refuses its kMsgHttpsFailed line; the site stays served
// over HTTP and a rerun tries again. Returns the domains that got a line.
std::vector<std::string> SecureSites(const std::vector<TDomainNames>& domains,
                                     const std::set<std::string>& registered,
                                     const TRunContext& context, FailureLog* log);

// Removal: has the ACME client delete the certificate the record names
// (the record then names none). False, with the domain's `message` line,
// when the client fails.
bool DeleteCertificate(const TDomainNames& names, const TRunContext& context, FailureLog* log,
                       SiteRecordHold* hold, const char* message);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_SITE_TLS_H_
