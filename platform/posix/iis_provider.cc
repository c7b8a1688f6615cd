// Dornis's own provider of the IIS administration objects, for Linux, where
// no web server of that kind exists. The metabase file is the only state:
// every lookup reads it afresh and every commit replaces it whole.

#include "platform/iis_provider.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ---------------------------------------------------------------------------
// The metabase file.

struct Property {
  std::string name;
  Variant value;
};

struct Key {
  std::string path;  // "W3SVC/1", "W3SVC/1/Root"
  std::vector<Property> properties;
};

Property* FindProperty(std::vector<Property>& properties,
                       std::string_view name) {
  for (Property& p : properties) {
    if (NamesEqual(p.name, name)) return &p;
  }
  return nullptr;
}

void PutProperty(std::vector<Property>& properties, const std::string& name,
                 const Variant& value) {
  if (Property* p = FindProperty(properties, name)) {
    p->value = value;
  } else {
    properties.push_back({name, value});
  }
}

void AppendEscaped(std::string* out, std::string_view text, bool quoted) {
  for (char c : text) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\r': *out += "\\r"; break;
      case '\n': *out += "\\n"; break;
      case '"':
        *out += quoted ? "\\\"" : "\"";
        break;
      default: *out += c;
    }
  }
}

// Reads an escaped text from `*in` up to the end, or when `quoted` up to
// the closing quote (not consumed). False on a bad escape.
bool ReadEscaped(std::string_view* in, bool quoted, std::string* out) {
  while (!in->empty() && !(quoted && in->front() == '"')) {
    char c = in->front();
    in->remove_prefix(1);
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (in->empty()) return false;
    char e = in->front();
    in->remove_prefix(1);
    switch (e) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'r': *out += '\r'; break;
      case 'n': *out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

// "type:value" as written by FormatValue. False when it is not one.
bool ParseValue(std::string_view in, Variant* value) {
  if (in.substr(0, 5) == "text:") {
    in.remove_prefix(5);
    std::string text;
    if (!ReadEscaped(&in, /*quoted=*/false, &text) || !in.empty()) return false;
    *value = Variant::Text(std::move(text));
    return true;
  }
  if (in == "bool:true" || in == "bool:false") {
    *value = Variant::Bool(in == "bool:true");
    return true;
  }
  if (in.substr(0, 6) != "array:") return false;
  in.remove_prefix(6);
  std::vector<Variant> elements;
  while (!in.empty()) {
    if (!elements.empty()) {
      if (in.front() != ',') return false;
      in.remove_prefix(1);
    }
    if (in.empty() || in.front() != '"') return false;
    in.remove_prefix(1);
    std::string text;
    if (!ReadEscaped(&in, /*quoted=*/true, &text) || in.empty()) return false;
    in.remove_prefix(1);
    elements.push_back(Variant::Text(std::move(text)));
  }
  *value = Variant::Array(std::move(elements));
  return true;
}

// Only texts, booleans and arrays of texts are kept. Callers check first.
std::string FormatValue(const Variant& value) {
  std::string out;
  if (value.is_bool()) return value.AsBool() ? "bool:true" : "bool:false";
  if (value.is_text()) {
    out = "text:";
    AppendEscaped(&out, value.AsText(), /*quoted=*/false);
    return out;
  }
  out = "array:";
  for (size_t i = 0; i < value.AsArray().size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    AppendEscaped(&out, value.AsArray()[i].AsText(), /*quoted=*/true);
    out += '"';
  }
  return out;
}

bool IsStorable(const Variant& value) {
  if (value.is_text() || value.is_bool()) return true;
  if (!value.is_array()) return false;
  for (const Variant& element : value.AsArray()) {
    if (!element.is_text()) return false;
  }
  return true;
}

class Metabase {
 public:
  // The file's keys; a missing file is an empty metabase.
  static Metabase Load(const std::string& file, Env* env) {
    Metabase metabase;
    if (!env->FileExists(file)) return metabase;
    std::string data;
    try {
      data = env->ReadFile(file);
    } catch (const IOError& e) {
      Fail(e.code() == 5 ? AutomationError::kAccessDenied
                         : AutomationError::kFail,
           "Cannot read the metabase " + file + ": " + e.what());
    }
    std::string_view rest = data;
    int line_number = 0;
    while (!rest.empty()) {
      ++line_number;
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == '#') continue;
      if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
        metabase.FindOrAdd(std::string(line.substr(1, line.size() - 2)));
        continue;
      }
      size_t eq = line.find('=');
      Variant value;
      if (metabase.keys_.empty() || eq == 0 || eq == std::string_view::npos ||
          !ParseValue(line.substr(eq + 1), &value)) {
        Fail(AutomationError::kFail, "The metabase " + file + " is damaged at line " +
                                         std::to_string(line_number));
      }
      PutProperty(metabase.keys_.back().properties,
                  std::string(line.substr(0, eq)), value);
    }
    return metabase;
  }

  // Replaces the file with this metabase in one step.
  void Save(const std::string& file, Env* env) const {
    std::string out =
        "# Web sites registered by Dornis: one [section] per key, each line\n"
        "# Name=type:value with type text, bool or array.\n";
    for (const Key& key : keys_) {
      out += '[' + key.path + "]\n";
      for (const Property& p : key.properties) {
        out += p.name + '=' + FormatValue(p.value) + '\n';
      }
    }
    try {
      env->ReplaceFile(file, out);
    } catch (const IOError& e) {
      Fail(e.code() == 5 ? AutomationError::kAccessDenied
                         : AutomationError::kFail,
           "Cannot commit to the metabase " + file + ": " + e.what());
    }
  }

  // The key at `path` (any case), or null. The web service's key always
  // exists, written or not.
  const Key* Find(std::string_view path) const {
    auto it = index_.find(Folded(path));
    if (it != index_.end()) return &keys_[it->second];
    static const Key kService{kServiceKey, {}};
    return NamesEqual(path, kServiceKey) ? &kService : nullptr;
  }

  // The key at `path`, added at the end when missing.
  Key* FindOrAdd(const std::string& path) {
    auto [it, added] = index_.emplace(Folded(path), keys_.size());
    if (added) keys_.push_back({path, {}});
    return &keys_[it->second];
  }

 private:
  // Paths match without regard to ASCII case.
  static std::string Folded(std::string_view path) {
    std::string folded(path);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
  }

  std::vector<Key> keys_;
  std::map<std::string, size_t> index_;  // folded path -> index in keys_
};

// ---------------------------------------------------------------------------
// The objects.

// The metabase file of one registration of the provider. Every object of
// the provider reads the file as it is now; what was parsed is kept until
// the file changes, since the site search reads it once or twice for every
// site number it tries.
class Store {
 public:
  Store(std::string file, Env* env) : file_(std::move(file)), env_(env) {}

  std::shared_ptr<const Metabase> Current() const {
    std::string stamp = env_->FileStamp(file_);
    if (!cached_ || stamp.empty() || stamp != stamp_) {
      cached_ = std::make_shared<const Metabase>(Metabase::Load(file_, env_));
      stamp_ = std::move(stamp);
    }
    return cached_;
  }

  // Commits `metabase`, which then is what the file holds.
  void Save(Metabase metabase) const {
    cached_.reset();
    metabase.Save(file_, env_);
    stamp_ = env_->FileStamp(file_);
    cached_ = std::make_shared<const Metabase>(std::move(metabase));
  }

 private:
  std::string file_;
  Env* env_;
  mutable std::string stamp_;
  mutable std::shared_ptr<const Metabase> cached_;
};

struct ClassInfo {
  const char* name;
  std::vector<const char*> properties;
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
const char* PropertyName(const ClassInfo& info, std::string_view name) {
  for (const char* p : info.properties) {
    if (NamesEqual(p, name)) return p;
  }
  return nullptr;
}

// A child's name must fit its class: a site is a number from 1, a site's
// root directory is its "Root".
bool IsValidName(const ClassInfo& info, std::string_view name) {
  if (&info == &kVirtualDirInfo) return NamesEqual(name, "Root");
  if (name.empty() || name.front() == '0' || name.size() > 9) return false;
  return name.find_first_not_of("0123456789") == std::string_view::npos;
}

void CheckArgs(const std::string& method, const std::vector<Arg>& args,
               size_t count) {
  if (args.size() != count) {
    Fail(AutomationError::kBadParamCount,
         "Wrong number of arguments to " + method);
  }
  for (const Arg& arg : args) {
    if (!arg.value.is_text()) {
      Fail(AutomationError::kTypeMismatch, "Arguments of " + method +
                                               " must be texts");
    }
  }
}

bool IsMethod(const std::string& name) {
  return NamesEqual(name, "GetObject") || NamesEqual(name, "Create") ||
         NamesEqual(name, "GetInfo") || NamesEqual(name, "SetInfo");
}

// A key of the metabase: the web service, a site or a site's root
// directory. It holds its properties until SetInfo commits them.
class KeyObject final : public IDispatchObject {
 public:
  KeyObject(std::shared_ptr<const Store> store, const ClassInfo& info,
            std::string path, std::vector<Property> properties, bool committed)
      : store_(std::move(store)),
        info_(info),
        path_(std::move(path)),
        properties_(std::move(properties)),
        committed_(committed) {}

  Variant Invoke(const std::string& name, InvokeKind kind,
                 const std::vector<Arg>& args) override {
    if (IsMethod(name)) {
      if (kind != InvokeKind::kMethod) {
        Fail(AutomationError::kMemberNotFound, name + " is a method");
      }
      if (NamesEqual(name, "GetObject")) return GetChild(args, /*create=*/false);
      if (NamesEqual(name, "Create")) return GetChild(args, /*create=*/true);
      CheckArgs(name, args, 0);
      if (NamesEqual(name, "GetInfo")) {
        GetInfo();
      } else {
        SetInfo();
      }
      return Variant();
    }
    const char* property = PropertyName(info_, name);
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
      const Property* p = FindProperty(properties_, property);
      return p != nullptr ? p->value : Variant();
    }
    if (args.size() != 1) {
      Fail(AutomationError::kBadParamCount, "A put of " + name + " takes one value");
    }
    if (!IsStorable(args[0].value)) {
      Fail(AutomationError::kTypeMismatch,
           name + " takes a text, a boolean or an array of texts");
    }
    PutProperty(properties_, property, args[0].value);
    return Variant();
  }

 private:
  Variant GetChild(const std::vector<Arg>& args, bool create) {
    const char* method = create ? "Create" : "GetObject";
    CheckArgs(method, args, 2);
    const std::string& class_name = args[0].value.AsText();
    const std::string& name = args[1].value.AsText();
    if (info_.child == nullptr || !NamesEqual(class_name, info_.child->name)) {
      Fail(AutomationError::kInvalidArg,
           "No " + class_name + " can be made under " + info_.name);
    }
    if (!IsValidName(*info_.child, name)) {
      Fail(AutomationError::kInvalidArg, "Not a name for a " +
                                             std::string(info_.child->name) +
                                             ": " + name);
    }
    std::string path = path_ + '/' + name;
    std::shared_ptr<const Metabase> metabase = store_->Current();
    const Key* key = metabase->Find(path);
    if (create && key != nullptr) {
      Fail(AutomationError::kAlreadyExists, key->path + " exists");
    }
    if (!create && key == nullptr) {
      Fail(AutomationError::kPathNotFound, path + " does not exist");
    }
    if (create) {
      return Variant::Object(std::make_shared<KeyObject>(
          store_, *info_.child, path, std::vector<Property>(), false));
    }
    return Variant::Object(std::make_shared<KeyObject>(
        store_, *info_.child, key->path, key->properties, true));
  }

  // Reloads the properties from the metabase; changes not committed are
  // dropped.
  void GetInfo() {
    std::shared_ptr<const Metabase> metabase = store_->Current();
    const Key* key = metabase->Find(path_);
    if (key == nullptr) Fail(AutomationError::kPathNotFound, path_ + " does not exist");
    properties_ = key->properties;
    committed_ = true;
  }

  // Writes the properties into the metabase and commits it.
  void SetInfo() {
    Metabase metabase = *store_->Current();
    const Key* key = metabase.Find(path_);
    if (!committed_ && key != nullptr) {
      Fail(AutomationError::kAlreadyExists, key->path + " exists");
    }
    if (committed_ && key == nullptr) {
      Fail(AutomationError::kPathNotFound, path_ + " no longer exists");
    }
    std::string parent = path_.substr(0, path_.rfind('/'));
    if (metabase.Find(parent) == nullptr) {
      Fail(AutomationError::kPathNotFound, parent + " does not exist");
    }
    Key* target = metabase.FindOrAdd(path_);
    for (const Property& p : properties_) {
      PutProperty(target->properties, p.name, p.value);
    }
    store_->Save(std::move(metabase));
    committed_ = true;
  }

  std::shared_ptr<const Store> store_;
  const ClassInfo& info_;
  std::string path_;
  std::vector<Property> properties_;
  bool committed_;  // the key was in the metabase when last read or written
};

// The entry point: the namespace hands out the local web service.
class NamespaceObject final : public IDispatchObject {
 public:
  explicit NamespaceObject(std::shared_ptr<const Store> store)
      : store_(std::move(store)) {}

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
    return Variant::Object(std::make_shared<KeyObject>(
        store_, kServiceInfo, kServiceKey, std::vector<Property>(), true));
  }

 private:
  std::shared_ptr<const Store> store_;
};

}  // namespace

std::string DefaultMetabasePath(Env* env) {
  return env->ExecutableDir() + kMetabaseFileName;
}

void RegisterIisProvider(ClassRegistry* registry,
                         const std::string& metabase_path, Env* env) {
  auto store = std::make_shared<const Store>(metabase_path, env);
  registry->Register(kIisProgId, [store]() -> DispatchPtr {
    return std::make_shared<NamespaceObject>(store);
  });
}

void RegisterIisProvider() {
  RegisterIisProvider(InProcessClasses(), DefaultMetabasePath());
}

}  // namespace dornis
