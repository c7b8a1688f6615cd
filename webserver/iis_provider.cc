// Dornis's own provider of the IIS administration objects, for Linux, where
// no web server of that kind exists. The metabase file is the only state
// shared between processes; each process keeps what it read of it.

#include "webserver/iis_provider.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_lock.h"
#include "webserver/metabase.h"
#include "webserver/nginx_publisher.h"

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

bool IsSitePath(const std::string& folded) {
  return folded.size() > 6 && folded.compare(0, 6, "w3svc/") == 0 &&
         folded.find('/', 6) == std::string::npos;
}

// An object whose properties are read from the metabase only when asked
// for (see KeyObject). Before the metabase changes, the store has each such
// object take its properties as they are (Bind).
class LazyKey {
 public:
  virtual void Bind() = 0;

 protected:
  ~LazyKey() = default;

 private:
  friend class Store;
  size_t lazy_index_ = 0;  // where the store keeps it
};

// The metabase of one registration of the provider, shared by its sessions
// in this process. The first session to use it takes the file lock and
// reads what changed; the last to end releases the lock.
class Store {
 public:
  Store(std::string file, SharedFile* files, const NginxSettings& nginx)
      : file_(std::move(file)),
        files_(files),
        metabase_(std::make_unique<Metabase>(file_, files)) {
    if (nginx.publishing()) {
      publisher_ = std::make_unique<NginxPublisher>(nginx, files, files->Resolve(file_));
    }
  }

  NginxPublisher* publisher() { return publisher_.get(); }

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

  // The objects that have not read their properties yet.
  void Remember(LazyKey* key) {
    key->lazy_index_ = lazy_.size();
    lazy_.push_back(key);
  }
  void Forget(LazyKey* key) {
    LazyKey* last = lazy_.back();
    lazy_[key->lazy_index_] = last;
    last->lazy_index_ = key->lazy_index_;
    lazy_.pop_back();
  }
  // Called before the metabase changes.
  void BindAll() {
    while (!lazy_.empty()) lazy_.back()->Bind();
  }

  // The metabase as it is; Bind reads it.
  const Metabase& current() const { return *metabase_; }

  void Enter() {
    if (holders_ == 0) {
      BindAll();
      std::string resolved = files_->Resolve(file_);
      if (resolved != metabase_->file()) {
        metabase_ = std::make_unique<Metabase>(resolved, files_);
      }
      const std::string lock_file = resolved + ".lock";
      try {
        lock_ = FileLock::Acquire(lock_file, kMetabaseLockTimeout);
      } catch (const IOError& e) {
        Fail(e.code() == 5 ? AutomationError::kAccessDenied : AutomationError::kFail,
             "Cannot lock the metabase " + lock_file + ": " + e.what());
      } catch (const Error& e) {
        Fail(AutomationError::kFail, e.what());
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
  std::unique_ptr<Metabase> metabase_;
  int holders_ = 0;
  std::unique_ptr<FileLock> lock_;
  std::set<std::string> started_;
  std::unique_ptr<NginxPublisher> publisher_;
  std::vector<LazyKey*> lazy_;

  // Reads the metabase again after a failure, the objects that have not
  // read their properties bound first.
  void Reread() {
    BindAll();
    metabase_->Refresh();
  }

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

  // Use() would answer the metabase as it is, without reading the file.
  bool InUse() const { return entered_ && store_->current().valid(); }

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

// Storage for the objects of the provider. The site-number search gets
// every site, and lets each go as it gets the next: the few blocks last
// freed on a thread are kept there for the next objects, and the search
// does not go to the heap for each site.
template <class T>
class RecycledStorage {
 public:
  using value_type = T;
  RecycledStorage() = default;
  template <class U>
  RecycledStorage(const RecycledStorage<U>&) {}

  T* allocate(size_t n) {
    Blocks& blocks = Kept();
    if (n == 1 && blocks.count > 0) return static_cast<T*>(blocks.block[--blocks.count]);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    Blocks& blocks = Kept();
    if (n == 1 && blocks.count < Blocks::kMax) {
      blocks.block[blocks.count++] = p;
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }

  friend bool operator==(const RecycledStorage&, const RecycledStorage&) { return true; }

 private:
  struct Blocks {
    static constexpr int kMax = 4;
    void* block[kMax];
    int count = 0;
    ~Blocks() {
      while (count > 0) std::allocator<T>().deallocate(static_cast<T*>(block[--count]), 1);
    }
  };
  static Blocks& Kept() {
    thread_local Blocks blocks;
    return blocks;
  }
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
    {"ServerComment", "ServerBindings", "DefaultDoc", "ServerState"},
    &kVirtualDirInfo};
const ClassInfo kServiceInfo{kServiceClass, {}, &kServerInfo};

// The schema's spelling of property `name`, or null when the class has none.
const std::string_view* PropertyName(const ClassInfo& info, std::string_view name) {
  for (const std::string_view& p : info.properties) {
    if (SameName(p, name)) return &p;
  }
  return nullptr;
}

// `name` is spelled `usual`, in the same case.
// (Compared a word at a time: the search's calls are named this way.)
template <size_t N>
inline bool Spelled(std::string_view name, const char (&usual)[N]) {
  constexpr size_t n = N - 1;
  static_assert(n >= 4 && n <= 16);
  if (name.size() != n) return false;
  using Word = std::conditional_t<(n >= 8), uint64_t, uint32_t>;
  Word a, b, c, d;  // the first and the last word of each
  std::memcpy(&a, name.data(), sizeof(Word));
  std::memcpy(&b, usual, sizeof(Word));
  std::memcpy(&c, name.data() + n - sizeof(Word), sizeof(Word));
  std::memcpy(&d, usual + n - sizeof(Word), sizeof(Word));
  return a == b && c == d;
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
  kNone, kGetObject, kCreate, kDelete, kGetInfo, kSetInfo, kFindByComment, kPublishPending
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
      return SameName(name, "FindByComment") ? Method::kFindByComment : Method::kNone;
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

// A key of the metabase: the web service, a site or a site's root
// directory. It holds its property lines until SetInfo commits them.
//
// A site got from the metabase (GetObject, GetInfo) takes its properties
// only when one is asked for, so that the site-number search, which gets
// every site and reads its ServerComment, costs little: that comment comes
// from the metabase's array of sites. Its properties are still those the
// metabase had when it was got: before anything is committed, the store
// has it take them (Bind).
class KeyObject final : public IDispatchObject, public LazyKey {
 public:
  // A null `body`: a committed site whose properties are read when needed.
  KeyObject(SessionRef session, const ClassInfo& info,
            std::string path, size_t number, KeyBody body, bool committed,
            bool replaces = false)
      : session_(session),
        info_(info),
        path_(std::move(path)),
        number_(number),
        body_(std::move(body)),
        committed_(committed),
        replaces_(replaces) {
    if (body_ == nullptr) {
      lazy_ = true;
      session_->store().Remember(this);
    }
  }

  template <class... Args>
  static std::shared_ptr<KeyObject> Make(Args&&... args) {
    return std::allocate_shared<KeyObject>(RecycledStorage<KeyObject>(),
                                           std::forward<Args>(args)...);
  }

  // The key's path: "W3SVC/<n>" for a site got by number.
  const std::string& path() const {
    if (path_.empty()) path_ = "W3SVC/" + std::to_string(number_);
    return path_;
  }

  ~KeyObject() override {
    if (lazy_) session_->store().Forget(this);
  }

  void Bind() override {
    const MetabaseKey* key = session_->store().current().FindSite(number_);
    body_ = key != nullptr ? key->body : std::make_shared<const std::string>();
    lazy_ = false;
    session_->store().Forget(this);
  }

  Variant Invoke(const std::string& name, InvokeKind kind,
                 const std::vector<Arg>& args) override {
    Variant result;
    std::string message;
    uint32_t code = TryInvoke(name, kind, args, &result, &message);
    if (code != 0) throw AutomationError(code, message);
    return result;
  }

  // The site-number search asks Create for every number in use, so that
  // answer is returned without raising.
  uint32_t TryInvoke(const std::string& name, InvokeKind kind,
                     const std::vector<Arg>& args, Variant* result,
                     std::string* message) override {
    uint32_t code;
    if (AnswerSearch(name, kind, args, result, message, &code)) return code;
    return TryCall(name, kind, args, result, message);
  }

 private:
  [[gnu::noinline]] uint32_t TryCall(const std::string& name, InvokeKind kind,
                                     const std::vector<Arg>& args, Variant* result,
                                     std::string* message) {
    try {
      return Call(name, kind, args, result, message);
    } catch (const AutomationError& e) {
      if (message != nullptr) *message = e.what();
      return e.code();
    }
  }

  // The calls the site-number search makes for every site there is, in
  // their usual spelling, on a site that is there and finished: answered
  // here as Call answers them, without its general dispatch. True with the
  // call's code in *code; false for any other call, which Call answers.
  [[gnu::always_inline]] bool AnswerSearch(const std::string& name, InvokeKind kind,
                                           const std::vector<Arg>& args, Variant* result,
                                           std::string* message, uint32_t* code) {
    if (!session_->InUse()) return false;
    const Metabase& metabase = session_->store().current();
    if (&info_ == &kServiceInfo) {
      if (kind != InvokeKind::kMethod || args.size() != 2 || !args[0].value.is_text() ||
          !args[1].value.is_text()) {
        return false;
      }
      const bool create = Spelled(name, "Create");
      if (!create && !Spelled(name, "GetObject")) return false;
      if (!Spelled(args[0].value.AsText(), kServerClass)) return false;
      const size_t number = SiteNumberOf(args[1].value.AsText());
      const MetabaseKey* key = number != 0 ? metabase.FindSite(number) : nullptr;
      if (key == nullptr || metabase.SiteUnfinished(number)) return false;
      if (create) {
        if (message != nullptr) *message = key->path + " exists";
        *code = AutomationError::kAlreadyExists;
      } else {
        GetSite(number, result);
        *code = 0;
      }
      return true;
    }
    if (!lazy_ || !args.empty()) return false;
    if (kind == InvokeKind::kMethod && Spelled(name, "GetInfo")) {
      if (metabase.FindSite(number_) == nullptr) return false;
      committed_ = true;
      if (!result->is_empty()) *result = Variant();
    } else if (kind == InvokeKind::kPropertyGet && Spelled(name, "ServerComment")) {
      std::string_view comment;
      if (!metabase.SiteComment(number_, &comment)) return false;
      result->SetText(comment);
    } else {
      return false;
    }
    *code = 0;
    return true;
  }

  [[gnu::noinline]] uint32_t Call(const std::string& name, InvokeKind kind,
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
      if (lazy_) {
        session_->Use();  // (binds this object when it reads the file)
        if (lazy_) Bind();
      }
      *result = GetPropertyLine(*body_, *property);
      return 0;
    }
    if (lazy_) Bind();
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
    // Sites are asked for by number, one after the other, by the
    // site-number search: found without making their path.
    const MetabaseKey* key =
        number != 0 ? metabase.FindSite(number) : metabase.Find(path() + '/' + name);
    bool replaces = false;
    if (create && key != nullptr) {
      // (Only an unfinished site can be abandoned: the array of sites says
      // which, without reaching into the key.)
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
    } else if (number != 0) {
      GetSite(number, result);
    } else {
      result->SetObject(Make(session_, *info_.child, key->path, number, key->body, true));
    }
    return 0;
  }

  // The site-number search gets every site into the same result, letting
  // the site got before go. When the result holds the only reference to a
  // site of this session that has neither read nor changed its properties,
  // that object becomes the site asked for instead of a new one being made:
  // no one can tell the two apart.
  void GetSite(size_t number, Variant* result) {
    if (KeyObject* held = SoleSiteIn(*result)) {
      held->Aim(number);
    } else {
      result->SetObject(Make(session_, kServerInfo, std::string(), number, nullptr, true));
    }
  }
  KeyObject* SoleSiteIn(const Variant& result) const {
    if (!result.is_object() || result.AsObject().use_count() != 1) return nullptr;
    IDispatchObject* object = result.AsObject().get();
    if (typeid(*object) != typeid(KeyObject)) return nullptr;
    KeyObject* held = static_cast<KeyObject*>(object);
    if (!held->lazy_ || held->session_.get() != session_.get()) return nullptr;
    return held;
  }
  void Aim(size_t number) {
    number_ = number;
    path_.clear();
    committed_ = true;
    replaces_ = false;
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
    session_->store().BindAll();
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
    int highest = 0;
    for (const auto& [folded, k] : metabase.keys()) {
      if (IsSitePath(folded)) highest = std::max(highest, std::stoi(folded.substr(6)));
    }
    if (number < highest) {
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
    session_->store().SetBindings(number, before, {});
  }

  // The web service's PublishPending(), which IIS does not have: the server
  // files written and removed since it was last called (by this run, or a
  // run that ended before it called it) are taken by one check and one
  // reload. A file the check refuses is named in nginx's message: that file
  // and its site are taken back (the site leaves the registry as a deletion
  // takes it), and the check runs again. When the check refuses what is
  // none of those files, or the reload fails, every site written since is
  // taken back. The answer is an array of texts, two for each site taken
  // back: its ServerComment and nginx's reason (an empty comment when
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
    Metabase& metabase = session_->Use();
    session_->store().BindAll();
    NginxPublisher* publisher = session_->store().publisher();
    bool any = false;
    std::set<int> written;
    if (publisher != nullptr) written = publisher->Pending(&any);
    if (!any) {
      *result = Variant::Array({});
      return;
    }
    auto finished = [&](int n) {
      const MetabaseKey* site = metabase.FindSite(n);
      return site != nullptr && !metabase.SiteUnfinished(n) &&
             metabase.Find(site->path + "/Root") != nullptr;
    };
    auto take_back = [&](int n, const std::string& reason) {
      publisher->Remove(n, /*note=*/false);
      const MetabaseKey* site = metabase.FindSite(n);
      if (site == nullptr) return;
      Variant text = GetPropertyLine(*site->body, "ServerComment");
      refused.push_back(text.is_text() ? text : Variant::Text(site->path));
      refused.push_back(Variant::Text(reason));
      Retire(metabase, *site, n);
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
          for (int n : written) take_back(n, output);
          if (written.empty()) refused.insert(refused.end(), {Variant::Text(""), Variant::Text(output)});
        }
        break;
      }
      const int n = publisher->SiteNamedIn(output, written);
      if (n == 0) {
        // Not one of the files written: none of them is served.
        for (int w : written) take_back(w, output);
        if (written.empty()) refused.insert(refused.end(), {Variant::Text(""), Variant::Text(output)});
        break;
      }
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
    const size_t number = session_->Use().FindSiteByComment(args[0].value.AsText());
    *result = number == 0 ? Variant() : Variant::Text(std::to_string(number));
  }

  // Reloads the properties from the metabase; changes not committed are
  // dropped.
  void GetInfo() {
    Metabase& metabase = session_->Use();
    const MetabaseKey* key = number_ != 0 ? metabase.FindSite(number_) : metabase.Find(path());
    if (key == nullptr) Fail(AutomationError::kPathNotFound, path() + " does not exist");
    if (number_ != 0) {
      if (!lazy_) {
        body_.reset();
        lazy_ = true;
        session_->store().Remember(this);
      }
    } else {
      body_ = key->body;
    }
    committed_ = true;
  }

  // Writes the properties into the metabase and commits it.
  void SetInfo() {
    Metabase& metabase = session_->Use();
    session_->store().BindAll();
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
                 "The binding " + b + " is held by " + held_by->path);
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
    const std::string site_path = path().substr(0, path().rfind('/'));
    const MetabaseKey* site_key = metabase.Find(site_path);
    if (site_key == nullptr) Fail(AutomationError::kPathNotFound, site_path + " does not exist");
    static const CodePage code_page = CodePage::System();
    NginxSite site;
    site.number = std::stoi(site_path.substr(site_path.find('/') + 1));
    Variant comment = GetPropertyLine(*site_key->body, "ServerComment");
    if (comment.is_text()) site.comment = code_page.ToUtf8(comment.AsText());
    Variant bindings = GetPropertyLine(*site_key->body, "ServerBindings");
    if (bindings.is_array()) {
      for (const Variant& b : bindings.AsArray()) {
        SiteBinding binding;
        std::string error;
        if (!b.is_text() || !ParseBinding(code_page.ToUtf8(b.AsText()), &binding, &error)) {
          Fail(AutomationError::kFail, "The site cannot be published: " + error);
        }
        site.bindings.push_back(std::move(binding));
      }
    }
    Variant path = GetPropertyLine(body, "Path");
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
    Variant scripts = GetPropertyLine(body, "AccessScript");
    site.scripts = scripts.is_bool() && scripts.AsBool();
    session_->store().publisher()->Write(site);
  }

  SessionRef session_;
  const ClassInfo& info_;
  mutable std::string path_;  // made from number_ when first needed
  size_t number_;     // a site's number, else 0
  KeyBody body_;      // property lines, as in the metabase; null while lazy_
  bool lazy_ = false;  // a site whose properties are the metabase's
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
  return env->ExecutableDir() + kMetabaseFileName;
}

void RegisterIisProvider(ClassRegistry* registry,
                         const std::string& metabase_path, SharedFile* files,
                         const NginxSettings& nginx) {
  auto store = std::make_shared<Store>(metabase_path, files, nginx);
  registry->Register(kIisProgId, [store]() -> DispatchPtr {
    return std::make_shared<NamespaceObject>(store);
  });
}

void RegisterIisProvider(const NginxSettings& nginx) {
  RegisterIisProvider(InProcessClasses(), DefaultMetabasePath(), SharedFile::Default(),
                      nginx);
}

}  // namespace dornis
