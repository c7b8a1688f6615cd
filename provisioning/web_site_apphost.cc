// IIS's configuration API by late binding: IAppHostWritableAdminManager,
// its sections, elements, collections and properties, each member named as
// text.

#include "provisioning/web_site_apphost.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"
#include "webserver/tls.h"

namespace dornis {

namespace {

const char kAppHostPath[] = "MACHINE/WEBROOT/APPHOST";

// The site's application pool's identity: ApplicationPoolIdentity, a
// virtual account of the pool's own (the value of identityType's enum).
constexpr int32_t kApplicationPoolIdentity = 4;

// The default documents, in order: the same list the IIS 6 path writes.
const char* const kDefaultDocs[] = {"index.htm",  "index.html", "Default.htm", "Default.html",
                                    "index.asp",  "index.aspx", "index.php",   "Default.asp",
                                    "Default.aspx", "Default.php"};

Variant Text(std::string text) { return Variant::Text(std::move(text)); }

// A number as the server gives it (numbers come as text).
long Number(const Variant& v) {
  if (v.is_int()) return v.AsInt();
  const std::string& text = v.AsText();
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') {
    throw AutomationError(AutomationError::kTypeMismatch, "Type mismatch: not a number: " + text);
  }
  return n;
}

DispatchPtr Property(const DispatchPtr& element, const char* name) {
  return element->CallMethod("GetPropertyByName", {Text(name)}).AsObject();
}

Variant Get(const DispatchPtr& element, const char* name) {
  return Property(element, name)->GetProperty("Value");
}

void Set(const DispatchPtr& element, const char* name, Variant value) {
  Property(element, name)->SetProperty("Value", std::move(value));
}

DispatchPtr CollectionOf(const DispatchPtr& element) {
  return element->GetProperty("Collection").AsObject();
}

DispatchPtr Child(const DispatchPtr& element, const char* name) {
  return element->CallMethod("GetElementByName", {Text(name)}).AsObject();
}

DispatchPtr NewElement(const DispatchPtr& collection, const char* name) {
  return collection->CallMethod("CreateNewElement", {Text(name)}).AsObject();
}

void Add(const DispatchPtr& collection, const DispatchPtr& element) {
  collection->CallMethod("AddElement", {Variant::Object(element)});
}

// The collection of system.applicationHost/sites.
DispatchPtr Sites(const DispatchPtr& admin) {
  return CollectionOf(
      admin->CallMethod("GetAdminSection", {Text("system.applicationHost/sites"),
                                            Text(kAppHostPath)})
          .AsObject());
}

// The collection of system.applicationHost/applicationPools.
DispatchPtr Pools(const DispatchPtr& admin) {
  return CollectionOf(
      admin->CallMethod("GetAdminSection", {Text("system.applicationHost/applicationPools"),
                                            Text(kAppHostPath)})
          .AsObject());
}

DispatchPtr Item(const DispatchPtr& collection, long i) {
  return collection->Invoke("Item", InvokeKind::kPropertyGet, {Variant::Int(static_cast<int32_t>(i))})
      .AsObject();
}

// The index of the element named `domain` in `sites` (or in the
// application pools), -1 when there is none.
long FindSite(const DispatchPtr& sites, const std::string& domain) {
  const long count = Number(sites->GetProperty("Count"));
  for (long i = 0; i < count; ++i) {
    Variant name = Get(Item(sites, i), "name");
    if (name.is_text() && name.AsText() == domain) return i;
  }
  return -1;
}

// The element of `collection` whose "path" is "/", or null.
DispatchPtr RootOf(const DispatchPtr& collection) {
  const long count = Number(collection->GetProperty("Count"));
  for (long i = 0; i < count; ++i) {
    DispatchPtr element = Item(collection, i);
    Variant path = Get(element, "path");
    if (path.is_text() && path.AsText() == "/") return element;
  }
  return nullptr;
}

// True when an application of a site in `sites` runs in the pool `pool`.
bool PoolInUse(const DispatchPtr& sites, const std::string& pool) {
  const long count = Number(sites->GetProperty("Count"));
  for (long i = 0; i < count; ++i) {
    DispatchPtr apps = CollectionOf(Item(sites, i));
    const long n = Number(apps->GetProperty("Count"));
    for (long j = 0; j < n; ++j) {
      Variant name = Get(Item(apps, j), "applicationPool");
      if (name.is_text() && name.AsText() == pool) return true;
    }
  }
  return false;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && EndsWithSeparator(path)) path.pop_back();
  return path;
}

// The binding's SNI flag (sslFlags): its certificate is found by the host
// name the client sends, from an entry of HTTP.sys for that host name and
// port alone. (Bit 2, the central certificate store, has no such entry.)
constexpr long kSslSni = 1;
constexpr long kSslCentralStore = 2;

std::string TextOf(const Variant& v) { return v.is_text() ? v.AsText() : std::string(); }

// Runs the binding's method `name` (AddSslCertificate, RemoveSslCertificate)
// with the input properties `input`. IIS 8 and later make or delete the
// HTTP.sys entry of the binding's host name and port at once, outside the
// configuration's commit.
void RunBindingMethod(const DispatchPtr& binding, const char* name,
                      std::initializer_list<std::pair<const char*, std::string>> input) {
  DispatchPtr method = binding->GetProperty("Methods")
                           .AsObject()
                           ->Invoke("Item", InvokeKind::kPropertyGet, {Text(name)})
                           .AsObject();
  DispatchPtr call = method->CallMethod("CreateInstance").AsObject();
  if (input.size() != 0) {
    DispatchPtr in = call->GetProperty("Input").AsObject();
    for (const auto& [property, value] : input) Set(in, property, Text(value));
  }
  call->CallMethod("Execute");
}

// An https binding of `site` with the SNI flag and a host name: the
// bindings whose HTTP.sys entry belongs to the site alone.
struct SniBinding {
  DispatchPtr element;
  std::string host;
};

std::vector<SniBinding> SniBindings(const DispatchPtr& site) {
  std::vector<SniBinding> found;
  DispatchPtr bindings = CollectionOf(Child(site, "bindings"));
  const long count = Number(bindings->GetProperty("Count"));
  for (long i = 0; i < count; ++i) {
    DispatchPtr binding = Item(bindings, i);
    if (TextOf(Get(binding, "protocol")) != "https") continue;
    const Variant flags = Get(binding, "sslFlags");
    const long sni = flags.is_empty() ? 0 : Number(flags);
    if ((sni & (kSslSni | kSslCentralStore)) != kSslSni) continue;
    // "address:port:host"
    const std::string info = TextOf(Get(binding, "bindingInformation"));
    const size_t colon = info.find(':', info.find(':') + 1);
    if (colon == std::string::npos || colon + 1 >= info.size()) continue;
    found.push_back({binding, info.substr(colon + 1)});
  }
  return found;
}

// Deletes the site named `domain` when it serves `site_dir`, as
// RemoveWebSiteInAppHost says. The HTTP.sys entries of its SNI bindings go
// first (of the hosts in `only_hosts`, when given): an entry left behind
// would keep the host name's certificate after the site, and stop the next
// site of that name from getting its own.
AppHostSite RemoveSite(const std::string& domain, const std::string& site_dir,
                       Automation* automation, const std::set<std::string>* only_hosts) {
  DispatchPtr admin = automation->CreateObject(kAppHostProgId);
  admin->SetProperty("CommitPath", Text(kAppHostPath));
  DispatchPtr sites = Sites(admin);
  AppHostSite site;
  const long i = FindSite(sites, domain);
  if (i < 0) return site;
  site.found = true;
  DispatchPtr element = Item(sites, i);
  site.id = std::to_string(Number(Get(element, "id")));
  if (DispatchPtr app = RootOf(CollectionOf(element))) {
    if (DispatchPtr dir = RootOf(CollectionOf(app))) {
      Variant path = Get(dir, "physicalPath");
      if (path.is_text()) site.path = path.AsText();
    }
  }
  std::string pool;
  if (DispatchPtr app = RootOf(CollectionOf(element))) {
    Variant name = Get(app, "applicationPool");
    if (name.is_text()) pool = name.AsText();
  }
  if (site.path.empty() ||
      !SamePath(WithoutTrailingSeparator(site.path), WithoutTrailingSeparator(site_dir))) {
    return site;
  }
  for (const SniBinding& binding : SniBindings(element)) {
    if (only_hosts != nullptr && only_hosts->count(binding.host) == 0) continue;
    // (An entry that is not there has no certificate to read.)
    if (TextOf(Get(binding.element, "certificateHash")).empty()) continue;
    RunBindingMethod(binding.element, "RemoveSslCertificate", {});
  }
  element = nullptr;
  sites->CallMethod("DeleteElement", {Variant::Int(static_cast<int32_t>(i))});
  // The site's own pool (named after it, as a run makes it) goes with it,
  // in the same commit, when no other site's application runs in it.
  if (pool == domain && !PoolInUse(sites, pool)) {
    DispatchPtr pools = Pools(admin);
    const long p = FindSite(pools, pool);
    if (p >= 0) pools->CallMethod("DeleteElement", {Variant::Int(static_cast<int32_t>(p))});
  }
  admin->CallMethod("CommitChanges");
  site.removed = true;
  return site;
}

// Gives each SNI binding of the committed site `domain` the certificate
// `tls` names. A binding whose host name has the same certificate already
// (a removal cut short left it) is left as it is; one with another
// certificate is somebody else's entry, not replaced. Adds to *added the
// host names given the certificate here. Throws AutomationError.
void BindCertificate(const std::string& domain, const TlsSettings& tls, Automation* automation,
                     CodePage code_page, std::set<std::string>* added) {
  DispatchPtr sites = Sites(automation->CreateObject(kAppHostProgId));
  const long i = FindSite(sites, domain);
  if (i < 0) {
    throw AutomationError(AutomationError::kFail,
                          Compose(code_page, kReasonSiteGoneBeforeCertificate, {domain}));
  }
  for (const SniBinding& binding : SniBindings(Item(sites, i))) {
    const std::string held = TextOf(Get(binding.element, "certificateHash"));
    if (!held.empty()) {
      if (SameThumbprint(held, tls.thumbprint)) continue;
      throw AutomationError(AutomationError::kAlreadyExists,
                            Compose(code_page, kReasonHostHasCertificate, {binding.host, held}));
    }
    RunBindingMethod(binding.element, "AddSslCertificate",
                     {{"certificateHash", tls.thumbprint}, {"certificateStoreName", tls.store}});
    added->insert(binding.host);
  }
}

}  // namespace

bool HttpsBindings(const TlsSettings& tls) { return tls.https && !tls.thumbprint.empty(); }

bool SameThumbprint(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string HttpsSettingsProblem(const TlsSettings& tls, CodePage code_page) {
  if (!tls.https || tls.thumbprint.empty()) return {};
  size_t digits = 0;
  for (size_t i = 0; i < tls.thumbprint.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(tls.thumbprint[i]))) {
      return Compose(code_page, kReasonThumbprintNotHex, {std::to_string(i + 1)});
    }
    ++digits;
  }
  if (digits != kThumbprintDigits) {
    return Compose(code_page, kReasonThumbprintLength,
                   {std::to_string(digits), std::to_string(kThumbprintDigits)});
  }
  bool store_ok = !tls.store.empty() && tls.store.size() <= kMaxStoreName;
  for (char c : tls.store) {
    if (!std::isalnum(static_cast<unsigned char>(c))) store_ok = false;
  }
  if (!store_ok) return Compose(code_page, kReasonStoreNotName, {std::to_string(kMaxStoreName)});
  return {};
}

SiteLookup FindWebSiteInAppHost(const std::string& domain, Automation* automation,
                                std::string* detail) {
  try {
    DispatchPtr sites = Sites(automation->CreateObject(kAppHostProgId));
    const long i = FindSite(sites, domain);
    if (i < 0) return SiteLookup::kAbsent;
    if (detail) {
      *detail = Compose(kReasonSiteServes,
                        {std::to_string(Number(Get(Item(sites, i), "id"))), domain});
    }
    return SiteLookup::kRegistered;
  } catch (const AutomationError& e) {
    if (detail) *detail = e.what();
    return SiteLookup::kFailed;
  }
}

AppHostSite RemoveWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                                   Automation* automation) {
  return RemoveSite(domain, site_dir, automation, nullptr);
}

bool CreateWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                            Automation* automation, CodePage code_page, std::string* reason,
                            const TlsSettings& tls, std::string* note) {
  const bool https = HttpsBindings(tls);
  if (tls.https && !https && note) *note = Compose(code_page, kReasonHttpsNoThumbprint);
  try {
    DispatchPtr admin = automation->CreateObject(kAppHostProgId);
    admin->SetProperty("CommitPath", Text(kAppHostPath));
    DispatchPtr section =
        admin->CallMethod("GetAdminSection", {Text("system.applicationHost/sites"),
                                              Text(kAppHostPath)})
            .AsObject();
    DispatchPtr sites = CollectionOf(section);

    // The first free id; a site of the same name means the domain has one.
    std::set<long> ids;
    const long count = Number(sites->GetProperty("Count"));
    for (long i = 0; i < count; ++i) {
      DispatchPtr site =
          sites->Invoke("Item", InvokeKind::kPropertyGet, {Variant::Int(static_cast<int32_t>(i))})
              .AsObject();
      Variant name = Get(site, "name");
      if (name.is_text() && name.AsText() == domain) {
        if (reason) *reason = Compose(code_page, kReasonSiteExistsIn, {name.AsText(), kAppHostPath});
        return false;
      }
      ids.insert(Number(Get(site, "id")));
    }
    long id = 1;
    while (ids.count(id)) ++id;

    // The site's own application pool, named after it, with an identity of
    // its own. A pool of that name that is there already is somebody
    // else's (a run commits the site and its pool together): it is never
    // taken over.
    DispatchPtr pools = Pools(admin);
    if (FindSite(pools, domain) >= 0) {
      if (reason) *reason = Compose(code_page, kReasonAppPoolNotOurs, {domain, kAppHostPath});
      return false;
    }
    DispatchPtr pool = NewElement(pools, "add");
    Set(pool, "name", Text(domain));
    Set(Child(pool, "processModel"), "identityType", Variant::Int(kApplicationPoolIdentity));
    Add(pools, pool);

    DispatchPtr site = NewElement(sites, "site");
    Set(site, "name", Text(domain));
    Set(site, "id", Variant::Int(static_cast<int32_t>(id)));
    DispatchPtr bindings = CollectionOf(Child(site, "bindings"));
    for (const std::string& host : {domain, "www." + domain}) {
      DispatchPtr binding = NewElement(bindings, "binding");
      Set(binding, "protocol", Text("http"));
      Set(binding, "bindingInformation", Text("*:80:" + host));
      Add(bindings, binding);
    }
    // HTTPS by SNI: one binding per host name, each given the certificate
    // once the site is committed.
    for (const std::string& host : {domain, "www." + domain}) {
      if (!https) break;
      DispatchPtr binding = NewElement(bindings, "binding");
      Set(binding, "protocol", Text("https"));
      Set(binding, "bindingInformation", Text("*:443:" + host));
      Set(binding, "sslFlags", Variant::Int(kSslSni));
      Add(bindings, binding);
    }
    DispatchPtr apps = CollectionOf(site);
    DispatchPtr app = NewElement(apps, "application");
    Set(app, "path", Text("/"));
    Set(app, "applicationPool", Text(domain));
    DispatchPtr dirs = CollectionOf(app);
    DispatchPtr dir = NewElement(dirs, "virtualDirectory");
    Set(dir, "path", Text("/"));
    Set(dir, "physicalPath", Text(site_dir));
    Add(dirs, dir);
    Add(apps, app);
    Add(sites, site);

    DispatchPtr docs =
        admin->CallMethod("GetAdminSection", {Text("system.webServer/defaultDocument"),
                                              Text(std::string(kAppHostPath) + "/" + domain)})
            .AsObject();
    Set(docs, "enabled", Variant::Bool(true));
    DispatchPtr files = CollectionOf(Child(docs, "files"));
    files->CallMethod("Clear");
    for (const char* name : kDefaultDocs) {
      DispatchPtr file = NewElement(files, "add");
      Set(file, "value", Text(name));
      Add(files, file);
    }
    admin->CallMethod("CommitChanges");
  } catch (const AutomationError& e) {
    if (reason) *reason = e.what();
    return false;
  }
  if (!https) return true;

  // The certificate, host name by host name. A site whose HTTPS cannot
  // have it is taken back whole (with the entries given here), so that
  // the domain's next run makes it again.
  std::set<std::string> added;
  try {
    BindCertificate(domain, tls, automation, code_page, &added);
    return true;
  } catch (const AutomationError& e) {
    std::string why = Compose(code_page, kReasonCertificateNotBound,
                              {tls.thumbprint, tls.store, e.what()});
    try {
      why += RemoveSite(domain, site_dir, automation, &added).removed
                 ? Compose(code_page, kReasonSiteTakenBack)
                 : Compose(code_page, kReasonSiteNotTakenBack,
                           {Compose(code_page, kReasonSiteMoved)});
    } catch (const AutomationError& undo) {
      why += Compose(code_page, kReasonSiteNotTakenBack, {undo.what()});
    }
    if (reason) *reason = why;
    return false;
  }
}

}  // namespace dornis
