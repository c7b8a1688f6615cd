// IIS's configuration API by late binding: IAppHostWritableAdminManager,
// its sections, elements, collections and properties, each member named as
// text.

#include "provisioning/web_site_apphost.h"

#include <cstdlib>
#include <set>
#include <string>

namespace dornis {

namespace {

const char kAppHostPath[] = "MACHINE/WEBROOT/APPHOST";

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

}  // namespace

bool CreateWebSiteInAppHost(const std::string& domain, const std::string& site_dir,
                            Automation* automation, CodePage, std::string* reason) {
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
          sites->Invoke("Item", InvokeKind::kPropertyGet, {Variant::Int(i)}).AsObject();
      Variant name = Get(site, "name");
      if (name.is_text() && name.AsText() == domain) {
        if (reason) *reason = "site " + name.AsText() + " exists in " + kAppHostPath;
        return false;
      }
      ids.insert(Number(Get(site, "id")));
    }
    long id = 1;
    while (ids.count(id)) ++id;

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
