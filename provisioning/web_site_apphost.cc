// IIS's configuration API by late binding: IAppHostWritableAdminManager,
// its sections, elements, collections and properties, each member named as
// text.

#include "provisioning/web_site_apphost.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"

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

}  // namespace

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

bool CreateWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                            Automation* automation, CodePage code_page, std::string* reason) {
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
    return true;
  } catch (const AutomationError& e) {
    if (reason) *reason = e.what();
    return false;
  }
}

}  // namespace dornis
