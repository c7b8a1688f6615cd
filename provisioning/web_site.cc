// The IIS automation calls, late-bound: every method and property is named
// as text and looked up by the server at run time.

#include "provisioning/web_site.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "provisioning/web_site_apphost.h"

namespace dornis {

namespace {

const char kDefaultDocs[] =
    "index.htm,index.html,Default.htm,Default.html,index.asp,index.aspx,"
    "index.php,Default.asp,Default.aspx,Default.php";
// The name IIS gives a site's default application (UTF-8 here).
const char kAppFriendlyName[] = "默认应用程序";
// The site's started state.
const char kServerStarted[] = "2";
// A pooled (medium isolation) application.
const char kAppPooled[] = "2";

Variant Text(std::string text) { return Variant::Text(std::move(text)); }

// a == b. The search compares the domain with every site's comment, most of
// them of its length: their first eight bytes are compared in place.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) return false;
  }
  return a == b;
}

// The decimal number `*digits` plus one.
void NextNumber(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return;
    }
    (*digits)[i] = '0';
  }
  digits->insert(digits->begin(), '1');
}

}  // namespace

SiteLookup FindWebSite(const std::string& domain, Automation* automation,
                       std::string* detail) {
  DispatchPtr iis;
  try {
    iis = automation->CreateObject("IISNamespace");
  } catch (const AutomationError& e) {
    if (e.code() != AutomationError::kClassNotRegistered) {
      if (detail) *detail = e.what();
      return SiteLookup::kFailed;
    }
    // IIS 7 to 10 without the IIS 6 objects: its configuration API, where
    // CreateWebSite registers the site then.
    std::string why;
    SiteLookup found = FindWebSiteInAppHost(domain, automation, &why);
    if (found == SiteLookup::kFailed) why = std::string(e.what()) + "; " + why;
    if (detail) *detail = why;
    return found;
  }
  try {
    DispatchPtr service =
        iis->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
            .AsObject();
    // Dornis's own provider (Linux) answers in one call what the walk below
    // finds. IIS does not know the method; whatever refuses it, the walk
    // asks again.
    Variant found;
    std::string message;
    uint32_t code = service->TryInvoke("FindByComment", InvokeKind::kMethod, {Text(domain)},
                                       &found, &message);
    if (code == 0 && (found.is_empty() || found.is_text())) {
      if (found.is_empty()) return SiteLookup::kAbsent;
      if (detail) *detail = "site " + found.AsText() + " already serves " + domain;
      return SiteLookup::kRegistered;
    }

    // A site's properties are read when it is got: no GetInfo, which
    // reloads them.
    const std::string get_object = "GetObject", server_comment = "ServerComment";
    const std::vector<Arg> none;
    std::vector<Arg> args = {Text("IIsWebServer"), Text("")};
    for (int n = 1;; ++n) {
      args[1] = Text(std::to_string(n));
      Variant existing;
      code =
          service->TryInvoke(get_object, InvokeKind::kMethod, args, &existing, &message);
      if (code == AutomationError::kPathNotFound) return SiteLookup::kAbsent;
      if (code != 0) {
        if (detail) *detail = message;
        return SiteLookup::kFailed;
      }
      Variant comment =
          existing.AsObject()->Invoke(server_comment, InvokeKind::kPropertyGet, none);
      if (comment.is_text() && comment.AsText() == domain) {
        if (detail) *detail = "site " + std::to_string(n) + " already serves " + domain;
        return SiteLookup::kRegistered;
      }
    }
  } catch (const AutomationError& e) {
    if (detail) *detail = e.what();
    return SiteLookup::kFailed;
  }
}

bool CreateWebSite(const std::string& domain, const std::string& site_dir,
                   Automation* automation, CodePage code_page,
                   std::string* reason) {
  DispatchPtr iis;
  try {
    iis = automation->CreateObject("IISNamespace");
  } catch (const AutomationError& e) {
    if (e.code() != AutomationError::kClassNotRegistered) {
      if (reason) *reason = e.what();
      return false;
    }
    // IIS 7 to 10 has the IIS 6 objects only with its compatibility
    // feature, which is not installed by default: its own configuration
    // API then registers the same site.
    if (CreateWebSiteInAppHost(domain, site_dir, automation, code_page, reason)) return true;
    if (reason) *reason = std::string(e.what()) + "; " + *reason;
    return false;
  }
  try {
    DispatchPtr service =
        iis->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
            .AsObject();

    // The first site number that Create accepts. Create normally fails
    // because the site exists; a site below that number already carrying
    // the domain means the domain has its site. The search asks about every
    // site there is, so its calls return their failure as a code rather
    // than raise it, and names, arguments and results are made once and
    // filled again for each number.
    DispatchPtr server;
    const std::string create = "Create", get_object = "GetObject", get_info = "GetInfo",
                      server_comment = "ServerComment";
    const std::vector<Arg> none;
    Variant created, existing, info, comment;
    std::string message;
    auto failed = [&](uint32_t code) {
      if (code == 0) return false;
      if (reason) *reason = message;
      return true;
    };
    std::vector<Arg> args = {Text("IIsWebServer"), Text("0")};
    std::string& n = args[1].value.MutableText();  // counted up in place
    for (;;) {
      NextNumber(&n);
      if (service->TryInvoke(create, InvokeKind::kMethod, args, &created) == 0) {
        server = created.AsObject();
        break;
      }
      if (failed(service->TryInvoke(get_object, InvokeKind::kMethod, args, &existing,
                                    &message))) {
        return false;
      }
      IDispatchObject* site = existing.AsObject().get();
      if (failed(site->TryInvoke(get_info, InvokeKind::kMethod, none, &info, &message)) ||
          failed(site->TryInvoke(server_comment, InvokeKind::kPropertyGet, none, &comment,
                                 &message))) {
        return false;
      }
      if (comment.is_text() && SameText(comment.AsText(), domain)) {
        if (reason) *reason = "site " + args[1].value.AsText() + " already serves " + domain;
        return false;
      }
    }
    existing = Variant();  // (the last site looked at is let go before the commits)
    const std::string number = args[1].value.AsText();

    server->SetProperty("ServerComment", ByRef(Text(domain)));
    server->SetProperty("ServerBindings",
                        ByRef(Variant::Array({Text(":80:" + domain),
                                              Text(":80:www." + domain)})));
    server->SetProperty("DefaultDoc", Text(kDefaultDocs));
    server->SetProperty("ServerState", Text(kServerStarted));
    server->CallMethod("setinfo");

    DispatchPtr root =
        server->CallMethod("Create", {Text("IIsWebVirtualDir"), Text("root")})
            .AsObject();
    root->SetProperty("AppIsolated", Text(kAppPooled));
    root->SetProperty("Path", ByRef(Text(site_dir)));
    root->SetProperty("AccessRead", Variant::Bool(true));
    root->SetProperty("AccessScript", Variant::Bool(true));
    root->SetProperty("AppRoot", Text("LM/W3SVC/" + number + "/Root"));
    root->SetProperty("AppFriendlyName", Text(code_page.FromUtf8(kAppFriendlyName)));
    root->CallMethod("setinfo");
    return true;
  } catch (const AutomationError& e) {
    if (reason) *reason = e.what();
    return false;
  }
}

}  // namespace dornis
