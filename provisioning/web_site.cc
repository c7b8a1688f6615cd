// The IIS automation calls, late-bound: every method and property is named
// as text and looked up by the server at run time.

#include "provisioning/web_site.h"

#include <string>

#include "provisioning/web_site_apphost.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"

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
      if (detail) *detail = Compose(kReasonSiteServes, {found.AsText(), domain});
      return SiteLookup::kRegistered;
    }

    // A site's properties are read when it is got: no GetInfo, which
    // reloads them.
    for (int n = 1;; ++n) {
      Variant existing;
      code = service->TryInvoke("GetObject", InvokeKind::kMethod,
                                {Text("IIsWebServer"), Text(std::to_string(n))}, &existing,
                                &message);
      if (code == AutomationError::kPathNotFound) return SiteLookup::kAbsent;
      if (code != 0) {
        if (detail) *detail = message;
        return SiteLookup::kFailed;
      }
      Variant comment = existing.AsObject()->GetProperty("ServerComment");
      if (comment.is_text() && comment.AsText() == domain) {
        if (detail) *detail = Compose(kReasonSiteServes, {std::to_string(n), domain});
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
                   std::string* reason, const TlsSettings& tls, std::string* https_note) {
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
    if (CreateWebSiteInAppHost(domain, site_dir, automation, code_page, reason, tls,
                               https_note)) {
      return true;
    }
    if (reason) *reason = std::string(e.what()) + "; " + *reason;
    return false;
  }
  try {
    DispatchPtr service =
        iis->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
            .AsObject();
    DispatchPtr server;
    std::string number;
    std::string message;

    // Dornis's own provider (Linux) answers in one call each what the walk
    // below finds: the site that carries the domain, and the first number
    // Create accepts. Whatever refuses either, the walk asks again.
    Variant found, open;
    bool own_provider = false;
    if (service->TryInvoke("FindByComment", InvokeKind::kMethod, {Text(domain)}, &found,
                           &message) == 0 &&
        (found.is_empty() || found.is_text())) {
      own_provider = true;
      if (found.is_text()) {
        if (reason) *reason = Compose(kReasonSiteServes, {found.AsText(), domain});
        return false;
      }
      if (service->TryInvoke("FirstOpenSite", InvokeKind::kMethod, {}, &open, &message) == 0 &&
          open.is_text()) {
        number = open.AsText();
        server = service->CallMethod("Create", {Text("IIsWebServer"), Text(number)}).AsObject();
      }
    }

    // The IIS 6 objects bind no certificate: the operator does, by hand.
    if (!own_provider && tls.https && https_note) {
      *https_note = Compose(code_page, kReasonHttpsNotOnIis6);
    }

    // The walk: the first site number that Create accepts. Create normally
    // fails because the site exists; a site below that number already
    // carrying the domain means the domain has its site. When Create was
    // refused for another reason, the walk ends at the first number without
    // a site with that refusal as its reason.
    std::string refused;
    for (int n = 1; server == nullptr; ++n) {
      number = std::to_string(n);
      const std::vector<Arg> args = {Text("IIsWebServer"), Text(number)};
      Variant created, existing, comment;
      uint32_t code = service->TryInvoke("Create", InvokeKind::kMethod, args, &created, &message);
      if (code == 0) {
        server = created.AsObject();
        break;
      }
      if (code != AutomationError::kAlreadyExists && refused.empty()) refused = message;
      code = service->TryInvoke("GetObject", InvokeKind::kMethod, args, &existing, &message);
      if (code != 0) {
        if (reason) *reason = code == AutomationError::kPathNotFound && !refused.empty() ? refused : message;
        return false;
      }
      DispatchPtr site = existing.AsObject();
      site->CallMethod("GetInfo");
      comment = site->GetProperty("ServerComment");
      if (comment.is_text() && comment.AsText() == domain) {
        if (reason) *reason = Compose(kReasonSiteServes, {number, domain});
        return false;
      }
    }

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

bool PublishPendingSites(Automation* automation, std::vector<RefusedSite>* refused,
                         std::string* error) {
  try {
    DispatchPtr iis = automation->CreateObject("IISNamespace");
    DispatchPtr service =
        iis->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
            .AsObject();
    Variant answer;
    std::string message;
    uint32_t code =
        service->TryInvoke("PublishPending", InvokeKind::kMethod, {}, &answer, &message);
    if (code == AutomationError::kUnknownName || code == AutomationError::kMemberNotFound) {
      return true;
    }
    if (code != 0) {
      *error = message;
      return false;
    }
    if (!answer.is_array()) return true;
    const std::vector<Variant>& texts = answer.AsArray();
    for (size_t i = 0; i + 2 < texts.size(); i += 3) {
      refused->push_back({texts[i].is_text() ? texts[i].AsText() : std::string(),
                          texts[i + 1].is_text() ? texts[i + 1].AsText() : std::string(),
                          texts[i + 2].is_text() && texts[i + 2].AsText() == "https"});
    }
    return true;
  } catch (const AutomationError& e) {
    // (No web server's objects at all: no run registers a site either.)
    if (e.code() == AutomationError::kClassNotRegistered) return true;
    *error = e.what();
    return false;
  }
}

}  // namespace dornis
