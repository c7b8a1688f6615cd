// Dornis's own provider of the IIS administration objects, for Linux, where
// no web server of that kind exists. The metabase file is the only state
// shared between processes; each process keeps what it read of it.

#include "webserver/iis_provider.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_lock.h"
#include "platform/install_dirs.h"
#include "webserver/metabase.h"
#include "webserver/nginx_publisher.h"
#include "platform/reason.h"
#include "webserver/reasons.h"

namespace dornis {

namespace {

const char kServiceClass[] = "IIsWebService";
const char kServerClass[] = "IIsWebServer";
const char kVirtualDirClass[] = "IIsWebVirtualDir";
const char kServiceKey[] = "W3SVC";
const char kServicePath[] = "localhost/w3svc";

[[noreturn]] void Fail(uint32_t code, const std::string& message) {
  throw AutomationError(code, message);
}

std::string Folded(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// A binding as two sites compare it: address:port:host, the host name in
// its ASCII form and lower case.
std::string BindingKey(const std::string& binding) {
  static const CodePage system = CodePage::System();
  std::string utf8 = system.ToUtf8(binding);
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  SiteBinding parsed;
  std::string error;
  if (!ascii && ParseBinding(utf8, &parsed, &error)) {
    return parsed.address + ":" + parsed.port + ":" + parsed.host;
  }
  return Folded(utf8);
}

std::vector<std::string> BindingKeys(const std::string& body) {
  std::vector<std::string> keys;
  Variant bindings = GetPropertyLine(body, "ServerBindings");
  if (!bindings.is_array()) return keys;
  for (const Variant& b : bindings.AsArray()) {
    if (b.is_text()) keys.push_back(BindingKey(b.AsText()));
  }
  return keys;
}

// "30 s", "0.25 s".
std::string Seconds(std::chrono::milliseconds ms) {
  std::string text = std::to_string(ms.count() / 1000);
  if (ms.count() % 1000 != 0) {
    text += '.' + std::to_string(1000 + ms.count() % 1000).substr(1);
    while (text.back() == '0') text.pop_back();
  }
  return text + " s";
}

// The metabase of one registration of the provider, shared by its sessions
// in this process. The first session to use it takes the file lock and
// reads what changed; the last to end releases the lock.
class Store {
 public:
  Store(std::string file, SharedFile* files, const NginxSettings& nginx,
        std::chrono::milliseconds lock_timeout)
      : file_(std::move(file)),
        files_(files),
        lock_timeout_(lock_timeout),
        metabase_(std::make_unique<Metabase>(file_, files)) {
    if (nginx.publishing()) {
      publisher_ = std::make_unique<NginxPublisher>(nginx, files, files->Resolve(file_));
    }
  }

  NginxPublisher* publisher() { return publisher_.get(); }

  // A lookup for the domain `comment` begins: the waits for the lock from
  // now on are that domain's, until a lookup for another domain. The waits
  // before the first domain (what a run settles first) count as the first
  // domain's, so a run of one domain is held up once.
  void BeginDomain(const std::string& comment) {
    if (comment == domain_) return;
    if (!domain_.empty()) waited_ = std::chrono::milliseconds(0);
    domain_ = comment;
  }

  // The sites other than site `number` that hold binding `key`.
  std::vector<const MetabaseKey*> OtherHolders(const std::string& key, size_t number) {
    Reindex();
    std::vector<const MetabaseKey*> others;
    auto [begin, end] = binding_sites_.equal_range(std::hash<std::string>()(key));
    for (auto it = begin; it != end; ++it) {
      if (it->second == number) continue;
      // The index knows bindings by their hash: the site's own are read.
      const MetabaseKey* site = metabase_->FindSite(it->second);
      if (site == nullptr) continue;
      const std::vector<std::string> held = BindingKeys(*site->body);
      if (std::find(held.begin(), held.end(), key) != held.end()) others.push_back(site);
    }
    return others;
  }

  // Site `number` held the bindings `before` and now holds `after`: its
  // commit is done.
  void SetBindings(size_t number, const std::vector<std::string>& before,
                   const std::vector<std::string>& after) {
    Reindex();  // (when it reads the metabase again, it has `after` already)
    for (const std::string& k : before) Unindex(k, number);
    for (const std::string& k : after) {
      Unindex(k, number);
      binding_sites_.emplace(std::hash<std::string>()(k), number);
    }
  }

  void Enter() {
    if (holders_ == 0) {
      std::string resolved = files_->Resolve(file_);
      if (resolved != metabase_->file()) {
        metabase_ = std::make_unique<Metabase>(resolved, files_);
      }
      const std::string lock_file = resolved + ".lock";
      // The waits of one domain share one allowance: once it is spent, the
      // lock is tried once more, without waiting.
      using std::chrono::duration_cast;
      using std::chrono::milliseconds;
      const auto start = std::chrono::steady_clock::now();
      try {
        lock_ = FileLock::Acquire(lock_file, std::max(lock_timeout_ - waited_, milliseconds(0)));
        waited_ += duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
      } catch (const IOError& e) {
        Fail(e.code() == 5 ? AutomationError::kAccessDenied : AutomationError::kFail,
             Compose(kReasonCannotLockMetabase, {lock_file, e.what()}));
      } catch (const Error& e) {
        waited_ = lock_timeout_;
        Fail(AutomationError::kFail,
             Compose(kReasonMetabaseLockHeld, {lock_file, Seconds(lock_timeout_)}));
      }
      try {
        metabase_->Refresh();
      } catch (...) {
        lock_.reset();
        throw;
      }
    } else if (!metabase_->valid()) {
      Reread();
    }
    ++holders_;
  }

  void Leave() {
    if (--holders_ == 0) {
      lock_.reset();
      started_.clear();
    }
  }

  // The metabase; its lock is held. Reads it again after a failure.
  Metabase& Locked() {
    if (!metabase_->valid()) Reread();
    return *metabase_;
  }

  // Sites made by sessions that hold the lock now: not abandoned, even
  // when unfinished.
  void MarkStarted(const std::string& path) { started_.insert(Folded(path)); }
  bool Started(const std::string& path) const {
    return started_.count(Folded(path)) != 0;
  }

 private:
  std::string file_;
  SharedFile* files_;
  std::chrono::milliseconds lock_timeout_;
  std::chrono::milliseconds waited_{0};  // for the lock, by the domain_'s sessions
  std::string domain_;                   // the domain last looked up
  std::unique_ptr<Metabase> metabase_;
  int holders_ = 0;
  std::unique_ptr<FileLock> lock_;
  std::set<std::string> started_;
  std::unique_ptr<NginxPublisher> publisher_;

  // Reads the metabase again after a failure.
  void Reread() { metabase_->Refresh(); }

  // Which site holds each binding: rebuilt when the metabase was read
  // again, kept up to date by this process's commits.
  void Reindex() {
    if (indexed_ == metabase_->generation() && indexed_file_ == metabase_->file()) return;
    binding_sites_.clear();
    for (const auto& [folded, key] : metabase_->keys()) {
      if (key.number == 0) continue;
      for (const std::string& k : BindingKeys(*key.body)) {
        binding_sites_.emplace(std::hash<std::string>()(k), key.number);
      }
    }
    indexed_ = metabase_->generation();
    indexed_file_ = metabase_->file();
  }
  void Unindex(const std::string& key, size_t number) {
    auto [begin, end] = binding_sites_.equal_range(std::hash<std::string>()(key));
    for (auto it = begin; it != end; ++it) {
      if (it->second == number) {
        binding_sites_.erase(it);
        return;
      }
    }
  }
  // A binding's hash -> a site with it (one entry a site and binding; a
  // binding with more than one site only where sites were abandoned or the
  // file was edited by hand). Hashes keep it small: 50,000 sites have
  // 100,000 bindings.
  std::unordered_multimap<size_t, size_t> binding_sites_;
  uint64_t indexed_ = ~uint64_t{0};
  std::string indexed_file_;
};

// The objects made from one namespace object. The session enters the store
// at its first look at the metabase and leaves when its last object goes.
//
// Its objects hold it by SessionRef. Like the objects of one COM apartment
// they are used on one thread, so the count needs no atomic steps, which
// the site-number search would otherwise pay for every site it gets.
class Session {
 public:
  explicit Session(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (entered_) store_->Leave();
  }

  Metabase& Use() {
    if (!entered_) {
      store_->Enter();
      entered_ = true;
    }
    return store_->Locked();
  }

  Store& store() { return *store_; }

 private:
  friend class SessionRef;
  std::shared_ptr<Store> store_;
  bool entered_ = false;
  size_t refs_ = 0;  // SessionRefs to it; the last one deletes it
};

class SessionRef {
 public:
  explicit SessionRef(Session* session) : session_(session) { ++session_->refs_; }
  SessionRef(const SessionRef& other) : SessionRef(other.session_) {}
  SessionRef& operator=(const SessionRef&) = delete;
  ~SessionRef() {
    if (--session_->refs_ == 0) delete session_;
  }

  Session* get() const { return session_; }
  Session* operator->() const { return session_; }
  Session& operator*() const { return *session_; }

 private:
  Session* session_;
};

struct ClassInfo {
  std::string_view name;
  std::vector<std::string_view> properties;
  const ClassInfo* child;  // the class its Create and GetObject make
};

const ClassInfo kVirtualDirInfo{
    kVirtualDirClass,
    {"AppIsolated", "Path", "AccessRead", "AccessScript", "AppRoot",
     "AppFriendlyName"},
    nullptr};
const ClassInfo kServerInfo{
    kServerClass,
    {"ServerComment", "ServerBindings", "DefaultDoc", "ServerState", "SecureBindings"},
    &kVirtualDirInfo};
const ClassInfo kServiceInfo{kServiceClass, {}, &kServerInfo};

// The schema's spelling of property `name`, or null when the class has none.
const std::string_view* PropertyName(const ClassInfo& info, std::string_view name) {
  for (const std::string_view& p : info.properties) {
    if (SameName(p, name)) return &p;
  }
  return nullptr;
}

// The site number `name` gives: digits, from 1; 0 when it is none.
size_t SiteNumberOf(std::string_view name) {
  if (name.empty() || name.size() > 9 || name.front() == '0') return 0;
  size_t n = 0;
  for (char c : name) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return 0;
    n = n * 10 + digit;
  }
  return n;
}

// A child's name must fit its class: a site is a number from 1, a site's
// root directory is its "Root".
bool IsValidName(const ClassInfo& info, std::string_view name) {
  if (&info == &kVirtualDirInfo) return NamesEqual(name, "Root");
  return SiteNumberOf(name) != 0;
}

[[noreturn, gnu::noinline]] void FailArgs(std::string_view method, const std::vector<Arg>& args,
                                          size_t count) {
  if (args.size() != count) {
    Fail(AutomationError::kBadParamCount,
         "Wrong number of arguments to " + std::string(method));
  }
  for (const Arg& arg : args) {
    if (!arg.value.is_text()) {
      Fail(AutomationError::kTypeMismatch,
           "Arguments of " + std::string(method) + " must be texts");
    }
  }
  Fail(AutomationError::kFail, "Bad arguments to " + std::string(method));
}

// The call has `count` arguments, each a text.
inline void CheckArgs(std::string_view method, const std::vector<Arg>& args, size_t count) {
  bool fit = args.size() == count;
  for (size_t i = 0; fit && i < count; ++i) fit = args[i].value.is_text();
  if (!fit) FailArgs(method, args, count);
}

enum class Method {
  kNone, kGetObject, kCreate, kDelete, kGetInfo, kSetInfo, kFindByComment, kFirstOpenSite,
  kPublishPending
};

// The method `name` names, looked at once: the site-number search calls
// these for every site there is.
Method MethodOf(std::string_view name) {
  switch (name.size()) {
    case 9:
      return SameName(name, "GetObject") ? Method::kGetObject : Method::kNone;
    case 6:
      if (SameName(name, "Create")) return Method::kCreate;
      return SameName(name, "Delete") ? Method::kDelete : Method::kNone;
    case 13:
      if (SameName(name, "FindByComment")) return Method::kFindByComment;
      return SameName(name, "FirstOpenSite") ? Method::kFirstOpenSite : Method::kNone;
    case 14:
      return SameName(name, "PublishPending") ? Method::kPublishPending : Method::kNone;
    case 7:
      if (SameName(name, "GetInfo")) return Method::kGetInfo;
      return SameName(name, "SetInfo") ? Method::kSetInfo : Method::kNone;
    default:
      return Method::kNone;
  }
}

// A site whose first commit was never followed by its root directory's,
// and whose session is over.
bool IsAbandoned(Session& session, Metabase& metabase, const MetabaseKey& site) {
  return site.unfinished && metabase.Find(site.path + "/Root") == nullptr &&
         !session.store().Started(site.path);
}

// Writes the server file of the site at `site_path`, whose root directory
// has the properties `root_body`.
void PublishSite(Store& store, Metabase& metabase, const std::string& site_path,
                 const std::string& root_body) {
  const MetabaseKey* site_key = metabase.Find(site_path);
  if (site_key == nullptr) Fail(AutomationError::kPathNotFound, site_path + " does not exist");
  static const CodePage code_page = CodePage::System();
  const NginxSettings& settings = store.publisher()->settings();
  NginxSite site;
  site.number = std::stoi(site_path.substr(site_path.find('/') + 1));
  Variant comment = GetPropertyLine(*site_key->body, "ServerComment");
  if (comment.is_text()) site.comment = code_page.ToUtf8(comment.AsText());
  auto parse = [&](const char* property, std::vector<SiteBinding>* out) {
    Variant bindings = GetPropertyLine(*site_key->body, property);
    if (!bindings.is_array()) return;
    for (const Variant& b : bindings.AsArray()) {
      SiteBinding binding;
      std::string error;
      if (!b.is_text() || !ParseBinding(code_page.ToUtf8(b.AsText()), &binding, &error)) {
        Fail(AutomationError::kFail, Compose(kReasonCannotPublish, {code_page.FromUtf8(error)}));
      }
      out->push_back(std::move(binding));
    }
  };
  parse("ServerBindings", &site.bindings);
  parse("SecureBindings", &site.secure_bindings);
  if (!site.secure_bindings.empty()) {
    // The operator's own certificate, else the one the ACME client keeps
    // for the site's domain.
    const TlsSettings& tls = settings.tls;
    site.certificate = !tls.certificate.empty() ? tls.certificate
                                                : CertificateFile(tls, site.comment);
    site.certificate_key = !tls.certificate.empty() ? tls.key
                                                    : CertificateKeyFile(tls, site.comment);
  }
  Variant path = GetPropertyLine(root_body, "Path");
  if (path.is_text()) site.root = code_page.ToUtf8(path.AsText());
  Variant docs = GetPropertyLine(*site_key->body, "DefaultDoc");
  if (docs.is_text()) {
    std::string_view rest = docs.AsText();
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string doc(rest.substr(0, comma));
      if (!doc.empty()) site.index.push_back(code_page.ToUtf8(doc));
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  Variant scripts = GetPropertyLine(root_body, "AccessScript");
  site.scripts = scripts.is_bool() && scripts.AsBool();
  store.publisher()->Write(site);
}

bool HasSecureBindings(const std::string& body) {
  Variant bindings = GetPropertyLine(body, "SecureBindings");
  return bindings.is_array() && !bindings.AsArray().empty();
}

// What PublishPending says went of a site nginx refused.
const char kRefusedSite[] = "site";
const char kRefusedHttps[] = "https";

// A key of the metabase: the web service, a site or a site's root
// directory. It holds its property lines until SetInfo commits them; a key
// got from the metabase holds those the metabase had when it was got.
class KeyObject final : public IDispatchObject {
 public:
  KeyObject(SessionRef session, const ClassInfo& info, std::string path, size_t number,
            KeyBody body, bool committed, bool replaces = false)
      : session_(session),
        info_(info),
        path_(std::move(path)),
        number_(number),
        body_(std::move(body)),
        committed_(committed),
        replaces_(replaces) {}

  template <class... Args>
  static std::shared_ptr<KeyObject> Make(Args&&... args) {
    return std::make_shared<KeyObject>(std::forward<Args>(args)...);
  }

  // The key's path: "W3SVC/<n>" for a site got by number.
  const std::string& path() const {
    if (path_.empty()) path_ = "W3SVC/" + std::to_string(number_);
    return path_;
  }

  Variant Invoke(const std::string& name, InvokeKind kind,
                 const std::vector<Arg>& args) override {
    Variant result;
    std::string message;
    uint32_t code = TryInvoke(name, kind, args, &result, &message);
    if (code != 0) throw AutomationError(code, message);
    return result;
  }

  // Create refuses a number in use as an ordinary answer, without raising.
  uint32_t TryInvoke(const std::string& name, InvokeKind kind, const std::vector<Arg>& args,
                     Variant* result, std::string* message) override {
    try {
      return Call(name, kind, args, result, message);
    } catch (const AutomationError& e) {
      if (message != nullptr) *message = e.what();
      return e.code();
    }
  }

 private:
  uint32_t Call(const std::string& name, InvokeKind kind,
                                  const std::vector<Arg>& args, Variant* result,
                                  std::string* message) {
    const Method method = MethodOf(name);
    if (method != Method::kNone) {
      if (kind != InvokeKind::kMethod) {
        Fail(AutomationError::kMemberNotFound, name + " is a method");
      }
      if (method == Method::kGetObject) return GetChild(args, false, result, message);
      if (method == Method::kCreate) return GetChild(args, true, result, message);
      if (method == Method::kDelete) {
        DeleteChild(args);
        if (!result->is_empty()) *result = Variant();
        return 0;
      }
      if (method == Method::kFindByComment) {
        FindByComment(args, result);
        return 0;
      }
      if (method == Method::kFirstOpenSite) {
        FirstOpenSite(args, result);
        return 0;
      }
      if (method == Method::kPublishPending) {
        PublishPending(args, result);
        return 0;
      }
      CheckArgs(name, args, 0);
      if (method == Method::kGetInfo) {
        GetInfo();
      } else {
        SetInfo();
      }
      if (!result->is_empty()) *result = Variant();
      return 0;
    }
    const std::string_view* property = PropertyName(info_, name);
    if (property == nullptr) {
      Fail(AutomationError::kUnknownName,
           std::string(info_.name) + " has no member " + name);
    }
    if (kind == InvokeKind::kMethod) {
      Fail(AutomationError::kMemberNotFound, name + " is a property");
    }
    if (kind == InvokeKind::kPropertyGet) {
      if (!args.empty()) {
        Fail(AutomationError::kBadParamCount, "Too many arguments to " + name);
      }
      *result = GetPropertyLine(*body_, *property);
      return 0;
    }
    if (args.size() != 1) {
      Fail(AutomationError::kBadParamCount, "A put of " + name + " takes one value");
    }
    if (!IsStorable(args[0].value)) {
      Fail(AutomationError::kTypeMismatch,
           name + " takes a text, a boolean or an array of texts");
    }
    auto body = std::make_shared<std::string>(*body_);
    SetPropertyLine(body.get(), *property, args[0].value);
    body_ = std::move(body);
    if (!result->is_empty()) *result = Variant();
    return 0;
  }

  uint32_t GetChild(const std::vector<Arg>& args, bool create, Variant* result,
                    std::string* message) {
    const std::string_view method = create ? std::string_view("Create") : "GetObject";
    CheckArgs(method, args, 2);
    const std::string& class_name = args[0].value.AsText();
    const std::string& name = args[1].value.AsText();
    if (info_.child == nullptr ||
        !(info_.child == &kServerInfo ? SameName(class_name, kServerClass)
                                      : SameName(class_name, info_.child->name))) {
      Fail(AutomationError::kInvalidArg,
           "No " + class_name + " can be made under " + std::string(info_.name));
    }
    const size_t number = info_.child == &kServerInfo ? SiteNumberOf(name) : 0;
    if (number == 0 && !IsValidName(*info_.child, name)) {
      Fail(AutomationError::kInvalidArg, "Not a name for a " +
                                             std::string(info_.child->name) +
                                             ": " + name);
    }
    Metabase& metabase = session_->Use();
    const MetabaseKey* key =
        number != 0 ? metabase.FindSite(number) : metabase.Find(path() + '/' + name);
    bool replaces = false;
    if (create && key != nullptr) {
      if (number == 0 || !metabase.SiteUnfinished(number) ||
          !IsAbandoned(*session_, metabase, *key)) {
        if (message != nullptr) *message = key->path + " exists";
        return AutomationError::kAlreadyExists;
      }
      replaces = true;
    }
    if (!create && key == nullptr) {
      Fail(AutomationError::kPathNotFound, path() + '/' + name + " does not exist");
    }
    if (create) {
      result->SetObject(Make(session_, *info_.child, path() + '/' + name, number,
                             std::make_shared<const std::string>(), false, replaces));
    } else {
      result->SetObject(Make(session_, *info_.child, key->path, number, key->body, true));
    }
    return 0;
  }

  // Deletes a site: its server files go first (nginx reloaded by the
  // run's PublishPending), then its keys.
  void DeleteChild(const std::vector<Arg>& args) {
    CheckArgs("Delete", args, 2);
    const std::string& class_name = args[0].value.AsText();
    const std::string& name = args[1].value.AsText();
    if (&info_ != &kServiceInfo || !SameName(class_name, kServerClass) ||
        !IsValidName(kServerInfo, name)) {
      Fail(AutomationError::kInvalidArg,
           "No " + class_name + " " + name + " can be deleted from " + std::string(info_.name));
    }
    const std::string site_path = path() + '/' + name;
    Metabase& metabase = session_->Use();
    const MetabaseKey* key = metabase.Find(site_path);
    if (key == nullptr) Fail(AutomationError::kPathNotFound, site_path + " does not exist");
    const int number = std::stoi(name);
    Store& store = session_->store();
    if (store.publisher() != nullptr) store.publisher()->Remove(number);
    Retire(metabase, *key, number);
  }

  // Takes site `number` (`key`) out of the registry. A site below the
  // highest number leaves its number as an abandoned site (no properties,
  // no root directory), so the numbers above it stay reachable by the
  // site-number search and the next new site takes it; the highest site
  // goes whole, with the abandoned numbers right below it.
  void Retire(Metabase& metabase, const MetabaseKey& key, int number) {
    const std::vector<std::string> before = BindingKeys(*key.body);
    if (static_cast<size_t>(number) < metabase.HighestSite()) {
      metabase.Commit(key.path, std::make_shared<const std::string>(), /*fresh=*/true,
                      /*unfinished=*/true);
    } else {
      metabase.Drop(key.path);
      for (int below = number - 1; below > 0; --below) {
        const MetabaseKey* site = metabase.Find(path() + '/' + std::to_string(below));
        if (site == nullptr || !IsAbandoned(*session_, metabase, *site)) break;
        metabase.Drop(site->path);
      }
    }
    session_->store().SetBindings(static_cast<size_t>(number), before, {});
  }

  // The web service's PublishPending(), which IIS does not have: the server
  // files written and removed since it was last called (by this run, or a
  // run that ended before it called it) are taken by one check and one
  // reload. A file the check refuses is named in nginx's message: that file
  // and its site are taken back (the site leaves the registry as a deletion
  // takes it), and the check runs again; a site served over HTTPS only
  // loses its HTTPS (its secure bindings) and is checked again as an HTTP
  // one. When the check refuses what is none of those files, the HTTPS of
  // every site written since goes first; when it still refuses, or the
  // reload fails, every site written since is taken back. The answer is an
  // array of texts, three for each site taken back: its ServerComment,
  // nginx's reason and what went, "site" or "https" (an empty comment when
  // nginx was not reloaded but no site was written: the journal stays for
  // the next call). A site whose file was
  // written but whose root directory was never committed (a run killed in
  // between) loses its file. Without publishing, or with nothing noted,
  // nothing is run.
  void PublishPending(const std::vector<Arg>& args, Variant* result) {
    if (&info_ != &kServiceInfo) {
      Fail(AutomationError::kUnknownName, std::string(info_.name) + " has no member PublishPending");
    }
    CheckArgs("PublishPending", args, 0);
    std::vector<Variant> refused;
    // Without publishing nothing is noted, and the lock is not waited for.
    NginxPublisher* publisher = session_->store().publisher();
    if (publisher == nullptr) {
      *result = Variant::Array({});
      return;
    }
    Metabase& metabase = session_->Use();
    bool any = false;
    std::set<int> written = publisher->Pending(&any);
    if (!any) {
      *result = Variant::Array({});
      return;
    }
    auto finished = [&](int n) {
      const MetabaseKey* site = metabase.FindSite(static_cast<size_t>(n));
      return site != nullptr && !metabase.SiteUnfinished(static_cast<size_t>(n)) &&
             metabase.Find(site->path + "/Root") != nullptr;
    };
    auto take_back = [&](int n, const std::string& reason) {
      publisher->Remove(n, /*note=*/false);
      const MetabaseKey* site = metabase.FindSite(static_cast<size_t>(n));
      if (site == nullptr) return;
      Variant text = GetPropertyLine(*site->body, "ServerComment");
      refused.push_back(text.is_text() ? text : Variant::Text(site->path));
      refused.push_back(Variant::Text(reason));
      refused.push_back(Variant::Text(kRefusedSite));
      Retire(metabase, *site, n);
    };
    // A site served over HTTPS loses its HTTPS first: served over HTTP as
    // before, it is checked again with the others. False when it has none.
    auto take_back_https = [&](int n, const std::string& reason) {
      const MetabaseKey* site = metabase.FindSite(static_cast<size_t>(n));
      if (site == nullptr || !HasSecureBindings(*site->body)) return false;
      auto body = std::make_shared<std::string>(*site->body);
      SetPropertyLine(body.get(), "SecureBindings", Variant::Array({}));
      const std::string site_path = site->path;
      Variant text = GetPropertyLine(*body, "ServerComment");
      metabase.Commit(site_path, body, /*fresh=*/false, /*unfinished=*/false);
      const MetabaseKey* root = metabase.Find(site_path + "/Root");
      if (root == nullptr) return false;
      PublishSite(session_->store(), metabase, site_path, *root->body);
      refused.push_back(text.is_text() ? text : Variant::Text(site_path));
      refused.push_back(Variant::Text(reason));
      refused.push_back(Variant::Text(kRefusedHttps));
      return true;
    };
    for (auto it = written.begin(); it != written.end();) {
      if (finished(*it)) {
        ++it;
      } else {
        publisher->Remove(*it, /*note=*/false);
        it = written.erase(it);
      }
    }
    std::string output;
    for (;;) {
      if (publisher->Check(&output)) {
        if (publisher->Reload(&output)) {
          publisher->Clear();
        } else {
          bool any_https = false;
          for (int w : written) any_https = take_back_https(w, output) || any_https;
          if (any_https) continue;
          for (int n : written) take_back(n, output);
          if (written.empty()) {
            refused.insert(refused.end(),
                           {Variant::Text(""), Variant::Text(output), Variant::Text(kRefusedSite)});
          }
        }
        break;
      }
      const int n = publisher->SiteNamedIn(output, written);
      if (n == 0) {
        // Not one of the files written: their HTTPS (a certificate nginx
        // cannot load is not named by its file) goes first; then none of
        // them is served.
        bool any_https = false;
        for (int w : written) any_https = take_back_https(w, output) || any_https;
        if (any_https) continue;
        for (int w : written) take_back(w, output);
        if (written.empty()) {
          refused.insert(refused.end(),
                         {Variant::Text(""), Variant::Text(output), Variant::Text(kRefusedSite)});
        }
        break;
      }
      if (take_back_https(n, output)) continue;
      take_back(n, output);
      written.erase(n);
    }
    *result = Variant::Array(std::move(refused));
  }

  // The web service's FindByComment(comment), which IIS does not have: the
  // number (as text) of the site that the site-number search would find
  // carrying `comment` (below the first number without a site), or empty.
  // What a walk over GetObject and ServerComment answers, in one call.
  void FindByComment(const std::vector<Arg>& args, Variant* result) {
    if (&info_ != &kServiceInfo) {
      Fail(AutomationError::kUnknownName, std::string(info_.name) + " has no member FindByComment");
    }
    CheckArgs("FindByComment", args, 1);
    session_->store().BeginDomain(args[0].value.AsText());
    Metabase& metabase = session_->Use();
    const size_t number =
        metabase.FindSiteByComment(args[0].value.AsText(), Abandoned(metabase));
    *result = number == 0 ? Variant() : Variant::Text(std::to_string(number));
  }

  // The web service's FirstOpenSite(), which IIS does not have either: the
  // number (as text) of the site that Create accepts first, counting from 1.
  // What a walk over Create finds, in one call.
  void FirstOpenSite(const std::vector<Arg>& args, Variant* result) {
    if (&info_ != &kServiceInfo) {
      Fail(AutomationError::kUnknownName, std::string(info_.name) + " has no member FirstOpenSite");
    }
    CheckArgs("FirstOpenSite", args, 0);
    Metabase& metabase = session_->Use();
    *result = Variant::Text(std::to_string(metabase.FirstOpenSite(Abandoned(metabase))));
  }

  // Whether the unfinished site of a number is abandoned.
  std::function<bool(size_t)> Abandoned(Metabase& metabase) {
    return [this, &metabase](size_t n) {
      const MetabaseKey* site = metabase.FindSite(n);
      return site != nullptr && IsAbandoned(*session_, metabase, *site);
    };
  }

  // Reloads the properties from the metabase; changes not committed are
  // dropped.
  void GetInfo() {
    Metabase& metabase = session_->Use();
    const MetabaseKey* key = number_ != 0 ? metabase.FindSite(number_) : metabase.Find(path());
    if (key == nullptr) Fail(AutomationError::kPathNotFound, path() + " does not exist");
    body_ = key->body;
    committed_ = true;
  }

  // Writes the properties into the metabase and commits it.
  void SetInfo() {
    Metabase& metabase = session_->Use();
    const MetabaseKey* key = metabase.Find(path());
    if (!committed_ && key != nullptr &&
        !(replaces_ && IsAbandoned(*session_, metabase, *key))) {
      Fail(AutomationError::kAlreadyExists, key->path + " exists");
    }
    if (committed_ && key == nullptr) {
      Fail(AutomationError::kPathNotFound, path() + " no longer exists");
    }
    std::string parent = path().substr(0, path().rfind('/'));
    if (metabase.Find(parent) == nullptr) {
      Fail(AutomationError::kPathNotFound, parent + " does not exist");
    }
    const bool fresh = !committed_;
    const bool site = &info_ == &kServerInfo;
    KeyBody body = body_;
    if (!fresh) {
      auto merged = std::make_shared<std::string>(*key->body);
      MergePropertyLines(merged.get(), *body_);
      body = std::move(merged);
    }
    Store& store = session_->store();
    std::vector<std::string> bindings, before;
    if (site) {
      bindings = BindingKeys(*body);
      if (key != nullptr) before = BindingKeys(*key->body);
      for (const std::string& b : bindings) {
        for (const MetabaseKey* held_by : store.OtherHolders(b, number_)) {
          // An abandoned site holds nothing: the next site of its number
          // replaces it.
          if (!IsAbandoned(*session_, metabase, *held_by)) {
            Fail(AutomationError::kAlreadyExists,
                 Compose(kReasonBindingHeld, {b, held_by->path}));
          }
        }
      }
    } else if (store.publisher() != nullptr) {
      Publish(metabase, *body);  // (nginx takes it at the run's PublishPending)
    }
    metabase.Commit(path(), body, fresh, /*unfinished=*/fresh && site);
    if (site) store.SetBindings(number_, before, bindings);
    if (fresh && site) store.MarkStarted(path());
    body_ = std::move(body);
    committed_ = true;
    replaces_ = false;
  }

  // Publishes the site whose root directory this is, with the root's
  // properties `body`.
  void Publish(Metabase& metabase, const std::string& body) {
    PublishSite(session_->store(), metabase, path().substr(0, path().rfind('/')), body);
  }

  SessionRef session_;
  const ClassInfo& info_;
  mutable std::string path_;  // made from number_ when first needed
  size_t number_;     // a site's number, else 0
  KeyBody body_;      // property lines, as in the metabase
  bool committed_;    // the key was in the metabase when last read or written
  bool replaces_;     // made by Create over an abandoned site
};

// The entry point: the namespace hands out the local web service. Each
// namespace object starts a session.
class NamespaceObject final : public IDispatchObject {
 public:
  explicit NamespaceObject(std::shared_ptr<Store> store)
      : session_(new Session(std::move(store))) {}

  Variant Invoke(const std::string& name, InvokeKind kind,
                 const std::vector<Arg>& args) override {
    if (!NamesEqual(name, "GetObject")) {
      Fail(AutomationError::kUnknownName, "The namespace has no member " + name);
    }
    if (kind != InvokeKind::kMethod) {
      Fail(AutomationError::kMemberNotFound, name + " is a method");
    }
    CheckArgs(name, args, 2);
    if (!NamesEqual(args[0].value.AsText(), kServiceClass) ||
        !NamesEqual(args[1].value.AsText(), kServicePath)) {
      Fail(AutomationError::kPathNotFound,
           "No " + args[0].value.AsText() + " at " + args[1].value.AsText());
    }
    return Variant::Object(KeyObject::Make(
        session_, kServiceInfo, kServiceKey, 0, std::make_shared<const std::string>(), true));
  }

 private:
  SessionRef session_;
};

}  // namespace

std::string DefaultMetabasePath(Env* env) {
  return InstallDirsOf(env->ExecutableDir()).state + kMetabaseFileName;
}

void RegisterIisProvider(ClassRegistry* registry,
                         const std::string& metabase_path, SharedFile* files,
                         const NginxSettings& nginx, std::chrono::milliseconds lock_timeout) {
  auto store = std::make_shared<Store>(metabase_path, files, nginx, lock_timeout);
  registry->Register(kIisProgId, [store]() -> DispatchPtr {
    return std::make_shared<NamespaceObject>(store);
  });
}

void RegisterIisProvider(const NginxSettings& nginx) {
  RegisterIisProvider(InProcessClasses(), DefaultMetabasePath(), SharedFile::Default(),
                      nginx);
}

}  // namespace dornis
