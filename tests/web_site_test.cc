// Web site registration against Dornis's IIS provider, with the metabase in
// a temporary directory. A recording wrapper between the two logs every
// automation call and can refuse chosen ones.
#include "provisioning/web_site.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "webserver/iis_provider.h"
#include "provisioning/batch.h"
#include "tests/test_util.h"

namespace dornis {

// A value as the traces show it: "text", true, [..], & for by reference.
std::string Describe(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::kEmpty:
      return "empty";
    case Variant::Type::kText:
      return '"' + v.AsText() + '"';
    case Variant::Type::kBool:
      return v.AsBool() ? "true" : "false";
    case Variant::Type::kArray: {
      std::string out = "[";
      for (const Variant& e : v.AsArray()) {
        out += (out.size() > 1 ? ", " : "") + Describe(e);
      }
      return out + "]";
    }
    case Variant::Type::kObject:
      return "object";
    case Variant::Type::kInt:
      return std::to_string(v.AsInt());
  }
  return "?";
}

void PrintTo(const Variant& v, std::ostream* os) { *os << Describe(v); }

namespace {

using test::GetFile;
using test::PutFile;
using test::RecordingHost;
using test::TempDir;

const CodePage kGbk(CodePage::kGbk);
// "默认应用程序" in code page 936.
const std::string kGbkAppName = "\xC4\xAC\xC8\xCF\xD3\xA6\xD3\xC3\xB3\xCC\xD0\xF2";
const char kDocs[] =
    "index.htm,index.html,Default.htm,Default.html,index.asp,index.aspx,"
    "index.php,Default.asp,Default.aspx,Default.php";

Variant Text(const std::string& s) { return Variant::Text(s); }

// Forwards to another Automation and logs each call as one line of
// `trace`: "<object>.<member>(args)", "<object>.<property>" for a read,
// "<object>.<property> = value" for a write, " !" added when it failed. An
// object is named by the ProgID it was made from or by the last argument of
// the call that returned it. A call to `refuse` (any object; the nth such
// call, or every one for nth 0) fails with access refused.
class RecordingAutomation : public Automation {
 public:
  explicit RecordingAutomation(Automation* target) : target_(target) {}

  // Refuses the nth call of `member` (every one for nth 0), besides the
  // members refused before.
  void Refuse(const std::string& member, int nth) { refuse_.push_back({member, nth, 0}); }

  DispatchPtr CreateObject(const std::string& progid) override {
    trace.push_back("new " + progid);
    try {
      return std::make_shared<Object>(this, progid, target_->CreateObject(progid));
    } catch (const AutomationError&) {
      trace.back() += " !";
      throw;
    }
  }

  std::vector<std::string> trace;

 private:
  class Object : public IDispatchObject {
   public:
    Object(RecordingAutomation* owner, std::string label, DispatchPtr target)
        : owner_(owner), label_(std::move(label)), target_(std::move(target)) {}

    Variant Invoke(const std::string& name, InvokeKind kind,
                   const std::vector<Arg>& args) override {
      std::string line = label_ + "." + name;
      if (kind == InvokeKind::kMethod) {
        line += "(";
        for (size_t i = 0; i < args.size(); ++i) {
          line += (i > 0 ? ", " : "") + std::string(args[i].by_ref ? "&" : "") +
                  Describe(args[i].value);
        }
        line += ")";
      } else if (kind == InvokeKind::kPropertyPut) {
        line += " = " + std::string(args[0].by_ref ? "&" : "") + Describe(args[0].value);
      }
      owner_->trace.push_back(line);
      try {
        for (Refusal& r : owner_->refuse_) {
          if (NamesEqual(name, r.member) && (++r.count == r.nth || r.nth == 0)) {
            throw AutomationError(AutomationError::kAccessDenied, "refused by the test");
          }
        }
        Variant result = target_->Invoke(name, kind, args);
        if (!result.is_object()) return result;
        return Variant::Object(std::make_shared<Object>(
            owner_, args.back().value.AsText(), result.AsObject()));
      } catch (const AutomationError&) {
        owner_->trace.back() += " !";
        throw;
      }
    }

   private:
    RecordingAutomation* owner_;
    std::string label_;
    DispatchPtr target_;
  };

  struct Refusal {
    std::string member;
    int nth;
    int count;
  };
  Automation* target_;
  std::vector<Refusal> refuse_;
};

// The trace of a registration that creates site `n` for a.com.
std::vector<std::string> WritesOfSite(const std::string& n, const std::string& dir) {
  return {
      "localhost/w3svc.Create(\"IIsWebServer\", \"" + n + "\")",
      n + ".ServerComment = &\"a.com\"",
      n + ".ServerBindings = &[\":80:a.com\", \":80:www.a.com\"]",
      n + ".DefaultDoc = \"" + kDocs + "\"",
      n + ".ServerState = \"2\"",
      n + ".setinfo()",
      n + ".Create(\"IIsWebVirtualDir\", \"root\")",
      "root.AppIsolated = \"2\"",
      "root.Path = &\"" + dir + "\"",
      "root.AccessRead = true",
      "root.AccessScript = true",
      "root.AppRoot = \"LM/W3SVC/" + n + "/Root\"",
      "root.AppFriendlyName = \"" + kGbkAppName + "\"",
      "root.setinfo()",
  };
}

// Forwards to the real shared file; override one call to inject a fault.
class SharedFileWrapper : public SharedFile {
 public:
  std::string Resolve(const std::string& path) override {
    return SharedFile::Default()->Resolve(path);
  }
  std::string ReadFrom(const std::string& path, uint64_t offset,
                       FileVersion* version) override {
    return SharedFile::Default()->ReadFrom(path, offset, version);
  }
  FileVersion Append(const std::string& path, std::string_view data) override {
    return SharedFile::Default()->Append(path, data);
  }
  FileVersion Replace(const std::string& path, std::string_view data) override {
    return SharedFile::Default()->Replace(path, data);
  }
  void Remove(const std::string& path) override { SharedFile::Default()->Remove(path); }
  std::vector<std::string> List(const std::string& dir) override {
    return SharedFile::Default()->List(dir);
  }
};

class WebSiteTest : public ::testing::Test {
 protected:
  WebSiteTest() { RegisterIisProvider(&iis_, metabase_); }

  // Writes a metabase holding sites numbered as given, each with its comment.
  void Seed(const std::vector<std::pair<int, std::string>>& sites) {
    std::string text = "# sites of the test\n";
    for (const auto& [n, comment] : sites) {
      text += "[W3SVC/" + std::to_string(n) + "]\nServerComment=text:" + comment + "\n";
    }
    PutFile(metabase_, text);
  }

  DispatchPtr Service() {
    return iis_.CreateObject(kIisProgId)
        ->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
        .AsObject();
  }

  // The committed key of site `n`, or of its root directory. Throws
  // AutomationError when it does not exist.
  DispatchPtr Site(int n, bool root = false) {
    DispatchPtr site =
        Service()->CallMethod("GetObject", {Text("IIsWebServer"), Text(std::to_string(n))})
            .AsObject();
    if (!root) return site;
    return site->CallMethod("GetObject", {Text("IIsWebVirtualDir"), Text("Root")}).AsObject();
  }

  bool Exists(int n, bool root = false) {
    try {
      Site(n, root);
      return true;
    } catch (const AutomationError&) {
      return false;
    }
  }

  // Checks every value the registration writes, with its type, as the
  // provider reads it back from the file.
  void ExpectSite(int n, const std::string& domain, const std::string& dir,
                  bool with_root = true) {
    SCOPED_TRACE("site " + std::to_string(n));
    DispatchPtr site = Site(n);
    EXPECT_EQ(site->GetProperty("ServerComment"), Text(domain));
    EXPECT_EQ(site->GetProperty("ServerBindings"),
              Variant::Array({Text(":80:" + domain), Text(":80:www." + domain)}));
    EXPECT_EQ(site->GetProperty("DefaultDoc"), Text(kDocs));
    EXPECT_EQ(site->GetProperty("ServerState"), Text("2"));
    if (!with_root) {
      EXPECT_FALSE(Exists(n, /*root=*/true));
      return;
    }
    DispatchPtr root = Site(n, /*root=*/true);
    EXPECT_EQ(root->GetProperty("AppIsolated"), Text("2"));
    EXPECT_EQ(root->GetProperty("Path"), Text(dir));
    EXPECT_EQ(root->GetProperty("AccessRead"), Variant::Bool(true));
    EXPECT_EQ(root->GetProperty("AccessScript"), Variant::Bool(true));
    EXPECT_EQ(root->GetProperty("AppRoot"),
              Text("LM/W3SVC/" + std::to_string(n) + "/Root"));
    EXPECT_EQ(root->GetProperty("AppFriendlyName"), Text(kGbkAppName));
  }

  TempDir dir_;
  std::string metabase_ = dir_ / "metabase.txt";
  ClassRegistry iis_;
};

// --- The provider ----------------------------------------------------------

TEST_F(WebSiteTest, ProviderKeysExistOnlyOnceCommitted) {
  DispatchPtr service = Service();
  DispatchPtr site =
      service->CallMethod("Create", {Text("IIsWebServer"), Text("1")}).AsObject();
  site->SetProperty("ServerComment", Text("a.com"));
  // Not committed yet: invisible to others and to its own GetInfo.
  EXPECT_FALSE(Exists(1));
  EXPECT_THROW(site->CallMethod("GetInfo"), AutomationError);
  site->CallMethod("SETINFO");  // names in any case
  EXPECT_TRUE(Exists(1));

  try {
    service->CallMethod("create", {Text("iiswebserver"), Text("1")});
    FAIL() << "created an existing site";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), AutomationError::kAlreadyExists);
  }
  try {
    service->CallMethod("GetObject", {Text("IIsWebServer"), Text("2")});
    FAIL() << "got a missing site";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), AutomationError::kPathNotFound);
  }

  // GetInfo drops uncommitted changes and sees what others committed.
  DispatchPtr other = Site(1);
  site->SetProperty("ServerComment", Text("mine"));
  other->SetProperty("servercomment", Text("theirs"));
  other->CallMethod("SetInfo");
  site->CallMethod("GetInfo");
  EXPECT_EQ(site->GetProperty("ServerComment"), Text("theirs"));
}

// A site's object has the properties the metabase had when it was got (or
// reloaded), whatever is committed or deleted before it is read.
TEST_F(WebSiteTest, ProviderObjectsKeepWhatTheyWereGotWith) {
  ASSERT_TRUE(CreateWebSite("a.com", dir_ / "a/", &iis_, kGbk));
  ASSERT_TRUE(CreateWebSite("b.com", dir_ / "b/", &iis_, kGbk));
  DispatchPtr got = Site(1);
  DispatchPtr reloaded = Site(2);
  reloaded->CallMethod("GetInfo");

  DispatchPtr writer = Site(1);
  writer->SetProperty("ServerComment", Text("c.com"));
  writer->SetProperty("ServerBindings", Variant::Array({Text(":80:c.com")}));
  writer->CallMethod("SetInfo");
  Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("2")});

  EXPECT_EQ(got->GetProperty("ServerComment"), Text("a.com"));
  EXPECT_EQ(got->GetProperty("ServerBindings"),
            Variant::Array({Text(":80:a.com"), Text(":80:www.a.com")}));
  EXPECT_EQ(reloaded->GetProperty("ServerComment"), Text("b.com"));
  got->CallMethod("GetInfo");
  EXPECT_EQ(got->GetProperty("ServerComment"), Text("c.com"));
  EXPECT_EQ(Site(1)->GetProperty("ServerComment"), Text("c.com"));
  EXPECT_THROW(reloaded->CallMethod("GetInfo"), AutomationError);
  // The site-number search sees the new comment: b.com's number is free,
  // a.com's comment gone.
  EXPECT_TRUE(CreateWebSite("a.com", dir_ / "a2/", &iis_, kGbk));
  EXPECT_EQ(Site(2)->GetProperty("ServerComment"), Text("a.com"));
  EXPECT_FALSE(CreateWebSite("c.com", dir_ / "c/", &iis_, kGbk));
}

// The site-number search gets site after site into one result. Whatever
// the provider does with the object that result held, the site got is the
// one asked for, and an object still held elsewhere, or changed and not
// committed, is left as it was.
TEST_F(WebSiteTest, ProviderGetsSiteAfterSiteIntoOneResult) {
  PutFile(metabase_,
          "[W3SVC/1]\nServerComment=text:a.com\n[W3SVC/1/root]\nPath=text:/srv/a/\n"
          "[W3SVC/2]\nServerComment=text:b.com\n[W3SVC/2/root]\nPath=text:/srv/b/\n"
          "[W3SVC/3]\nServerComment=text:c.com\n[W3SVC/3/root]\nPath=text:/srv/c/\n");
  DispatchPtr service = Service();
  Variant result;
  auto get = [&](const char* n) {
    ASSERT_EQ(service->TryInvoke("GetObject", InvokeKind::kMethod,
                                 {Text("IIsWebServer"), Text(n)}, &result),
              0u);
  };
  auto root_path = [&](const DispatchPtr& site) {
    return site->CallMethod("GetObject", {Text("IIsWebVirtualDir"), Text("Root")})
        .AsObject()
        ->GetProperty("Path");
  };

  get("1");
  DispatchPtr kept = result.AsObject();
  get("2");
  EXPECT_NE(result.AsObject(), kept);
  EXPECT_EQ(kept->GetProperty("ServerComment"), Text("a.com"));
  EXPECT_EQ(root_path(kept), Text("/srv/a/"));
  kept.reset();
  EXPECT_EQ(result.AsObject()->GetProperty("ServerComment"), Text("b.com"));
  EXPECT_EQ(root_path(result.AsObject()), Text("/srv/b/"));

  // The result alone holds site 2, which has looked at its root directory.
  get("3");
  EXPECT_EQ(result.AsObject()->GetProperty("ServerComment"), Text("c.com"));
  EXPECT_EQ(root_path(result.AsObject()), Text("/srv/c/"));
  result.AsObject()->SetProperty("DefaultDoc", Text("c.htm"));
  result.AsObject()->CallMethod("SetInfo");
  EXPECT_EQ(Site(3)->GetProperty("DefaultDoc"), Text("c.htm"));
  EXPECT_EQ(Site(2)->GetProperty("DefaultDoc"), Variant());

  // A change not committed goes with the object it was made on.
  result.AsObject()->SetProperty("ServerComment", Text("x.com"));
  get("1");
  EXPECT_EQ(result.AsObject()->GetProperty("ServerComment"), Text("a.com"));
  result.AsObject()->CallMethod("SetInfo");
  EXPECT_EQ(Site(3)->GetProperty("ServerComment"), Text("c.com"));
  EXPECT_EQ(Site(1)->GetProperty("ServerComment"), Text("a.com"));
}

// The calls the site-number search makes answer alike in the usual spelling
// of their names and in another case, on sites of every kind.
TEST_F(WebSiteTest, ProviderAnswersTheSearchsCallsAlikeInAnyCase) {
  const std::string metabase =
      "[W3SVC/1]\nServerComment=text:a.com\n[W3SVC/1/root]\nPath=text:/srv/a/\n"
      "[W3SVC/2]\nServerComment=bool:true\n[W3SVC/2/root]\nPath=text:/srv/b/\n"
      "[W3SVC/3]\nServerBindings=array:\":80:c.com\"\n[W3SVC/3/root]\nPath=text:/c/\n"
      "[W3SVC/4]\nServerComment=text:d.com\n# unfinished\n"
      "[W3SVC/6]\nServerComment=text:f.com\n[W3SVC/6/root]\nPath=text:/srv/f/\n";
  // What one spelling of the calls answers, a line for each site number,
  // in one session (the first call of a session reads the metabase).
  auto answers = [&](const std::vector<std::string>& names) {
    PutFile(metabase_, metabase);
    DispatchPtr service = Service();
    std::vector<std::string> lines;
    for (const char* n : {"1", "2", "3", "4", "5", "6", "0", "01", "x", "1234567890"}) {
      std::string line = std::string(n) + " ";
      Variant created, got;
      std::string message;
      const std::vector<Arg> site = {Text(names[4]), Text(n)};
      line += "C:" + std::to_string(service->TryInvoke(names[0], InvokeKind::kMethod, site,
                                                       &created, &message));
      line += " G:" + std::to_string(service->TryInvoke(names[1], InvokeKind::kMethod, site,
                                                        &got, &message));
      if (got.is_object()) {
        Variant info, comment;
        line += " I:" + std::to_string(
                            got.AsObject()->TryInvoke(names[2], InvokeKind::kMethod, {}, &info));
        line += " S:" + std::to_string(got.AsObject()->TryInvoke(
                            names[3], InvokeKind::kPropertyGet, {}, &comment));
        line += "=" + Describe(comment);
        line += " wrong kind:" + std::to_string(got.AsObject()->TryInvoke(
                                     names[3], InvokeKind::kMethod, {}, &comment));
      }
      lines.push_back(line);
    }
    return lines;
  };
  const std::vector<std::string> usual = answers(
      {"Create", "GetObject", "GetInfo", "ServerComment", "IIsWebServer"});
  EXPECT_EQ(answers({"CREATE", "getobject", "getINFO", "SERVERcomment", "iiswebserver"}),
            usual);
  const std::string exists = std::to_string(AutomationError::kAlreadyExists);
  const std::string wrong_kind = std::to_string(AutomationError::kMemberNotFound);
  EXPECT_EQ(usual.at(0), "1 C:" + exists + " G:0 I:0 S:0=\"a.com\" wrong kind:" + wrong_kind);
  // An abandoned site's number is free.
  EXPECT_EQ(usual.at(3), "4 C:0 G:0 I:0 S:0=\"d.com\" wrong kind:" + wrong_kind);
  EXPECT_EQ(usual.at(4), "5 C:0 G:" + std::to_string(AutomationError::kPathNotFound));
}

// The provider's one-call answer (FindByComment) and the walk over the
// objects, which is what IIS gets, find the same site.
TEST_F(WebSiteTest, FindWebSiteAnswersAsTheWalkDoes) {
  struct Case {
    const char* what;
    std::string metabase;
    SiteLookup found;
    std::string detail;
  };
  const std::string x = "[W3SVC/1]\nServerComment=text:x.com\n";
  const std::vector<Case> cases = {
      {"no metabase", "", SiteLookup::kAbsent, ""},
      {"site 2", x + "[W3SVC/2]\nServerComment=text:a.com\n", SiteLookup::kRegistered,
       Compose(kReasonSiteServes, {"2", "a.com"})},
      {"above a gap", x + "[W3SVC/3]\nServerComment=text:a.com\n", SiteLookup::kAbsent, ""},
      {"behind an abandoned site", "[W3SVC/1]\n# unfinished\n[W3SVC/2]\nServerComment=text:a.com\n",
       SiteLookup::kRegistered, Compose(kReasonSiteServes, {"2", "a.com"})},
      {"comments that are not texts",
       "[W3SVC/1]\nServerComment=bool:true\n[W3SVC/2]\nServerComment=array:\"a.com\"\n",
       SiteLookup::kAbsent, ""},
      {"another case", "[W3SVC/1]\nServerComment=text:A.com\n", SiteLookup::kAbsent, ""},
      {"a comment changed later in the file",
       "[W3SVC/1]\nServerComment=text:a.com\n" + x, SiteLookup::kAbsent, ""},
      {"a comment that came later in the file",
       x + "[W3SVC/1]\nServerComment=text:a.com\n", SiteLookup::kRegistered,
       Compose(kReasonSiteServes, {"1", "a.com"})},
      {"a damaged metabase", x + "no section\n", SiteLookup::kFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.metabase.empty()) {
      std::remove(metabase_.c_str());
    } else {
      PutFile(metabase_, c.metabase);
    }
    RecordingAutomation direct(&iis_);
    RecordingAutomation walker(&iis_);
    walker.Refuse("FindByComment", 0);
    std::string direct_detail, walk_detail;
    EXPECT_EQ(FindWebSite("a.com", &direct, &direct_detail), c.found);
    EXPECT_EQ(FindWebSite("a.com", &walker, &walk_detail), c.found);
    if (c.found == SiteLookup::kRegistered) {
      EXPECT_EQ(direct_detail, c.detail);
      EXPECT_EQ(walk_detail, c.detail);
    }
    if (c.found == SiteLookup::kFailed) {
      EXPECT_NE(direct_detail.find(Compose(" 在第 3 行损坏")), std::string::npos) << direct_detail;
      EXPECT_NE(walk_detail.find(Compose(" 在第 3 行损坏")), std::string::npos) << walk_detail;
    }
    // One call, against a walk that gets the sites (a refused call is
    // asked again by the walk).
    EXPECT_EQ(walker.trace.at(2), "localhost/w3svc.FindByComment(\"a.com\") !");
    if (c.found == SiteLookup::kFailed) continue;
    for (const std::string& call : direct.trace) {
      EXPECT_EQ(call.find("GetObject(\"IIsWebServer\""), std::string::npos) << call;
    }
    EXPECT_EQ(walker.trace.at(3), "localhost/w3svc.GetObject(\"IIsWebServer\", \"1\")" +
                                      std::string(c.metabase.empty() ? " !" : ""));
  }
}

// The one-call answer follows the commits and deletions of the process
// itself, not only what it read: a comment changed, a gap made below a site
// and filled again.
TEST_F(WebSiteTest, FindWebSiteFollowsCommitsAndDeletions) {
  for (const char* domain : {"a.com", "b.com", "c.com"}) {
    ASSERT_TRUE(CreateWebSite(domain, dir_ / domain, &iis_, kGbk));
  }
  auto lookup = [&](const std::string& domain) {
    RecordingAutomation direct(&iis_);
    RecordingAutomation walker(&iis_);
    walker.Refuse("FindByComment", 0);
    std::string direct_detail, walk_detail;
    SiteLookup found = FindWebSite(domain, &direct, &direct_detail);
    EXPECT_EQ(FindWebSite(domain, &walker, &walk_detail), found) << domain;
    EXPECT_EQ(direct_detail, walk_detail) << domain;
    return found == SiteLookup::kRegistered ? direct_detail : "absent";
  };
  EXPECT_EQ(lookup("b.com"), Compose(kReasonSiteServes, {"2", "b.com"}));

  DispatchPtr site = Site(2);
  site->SetProperty("ServerComment", Text("x.com"));
  site->CallMethod("SetInfo");
  site.reset();
  EXPECT_EQ(lookup("b.com"), "absent");
  EXPECT_EQ(lookup("x.com"), Compose(kReasonSiteServes, {"2", "x.com"}));

  // A site deleted below others leaves its number abandoned: the sites
  // above it are still found, and the next new site takes the number.
  Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("1")});
  EXPECT_EQ(lookup("a.com"), "absent");
  EXPECT_EQ(lookup("x.com"), Compose(kReasonSiteServes, {"2", "x.com"}));
  ASSERT_TRUE(CreateWebSite("d.com", dir_ / "d", &iis_, kGbk));
  EXPECT_EQ(lookup("d.com"), Compose(kReasonSiteServes, {"1", "d.com"}));

  // The highest site goes whole, with the abandoned numbers below it.
  Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("2")});
  Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("3")});
  EXPECT_EQ(lookup("x.com"), "absent");
  EXPECT_EQ(lookup("c.com"), "absent");
  // Another writer adds site 4 above the gap.
  PutFile(metabase_, GetFile(metabase_) + "[W3SVC/4]\nServerComment=text:g.com\n");
  EXPECT_EQ(lookup("g.com"), "absent");
  ASSERT_TRUE(CreateWebSite("e.com", dir_ / "e", &iis_, kGbk));
  ASSERT_TRUE(CreateWebSite("f.com", dir_ / "f", &iis_, kGbk));
  EXPECT_EQ(lookup("e.com"), Compose(kReasonSiteServes, {"2", "e.com"}));
  EXPECT_EQ(lookup("f.com"), Compose(kReasonSiteServes, {"3", "f.com"}));
  EXPECT_EQ(lookup("g.com"), Compose(kReasonSiteServes, {"4", "g.com"}));
}

// Site numbers go up to nine digits; an edit by hand may use the high ones.
TEST_F(WebSiteTest, ProviderFindsASiteWithAHighNumberAndItsBindings) {
  PutFile(metabase_,
          "[W3SVC/1]\nServerComment=text:x.com\n"
          "[W3SVC/987654321]\nServerComment=text:a.com\nServerBindings=array:\":80:a.com\"\n"
          "[W3SVC/987654321/root]\nPath=text:/srv/a/\n");
  EXPECT_EQ(Site(987654321)->GetProperty("ServerComment"), Text("a.com"));
  EXPECT_EQ(Site(987654321, /*root=*/true)->GetProperty("Path"), Text("/srv/a/"));
  std::string reason;
  EXPECT_FALSE(CreateWebSite("a.com", dir_ / "a/", &iis_, kGbk, &reason));
  EXPECT_NE(reason.find(Compose(" 已被 W3SVC/987654321 占用")), std::string::npos) << reason;
  EXPECT_TRUE(CreateWebSite("b.com", dir_ / "b/", &iis_, kGbk));
  ExpectSite(2, "b.com", dir_ / "b/");
}

// HTTPS settings are not the IIS 6 objects' business with Dornis's own
// provider either (it keeps to nginx's settings): the same site, and no
// word that IIS binds HTTP only.
TEST_F(WebSiteTest, ProviderTakesNoHttpsFromTheIisPath) {
  TlsSettings tls;
  tls.https = true;
  tls.thumbprint = std::string(40, 'A');
  std::string reason, note;
  ASSERT_TRUE(CreateWebSite("a.com", dir_ / "a/", &iis_, kGbk, &reason, tls, &note)) << reason;
  ExpectSite(1, "a.com", dir_ / "a/");
  EXPECT_EQ(note, "");
}

TEST_F(WebSiteTest, ProviderRefusesWhatItDoesNotKnow) {
  struct Case {
    const char* what;
    uint32_t code;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"no such class", AutomationError::kClassNotRegistered,
       [this] { iis_.CreateObject("IISNamespaceX"); }},
      {"no such member", AutomationError::kUnknownName,
       [this] { Service()->CallMethod("Rename"); }},
      {"a site's root directory deleted on its own", AutomationError::kInvalidArg,
       [this] { Site(1)->CallMethod("Delete", {Text("IIsWebVirtualDir"), Text("Root")}); }},
      {"no such site deleted", AutomationError::kPathNotFound,
       [this] { Service()->CallMethod("Delete", {Text("IIsWebServer"), Text("9")}); }},
      {"no such property", AutomationError::kUnknownName,
       [this] { Site(1)->SetProperty("Path", Text("/")); }},
      {"property called", AutomationError::kMemberNotFound,
       [this] { Site(1)->CallMethod("ServerComment"); }},
      {"other web service", AutomationError::kPathNotFound,
       [this] {
         iis_.CreateObject(kIisProgId)
             ->CallMethod("GetObject", {Text("IIsWebService"), Text("remote/w3svc")});
       }},
      {"site number not a number", AutomationError::kInvalidArg,
       [this] {
         Service()->CallMethod("Create", {Text("IIsWebServer"), Text("x")});
       }},
      {"wrong class", AutomationError::kInvalidArg,
       [this] {
         Service()->CallMethod("Create", {Text("IIsWebVirtualDir"), Text("root")});
       }},
      {"a value it cannot keep", AutomationError::kTypeMismatch,
       [this] {
         Site(1)->SetProperty("ServerBindings", Variant::Array({Variant::Bool(true)}));
       }},
  };
  Seed({{1, "a.com"}});
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
    }
  }
}

TEST_F(WebSiteTest, ProviderKeepsValuesAndTypesThroughTheFile) {
  const std::vector<std::pair<std::string, Variant>> values = {
      {"ServerComment", Text("back\\slash \"quoted\" line\r\nbreak, comma")},
      {"ServerBindings", Variant::Array({Text("a,\"b\""), Text(""), Text("\\")})},
      {"DefaultDoc", Variant::Array({})},
      {"ServerState", Variant::Bool(false)},
  };
  DispatchPtr site =
      Service()->CallMethod("Create", {Text("IIsWebServer"), Text("7")}).AsObject();
  for (const auto& [name, value] : values) site->SetProperty(name, value);
  site->CallMethod("SetInfo");

  DispatchPtr read = Site(7);
  for (const auto& [name, value] : values) {
    EXPECT_EQ(read->GetProperty(name), value) << name;
  }
  // One line per value: the file stays readable.
  EXPECT_NE(GetFile(metabase_).find("[W3SVC/7]\nServerComment=text:back\\\\slash "
                                    "\"quoted\" line\\r\\nbreak, comma\n"),
            std::string::npos)
      << GetFile(metabase_);
}

TEST_F(WebSiteTest, ProviderRefusedCommitLeavesTheFileAsItWas) {
  class ReadOnlyFile : public SharedFileWrapper {
    FileVersion Append(const std::string& path, std::string_view) override {
      throw IOError(5, path);
    }
    FileVersion Replace(const std::string& path, std::string_view) override {
      throw IOError(5, path);
    }
  } read_only;
  Seed({{1, "a.com"}});
  const std::string before = GetFile(metabase_);
  ClassRegistry iis;
  RegisterIisProvider(&iis, metabase_, &read_only);
  DispatchPtr site = iis.CreateObject(kIisProgId)
                         ->CallMethod("GetObject", {Text("IIsWebService"), Text("localhost/w3svc")})
                         .AsObject()
                         ->CallMethod("Create", {Text("IIsWebServer"), Text("2")})
                         .AsObject();
  site->SetProperty("ServerComment", Text("b.com"));
  try {
    site->CallMethod("SetInfo");
    FAIL() << "committed";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.code(), AutomationError::kAccessDenied) << e.what();
  }
  EXPECT_EQ(GetFile(metabase_), before);
}

TEST_F(WebSiteTest, ProviderReportsADamagedMetabase) {
  PutFile(metabase_, "[W3SVC/1]\nServerComment=a.com\n");
  EXPECT_THROW(Site(1), AutomationError);
}

// --- CreateWebSite ---------------------------------------------------------

// Dornis's provider answers the search in one call for the site that
// carries the domain and one for the number; the walk, which is what IIS
// gets and what follows any refusal of those calls, asks every site.
TEST_F(WebSiteTest, CallsNamesAndArgumentTypes) {
  struct Case {
    std::vector<std::pair<int, std::string>> sites;
    bool walk;                        // FindByComment refused
    std::vector<std::string> search;  // the trace after the web service
    bool writes;                      // then the writes of the last number
  };
  const std::string find = "localhost/w3svc.FindByComment(\"a.com\")";
  const std::string open = "localhost/w3svc.FirstOpenSite()";
  const std::vector<Case> cases = {
      {{}, false, {find, open}, true},
      {{{1, "b.com"}}, false, {find, open}, true},
      {{{1, "a.com"}}, false, {find}, false},
      {{}, true, {find + " !"}, true},
      {{{1, "b.com"}},
       true,
       {find + " !", "localhost/w3svc.Create(\"IIsWebServer\", \"1\") !",
        "localhost/w3svc.GetObject(\"IIsWebServer\", \"1\")", "1.GetInfo()",
        "1.ServerComment"},
       true},
      {{{1, "a.com"}},
       true,
       {find + " !", "localhost/w3svc.Create(\"IIsWebServer\", \"1\") !",
        "localhost/w3svc.GetObject(\"IIsWebServer\", \"1\")", "1.GetInfo()",
        "1.ServerComment"},
       false},
  };
  for (const Case& c : cases) {
    Seed(c.sites);
    RecordingAutomation recorder(&iis_);
    if (c.walk) recorder.Refuse("FindByComment", 0);
    bool created = CreateWebSite("a.com", "/srv/a.com/", &recorder, kGbk);
    EXPECT_EQ(created, c.writes);
    std::vector<std::string> expected = {
        "new IISNamespace",
        "IISNamespace.GetObject(\"IIsWebService\", \"localhost/w3svc\")"};
    expected.insert(expected.end(), c.search.begin(), c.search.end());
    if (c.writes) {
      std::vector<std::string> writes =
          WritesOfSite(std::to_string(c.sites.size() + 1), "/srv/a.com/");
      expected.insert(expected.end(), writes.begin(), writes.end());
    }
    EXPECT_EQ(recorder.trace, expected);
  }
}

TEST_F(WebSiteTest, TakesTheFirstFreeNumber) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> sites;
    int made;  // 0: false, nothing made
  };
  const std::vector<Case> cases = {
      {"no site yet", {}, 1},
      {"two other sites", {{1, "x.com"}, {2, "y.com"}}, 3},
      {"the domain has site 1", {{1, "a.com"}}, 0},
      {"the domain's site lies above a gap", {{1, "x.com"}, {2, "y.com"}, {5, "a.com"}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seed(c.sites);
    const std::string before = GetFile(metabase_);
    const std::string dir = dir_ / "sites/a.com/";
    EXPECT_EQ(CreateWebSite("a.com", dir, &iis_, kGbk), c.made != 0);
    if (c.made == 0) {
      EXPECT_EQ(GetFile(metabase_), before);
      continue;
    }
    ExpectSite(c.made, "a.com", dir);
    for (const auto& [n, comment] : c.sites) {
      EXPECT_EQ(Site(n)->GetProperty("ServerComment"), Text(comment));
    }
    EXPECT_FALSE(Exists(c.made + 1));
  }
}

TEST_F(WebSiteTest, ARefusalEndsFalseKeepingWhatWasCommitted) {
  struct Case {
    const char* member;
    int nth;               // 0: every call
    bool server_committed;
  };
  const std::vector<Case> cases = {
      {"ServerBindings", 1, false},
      {"setinfo", 1, false},
      {"AccessRead", 1, true},
      {"Create", 2, true},  // the root directory
      {"setinfo", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " #" + std::to_string(c.nth));
    Seed({});
    RecordingAutomation recorder(&iis_);
    recorder.Refuse(c.member, c.nth);
    EXPECT_FALSE(CreateWebSite("a.com", "/srv/a.com/", &recorder, kGbk));
    EXPECT_EQ(recorder.trace.back().substr(recorder.trace.back().size() - 2), " !");
    if (c.server_committed) {
      ExpectSite(1, "a.com", "/srv/a.com/", /*with_root=*/false);
    } else {
      EXPECT_FALSE(Exists(1));
    }
  }
}

TEST_F(WebSiteTest, CreateRefusedForAnotherReasonEndsWithItsReason) {
  Seed({{1, "x.com"}, {2, "y.com"}});
  const std::string before = GetFile(metabase_);
  const std::vector<std::string> start = {
      "new IISNamespace", "IISNamespace.GetObject(\"IIsWebService\", \"localhost/w3svc\")"};
  // The provider names the number: Create's refusal ends the registration.
  RecordingAutomation recorder(&iis_);
  recorder.Refuse("Create", 0);
  std::string reason;
  EXPECT_FALSE(CreateWebSite("a.com", "/srv/a.com/", &recorder, kGbk, &reason));
  std::vector<std::string> expected = start;
  expected.insert(expected.end(), {"localhost/w3svc.FindByComment(\"a.com\")",
                                   "localhost/w3svc.FirstOpenSite()",
                                   "localhost/w3svc.Create(\"IIsWebServer\", \"3\") !"});
  EXPECT_EQ(recorder.trace, expected);
  EXPECT_EQ(reason, "refused by the test");
  // The walk goes through the sites to the first number without one, and
  // ends with the refusal, not with the missing site.
  RecordingAutomation walker(&iis_);
  walker.Refuse("FindByComment", 0);
  walker.Refuse("Create", 0);
  EXPECT_FALSE(CreateWebSite("a.com", "/srv/a.com/", &walker, kGbk, &reason));
  expected = start;
  expected.insert(expected.end(),
                  {"localhost/w3svc.FindByComment(\"a.com\") !",
                   "localhost/w3svc.Create(\"IIsWebServer\", \"1\") !",
                   "localhost/w3svc.GetObject(\"IIsWebServer\", \"1\")", "1.GetInfo()",
                   "1.ServerComment", "localhost/w3svc.Create(\"IIsWebServer\", \"2\") !",
                   "localhost/w3svc.GetObject(\"IIsWebServer\", \"2\")", "2.GetInfo()",
                   "2.ServerComment", "localhost/w3svc.Create(\"IIsWebServer\", \"3\") !",
                   "localhost/w3svc.GetObject(\"IIsWebServer\", \"3\") !"});
  EXPECT_EQ(walker.trace, expected);
  EXPECT_EQ(reason, "refused by the test");
  EXPECT_EQ(GetFile(metabase_), before);
}

// --- Stage 4 of a run ------------------------------------------------------

class WebSiteRunTest : public WebSiteTest {
 protected:
  WebSiteRunTest() {
    PutFile(dir_ / "tpl/index.php", "<?php echo 1;");
    PutFile(dir_ / "tpl/conn.php", "db=test");
    job_.SiteRoot = dir_ / "sites";
    job_.TemplateDir = dir_ / "tpl";
    job_.ConfigFile = dir_ / "tpl/conn.php";
    job_.CopyDatabase = false;
    context_.code_page = kGbk;
    context_.host = &host_;
    context_.automation = &iis_;
  }

  std::string Run(const std::string& domains) {
    job_.Domains = domains;
    return RunBatch(job_, context_);
  }

  TSiteJob job_;
  TRunContext context_;
  RecordingHost host_;
};

TEST_F(WebSiteRunTest, RegistersEachDomainOnce) {
  const std::string log = kGbk.FromUtf8("a.com站点已存在!\r\n");
  EXPECT_EQ(Run("www.a.com\r\na.com\r\nb.com\r\n"), log);
  EXPECT_EQ(host_.messages, std::vector<std::string>{log});
  EXPECT_EQ(host_.process_calls, 1 + 3);  // the line, then after each domain
  // The detail log says why: the line, then the reason.
  ASSERT_EQ(host_.details.size(), 1u);
  EXPECT_EQ(host_.details[0],
            kGbk.FromUtf8("a.com站点已存在! (") + Compose(kReasonSiteServes, {"1", "a.com"}) + ")");
  ExpectSite(1, "a.com", dir_ / "sites/a.com/");
  ExpectSite(2, "b.com", dir_ / "sites/b.com/");
  EXPECT_FALSE(Exists(3));
}

TEST_F(WebSiteRunTest, WithoutTheProviderEveryDomainLogsItsLine) {
  iis_.Unregister(kIisProgId);
  EXPECT_EQ(Run("a.com\nwww.b.com\n"),
            kGbk.FromUtf8("a.comIIS新建站点失败!\r\nb.comIIS新建站点失败!\r\n"));
  EXPECT_EQ(host_.process_calls, 2 + 2);
  ASSERT_EQ(host_.details.size(), 2u);
  EXPECT_NE(host_.details[1].find("IISNamespace"), std::string::npos)
      << host_.details[1];
  EXPECT_EQ(GetFile(dir_ / "sites/b.com/index.php"), "<?php echo 1;");
  EXPECT_EQ(GetFile(metabase_), "<missing>");
}

}  // namespace
}  // namespace dornis
