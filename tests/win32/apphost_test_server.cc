// The test stand-in for IIS's configuration API under the ProgID
// "Microsoft.ApplicationHost.WritableAdminManager": sections, elements,
// collections and properties of the few elements web-site registration
// writes, looks up and deletes, checked against their schema, kept in apphost.config.txt of the
// directory DORNIS_TEST_COM_DIR names. CommitChanges rewrites that file;
// nothing is kept before it. The file, one line per element, two spaces of
// indent per level, attributes after tabs:
//
//   [system.applicationHost/sites MACHINE/WEBROOT/APPHOST]
//   site<TAB>name=a.com<TAB>id=1      (a section's own properties follow
//                                      its line's "]" the same way)
//     .bindings                       (a child element: a leading dot)
//       binding<TAB>protocol=http<TAB>bindingInformation=*:80:a.com
//
// A binding's methods AddSslCertificate and RemoveSslCertificate act at
// once, outside the commit, as IIS's do on HTTP.sys: its entries, one per
// SNI host name and port, are the lines "host:port<TAB>hash<TAB>store" of
// sslcert.txt. A binding's certificateHash and certificateStoreName are
// read from there (they cannot be set). The machine's certificates are the
// lines "store<TAB>thumbprint" of certificates.txt; a certificate that is
// not there cannot be bound.

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "tests/win32/com_server.h"

namespace dornis::test {

namespace {

// Section accepts this path and those below it, such as MACHINE/WEBROOT/APPHOST/a.com, while
// CommitChanges accepts only this exact text as the commit path.
const char kAppHost[] = "MACHINE/WEBROOT/APPHOST";

// Every error of this file leaves as an AutomationError. Bridge::Invoke in com_server.cc catches
// it and reports code and text to the COM caller, and Factory::CreateInstance returns the code
// when loading fails.
[[noreturn]] void Fail(uint32_t code, const std::string& text) {
  throw AutomationError(code, text);
}

// An empty items means the element has no collection, and ElementObject then refuses "Collection".
struct Schema {
  std::vector<std::string> properties;
  std::vector<std::string> children;  // child elements
  std::string items;                  // what the collection holds
};

// The key is the element's name alone, without its parent, so elements of the same name share one
// entry: an "add" accepts both value and name wherever it stands. A new element or property must
// be listed here before it can be reached by name.
const std::map<std::string, Schema>& Schemas() {
  static const std::map<std::string, Schema> schemas = {
      {"system.applicationHost/sites", {{}, {}, "site"}},
      {"site", {{"name", "id"}, {"bindings"}, "application"}},
      {"bindings", {{}, {}, "binding"}},
      {"binding", {{"protocol", "bindingInformation", "sslFlags"}, {}, ""}},
      // A method's input.
      {"input", {{"certificateHash", "certificateStoreName"}, {}, ""}},
      {"application", {{"path", "applicationPool"}, {}, "virtualDirectory"}},
      {"virtualDirectory", {{"path", "physicalPath"}, {}, ""}},
      {"system.webServer/defaultDocument", {{"enabled"}, {"files"}, ""}},
      {"files", {{}, {}, "add"}},
      {"system.applicationHost/applicationPools", {{}, {}, "add"}},
      // (An "add" of the default documents' files, or an application pool.)
      {"add", {{"value", "name"}, {"processModel"}, ""}},
      {"processModel", {{"identityType"}, {}, ""}},
  };
  return schemas;
}

// The reference points into the static map and stays valid. Section and ElementObject::Invoke also
// rely on the throw to reject names the schema lacks.
const Schema& SchemaOf(const std::string& name) {
  auto it = Schemas().find(name);
  if (it == Schemas().end()) Fail(AutomationError::kInvalidArg, "no such element: " + name);
  return it->second;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;  // the configuration's names are exact
  }
  return false;
}

// Compares without regard to case, for host names, store names and hashes. The casts to unsigned
// char are needed because tolower is undefined for a negative char.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The tab-separated lines of a file of the state directory.
using Rows = std::vector<std::vector<std::string>>;

// The directory is read from the environment at every call, whereas Config::file is fixed when the
// admin manager is created.
std::string StateFile(const char* name) {
  return EnvironmentText("DORNIS_TEST_COM_DIR") + "\\" + name;
}

// A file that cannot be read counts as one with no rows. Blank lines are dropped, and so is an
// empty last field: "a.com:443<TAB>ab<TAB>" gives two fields, which is why readers check a row's
// size before they index it.
Rows ReadRows(const char* name) {
  Rows rows;
  std::string text;
  try {
    text = Env::Default()->ReadFile(StateFile(name));
  } catch (const IOError&) {
    return rows;
  }
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// Replaces the whole file, so callers pass all the rows they read, changed or not.
void WriteRows(const char* name, const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "\t" : "") + row[i];
    out += "\n";
  }
  Env::Default()->ReplaceFile(StateFile(name), out);
}

// One element of the configuration, or a section at the root of its tree. Nodes are shared: the
// tree and the objects handed to the client point to the same one, so a change through any of them
// is seen by all, and a node deleted from its collection lives on while an object holds it.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<std::shared_ptr<Node>> children;
  std::vector<std::shared_ptr<Node>> items;
  // Set by CollectionObject's Clear and kept when items are added afterwards. It tells a
  // collection that was emptied from one that was never touched.
  bool cleared = false;

  // Returns a pointer into the vector, to read or overwrite the value in place, or null when the
  // property is not set. Adding a property may move the vector's contents, so the pointer must not
  // be kept across that.
  std::string* Find(const std::string& key) {
    for (auto& [k, v] : properties) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // Creates the child when it is absent, so merely looking one up adds it to the tree and to the
  // next saved file. The name is not checked here; ElementObject::Invoke checks it against the
  // schema first.
  std::shared_ptr<Node> ChildNamed(const std::string& child) {
    for (auto& c : children) {
      if (c->name == child) return c;
    }
    auto c = std::make_shared<Node>();
    c->name = child;
    children.push_back(c);
    return c;
  }
};

// Appends the node's line, then its child elements, then its collection's items, one level deeper.
// Load depends on this order of parent before content and on two spaces a level: a site at depth 0
// has its .bindings at 1 and each binding at 2.
void Write(const Node& node, int depth, bool child, std::string* out) {
  *out += std::string(2 * depth, ' ') + (child ? "." : "") + node.name;
  // The mark has no "=", which is how it differs from a property in the line.
  if (node.cleared) *out += "\tclear";
  for (const auto& [k, v] : node.properties) *out += "\t" + k + "=" + v;
  *out += "\n";
  for (const auto& c : node.children) Write(*c, depth + 1, true, out);
  for (const auto& i : node.items) Write(*i, depth + 1, false, out);
}

// The tree that one admin manager works on. Load fills it once, the objects change it in memory,
// and only Save writes it back.
struct Config {
  std::string file;
  std::string commit_path;
  // The key is also the text between the brackets in the file. The same section at two paths makes
  // two entries, and the order of the vector is the order in the file.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> sections;  // "name path"

  // Finds the section or creates an empty one, for clients and for Load alike, so the file's
  // headers pass the same checks as a client's arguments.
  std::shared_ptr<Node> Section(const std::string& name, const std::string& path) {
    // Called only for its throw on an unknown name.
    SchemaOf(name);
    // The rfind from position 0 tests for a prefix. With the slash included,
    // MACHINE/WEBROOT/APPHOST/a.com passes and MACHINE/WEBROOT/APPHOSTX does not.
    if (path != kAppHost && path.rfind(std::string(kAppHost) + "/", 0) != 0) {
      Fail(AutomationError::kInvalidArg, "not a configuration path: " + path);
    }
    if ((name == "system.applicationHost/sites" ||
         name == "system.applicationHost/applicationPools") &&
        path != kAppHost) {
      Fail(AutomationError::kInvalidArg, name + " is set only at " + kAppHost);
    }
    const std::string key = name + " " + path;
    for (auto& [k, node] : sections) {
      if (k == key) return node;
    }
    auto node = std::make_shared<Node>();
    node->name = name;
    sections.emplace_back(key, node);
    return node;
  }

  // Rebuilds the tree from the lines Save writes. The indent of a line gives its parent, which is
  // found on a stack holding the path from the section down to the last element read.
  void Load() {
    std::string text;
    try {
      text = Env::Default()->ReadFile(file);
    } catch (const IOError&) {
      return;  // no file: nothing configured yet
    }
    std::istringstream in(text);
    std::vector<std::shared_ptr<Node>> stack;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line.front() == '[') {
        // The section's name ends at the first space and its path at the first "]", so the name
        // cannot contain a space, nor the path a bracket.
        size_t space = line.find(' ');
        size_t close = line.find(']');
        auto node = Section(line.substr(1, space - 1), line.substr(space + 1, close - space - 1));
        std::istringstream fields(line.substr(close + 1));
        for (std::string field; std::getline(fields, field, '\t');) {
          size_t eq = field.find('=');
          // What follows the "]" begins with a tab, so the first field is empty; this test skips
          // it.
          if (eq != std::string::npos) {
            node->properties.emplace_back(field.substr(0, eq), field.substr(eq + 1));
          }
        }
        // A new section drops the path of the one before, so depth 0 refers to the new section
        // from here on.
        stack = {node};
        continue;
      }
      // Two spaces make a level: a line that starts with four spaces has depth 2.
      size_t depth = line.find_first_not_of(' ') / 2;
      std::istringstream fields(line.substr(depth * 2));
      std::string name;
      std::getline(fields, name, '\t');
      // A line at depth d needs its section and d elements above it. Directly after a site the
      // stack holds two nodes, so a line at depth 1 is accepted and one at depth 2 is damaged, as
      // it has skipped a level.
      if (stack.empty() || depth + 1 > stack.size()) {
        Fail(AutomationError::kFail, "damaged configuration: " + line);
      }
      // Cuts back to the parent. After a binding at depth 2 the stack is section, site, bindings,
      // binding; for the next binding it shrinks to three, leaving bindings on top, and for a new
      // site to one, leaving the section.
      stack.resize(depth + 1);  // the section, then one element a level
      auto node = std::make_shared<Node>();
      // The leading dot decides which list of the parent the node joins, and is not part of its
      // name.
      bool child = name.front() == '.';
      node->name = child ? name.substr(1) : name;
      for (std::string field; std::getline(fields, field, '\t');) {
        if (field == "clear") {
          node->cleared = true;
          continue;
        }
        // Only the first "=" separates, so a value may itself contain "=".
        size_t eq = field.find('=');
        node->properties.emplace_back(field.substr(0, eq), field.substr(eq + 1));
      }
      (child ? stack.back()->children : stack.back()->items).push_back(node);
      stack.push_back(node);
    }
  }

  void Save() {
    std::string out;
    for (const auto& [key, node] : sections) {
      out += "[" + key + "]";
      for (const auto& [k, v] : node->properties) out += "\t" + k + "=" + v;
      out += "\n";
      // The elements directly below a section are written at depth 0, without an indent, to match
      // Load's stack, where the section is the entry at index 0.
      for (const auto& c : node->children) Write(*c, 0, true, &out);
      for (const auto& i : node->items) Write(*i, 0, false, &out);
    }
    Env::Default()->ReplaceFile(file, out);
  }
};

// Properties are kept as text, so a Boolean put by the client is stored as "true" or "false".
std::string TextOf(const Variant& v) {
  if (v.is_bool()) return v.AsBool() ? "true" : "false";
  return v.AsText();
}

class Object : public IDispatchObject {
 protected:
  [[noreturn]] static void Unknown(const std::string& name) {
    Fail(AutomationError::kUnknownName, "Unknown name: " + name);
  }
  static void Expect(const std::vector<Arg>& args, size_t n, const std::string& name) {
    if (args.size() != n) Fail(AutomationError::kBadParamCount, name + ": wrong number of arguments");
  }
};

// Holds the node and the property's name rather than a value, so each read sees the current state.
// It does not check the name; ElementObject has done so before creating it.
class PropertyObject final : public Object {
 public:
  PropertyObject(std::shared_ptr<Node> node, std::string name)
      : node_(std::move(node)), name_(std::move(name)) {}
  Variant Invoke(const std::string& name, InvokeKind kind, const std::vector<Arg>& args) override {
    if (NamesEqual(name, "Name")) return Variant::Text(name_);
    if (!NamesEqual(name, "Value")) Unknown(name);
    if (kind == InvokeKind::kPropertyPut) {
      Expect(args, 1, name);
      std::string value = TextOf(args[0].value);
      if (std::string* v = node_->Find(name_)) {
        *v = value;
      } else {
        // The first put adds the property, at the end, which is also its place in the file's line.
        node_->properties.emplace_back(name_, value);
      }
      return Variant();
    }
    std::string* v = node_->Find(name_);
    // A property that was never set reads as an empty Variant, not as an error or a default.
    return v ? Variant::Text(*v) : Variant();
  }

 private:
  std::shared_ptr<Node> node_;
  std::string name_;
};

// The key of a binding's entry in HTTP.sys: "host:port" of its
// bindingInformation "address:port:host"; empty when it has no host name
// or is not an https binding with the SNI flag.
std::string SniKey(Node& binding) {
  std::string* protocol = binding.Find("protocol");
  std::string* info = binding.Find("bindingInformation");
  std::string* flags = binding.Find("sslFlags");
  // Of the two lowest bits of sslFlags exactly the first must be set: 1 and 5 qualify, 0, 2 and 3
  // do not.
  if (!protocol || *protocol != "https" || !info || !flags ||
      (std::atoi(flags->c_str()) & 3) != 1) {
    return "";
  }
  size_t first = info->find(':');
  // For "*:443:a.com" the colons are at 1 and 5, which gives "a.com:443". "*:443:" ends at its
  // second colon, has no host and gives the empty key.
  size_t second = first == std::string::npos ? first : info->find(':', first + 1);
  if (second == std::string::npos || second + 1 >= info->size()) return "";
  return info->substr(second + 1) + ":" + info->substr(first + 1, second - first - 1);
}

// certificateHash or certificateStoreName of a binding: its HTTP.sys
// entry's, read only.
class SslPropertyObject final : public Object {
 public:
  SslPropertyObject(std::shared_ptr<Node> node, std::string name)
      : node_(std::move(node)), name_(std::move(name)) {}
  Variant Invoke(const std::string& name, InvokeKind kind, const std::vector<Arg>&) override {
    if (NamesEqual(name, "Name")) return Variant::Text(name_);
    if (!NamesEqual(name, "Value")) Unknown(name);
    if (kind == InvokeKind::kPropertyPut) {
      Fail(AutomationError::kInvalidArg, name_ + " is set by AddSslCertificate");
    }
    // Both the key and the file are read anew at each call, so a certificate added or removed a
    // moment ago shows, as does a change to the binding's own properties.
    const std::string key = SniKey(*node_);
    for (const auto& row : ReadRows("sslcert.txt")) {
      if (!key.empty() && row.size() == 3 && SameText(row[0], key)) {
        return Variant::Text(name_ == "certificateHash" ? row[1] : row[2]);
      }
    }
    // Without an entry the answer is empty text, unlike an unset ordinary property, which reads as
    // an empty Variant.
    return Variant::Text("");
  }

 private:
  std::shared_ptr<Node> node_;
  std::string name_;
};

// One call of a binding's method: its input, then Execute.
class MethodInstanceObject final : public Object {
 public:
  MethodInstanceObject(std::shared_ptr<Node> binding, std::string method)
      : binding_(std::move(binding)), method_(std::move(method)) {
    // The name makes ElementObject check the input against the schema's "input" entry. The node
    // belongs to no section, so Save never writes it.
    input_->name = "input";
  }
  Variant Invoke(const std::string& name, InvokeKind kind, const std::vector<Arg>& args) override;

 private:
  std::shared_ptr<Node> binding_;
  std::string method_;
  std::shared_ptr<Node> input_ = std::make_shared<Node>();
};

// Each CreateInstance gives a new instance with an input of its own, so values set for one call do
// not carry over to the next.
class MethodObject final : public Object {
 public:
  MethodObject(std::shared_ptr<Node> binding, std::string method)
      : binding_(std::move(binding)), method_(std::move(method)) {}
  Variant Invoke(const std::string& name, InvokeKind, const std::vector<Arg>&) override {
    if (NamesEqual(name, "Name")) return Variant::Text(method_);
    if (!NamesEqual(name, "CreateInstance")) Unknown(name);
    return Variant::Object(std::make_shared<MethodInstanceObject>(binding_, method_));
  }

 private:
  std::shared_ptr<Node> binding_;
  std::string method_;
};

// Every element has a Methods object, but only a binding's holds anything; for others Count is 0
// and Item fails.
class MethodsObject final : public Object {
 public:
  explicit MethodsObject(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  Variant Invoke(const std::string& name, InvokeKind, const std::vector<Arg>& args) override {
    const bool binding = node_->name == "binding";
    if (NamesEqual(name, "Count")) return Variant::Int(binding ? 2 : 0);
    if (!NamesEqual(name, "Item")) Unknown(name);
    Expect(args, 1, name);
    // The method's name is compared exactly, unlike the member names, which go through NamesEqual.
    const std::string& method = args[0].value.AsText();
    if (!binding || (method != "AddSslCertificate" && method != "RemoveSslCertificate")) {
      Fail(AutomationError::kInvalidArg, node_->name + " has no method " + method);
    }
    return Variant::Object(std::make_shared<MethodObject>(node_, method));
  }

 private:
  std::shared_ptr<Node> node_;
};

class CollectionObject;

// A view of one node; several may exist for the same node. AddElement uses node() to get at the
// node behind the argument it is given.
class ElementObject final : public Object {
 public:
  ElementObject(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  const std::shared_ptr<Node>& node() const { return node_; }
  Variant Invoke(const std::string& name, InvokeKind kind, const std::vector<Arg>& args) override;

 private:
  std::shared_ptr<Node> node_;
};

// A view of the items of a node, so it needs no state of its own. Indexes run from 0 to Count - 1.
class CollectionObject final : public Object {
 public:
  explicit CollectionObject(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  Variant Invoke(const std::string& name, InvokeKind, const std::vector<Arg>& args) override {
    auto& items = node_->items;
    if (NamesEqual(name, "Count")) return Variant::Int(static_cast<int32_t>(items.size()));
    if (NamesEqual(name, "Item")) {
      Expect(args, 1, name);
      size_t i = std::stoul(args[0].value.AsText());
      if (i >= items.size()) Fail(AutomationError::kInvalidArg, "no item " + std::to_string(i));
      return Variant::Object(std::make_shared<ElementObject>(items[i]));
    }
    if (NamesEqual(name, "CreateNewElement")) {
      Expect(args, 1, name);
      const std::string& item = args[0].value.AsText();
      // The schema names the one kind of element a collection takes: "site" for the sites section,
      // "binding" for bindings.
      if (item != SchemaOf(node_->name).items) {
        Fail(AutomationError::kInvalidArg, node_->name + " holds no " + item);
      }
      // The new node is not yet part of the tree. The client sets its properties and then passes
      // it to AddElement; an element never added is not saved.
      auto node = std::make_shared<Node>();
      node->name = item;
      return Variant::Object(std::make_shared<ElementObject>(node));
    }
    if (NamesEqual(name, "AddElement")) {
      if (args.empty() || args.size() > 2) Fail(AutomationError::kBadParamCount, name);
      // The cast succeeds only for an element of this server, which Bridge has unwrapped from its
      // COM object; other objects are a type mismatch.
      auto* element = dynamic_cast<ElementObject*>(args[0].value.AsObject().get());
      if (element == nullptr) Fail(AutomationError::kTypeMismatch, "not an element");
      const auto& added = element->node();
      // Duplicates are looked for only at this moment, by the properties set so far. A pool
      // without a name yet passes, so the client must set the name before adding.
      if (node_->name == "system.applicationHost/applicationPools") {
        for (const auto& other : items) {
          std::string* a = added->Find("name");
          std::string* b = other->Find("name");
          if (a && b && *a == *b) Fail(0x800700B7, "an application pool " + *a + " exists");
        }
      }
      if (added->name == "site") {
        for (const auto& other : items) {
          // The name and the id must each be unique: a new site with name b.com and id 1 is
          // refused when a.com already has id 1.
          for (const char* key : {"name", "id"}) {
            std::string* a = added->Find(key);
            std::string* b = other->Find(key);
            if (a && b && *a == *b) {
              Fail(0x800700B7, std::string("a site with ") + key + " " + *a + " exists");
            }
          }
        }
      }
      // The node itself joins the tree, not a copy, so the client's element object can still
      // change it after it has been added.
      items.push_back(added);
      return Variant();
    }
    if (NamesEqual(name, "DeleteElement")) {
      Expect(args, 1, name);
      size_t i = std::stoul(args[0].value.AsText());
      if (i >= items.size()) Fail(AutomationError::kInvalidArg, "no item " + std::to_string(i));
      // Later items move down by one. To delete items 1 and 2 in ascending order, a client would
      // have to pass 1 twice; going from the last to the first avoids this.
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      return Variant();
    }
    if (NamesEqual(name, "Clear")) {
      items.clear();
      node_->cleared = true;
      return Variant();
    }
    Unknown(name);
  }

 private:
  std::shared_ptr<Node> node_;
};

// Defined here because it creates CollectionObjects, whose class must be complete.
Variant ElementObject::Invoke(const std::string& name, InvokeKind, const std::vector<Arg>& args) {
  const Schema& schema = SchemaOf(node_->name);
  if (NamesEqual(name, "Name")) return Variant::Text(node_->name);
  if (NamesEqual(name, "Methods")) return Variant::Object(std::make_shared<MethodsObject>(node_));
  if (NamesEqual(name, "GetPropertyByName")) {
    Expect(args, 1, name);
    const std::string& property = args[0].value.AsText();
    // These two are not in the binding's schema entry, so they must be caught before the check
    // below, which would reject them.
    if (node_->name == "binding" &&
        (property == "certificateHash" || property == "certificateStoreName")) {
      return Variant::Object(std::make_shared<SslPropertyObject>(node_, property));
    }
    // This is the only check of a property's name; the object returned reads and writes without
    // another.
    if (!Has(schema.properties, property)) {
      Fail(AutomationError::kInvalidArg, node_->name + " has no property " + property);
    }
    return Variant::Object(std::make_shared<PropertyObject>(node_, property));
  }
  if (NamesEqual(name, "GetElementByName")) {
    Expect(args, 1, name);
    const std::string& child = args[0].value.AsText();
    if (!Has(schema.children, child)) {
      Fail(AutomationError::kInvalidArg, node_->name + " has no element " + child);
    }
    return Variant::Object(std::make_shared<ElementObject>(node_->ChildNamed(child)));
  }
  if (NamesEqual(name, "Collection")) {
    if (schema.items.empty()) Fail(AutomationError::kInvalidArg, node_->name + " has no collection");
    return Variant::Object(std::make_shared<CollectionObject>(node_));
  }
  Unknown(name);
}

// Input gives the element to fill, and Execute then acts on sslcert.txt at once, without
// CommitChanges. The key comes from the binding's properties as they are at Execute, so they must
// be set before it.
Variant MethodInstanceObject::Invoke(const std::string& name, InvokeKind,
                                     const std::vector<Arg>&) {
  if (NamesEqual(name, "Input")) return Variant::Object(std::make_shared<ElementObject>(input_));
  if (!NamesEqual(name, "Execute")) Unknown(name);
  const std::string key = SniKey(*binding_);
  if (key.empty()) Fail(AutomationError::kInvalidArg, "not an https binding of a host name with SNI");
  Rows entries = ReadRows("sslcert.txt");
  // The search leaves entry at the end when the key is not bound. Removing needs it found, adding
  // needs it not found.
  auto entry = entries.begin();
  while (entry != entries.end() && !(entry->size() == 3 && SameText((*entry)[0], key))) ++entry;
  if (method_ == "RemoveSslCertificate") {
    if (entry == entries.end()) Fail(0x80070002, "no SSL certificate for " + key);
    entries.erase(entry);
    WriteRows("sslcert.txt", entries);
    return Variant();
  }
  std::string* hash = input_->Find("certificateHash");
  std::string* store = input_->Find("certificateStoreName");
  if (!hash || !store) Fail(AutomationError::kInvalidArg, "AddSslCertificate: input missing");
  // The certificate must be listed under the very store named in the input; the same hash in
  // another store does not count.
  bool known = false;
  for (const auto& row : ReadRows("certificates.txt")) {
    if (row.size() == 2 && SameText(row[0], *store) && SameText(row[1], *hash)) known = true;
  }
  if (!known) Fail(0x80092004, "Cannot find object or property: " + *hash + " in " + *store);
  // An entry is never overwritten: to change a host's certificate, the client must execute
  // RemoveSslCertificate first and AddSslCertificate after it.
  if (entry != entries.end()) Fail(0x800700B7, "an SSL certificate is bound to " + key);
  entries.push_back({key, *hash, *store});
  WriteRows("sslcert.txt", entries);
  return Variant();
}

class AdminManager final : public Object {
 public:
  explicit AdminManager(std::shared_ptr<Config> config) : config_(std::move(config)) {}
  Variant Invoke(const std::string& name, InvokeKind kind, const std::vector<Arg>& args) override {
    if (NamesEqual(name, "CommitPath")) {
      if (kind != InvokeKind::kPropertyPut) return Variant::Text(config_->commit_path);
      Expect(args, 1, name);
      config_->commit_path = args[0].value.AsText();
      return Variant();
    }
    if (NamesEqual(name, "GetAdminSection")) {
      Expect(args, 2, name);
      return Variant::Object(std::make_shared<ElementObject>(
          config_->Section(args[0].value.AsText(), args[1].value.AsText())));
    }
    if (NamesEqual(name, "CommitChanges")) {
      // The commit path starts empty, so a client that has not set CommitPath is refused and the
      // file stays as it was.
      if (config_->commit_path != kAppHost) {
        Fail(AutomationError::kAccessDenied, "cannot commit to " + config_->commit_path);
      }
      // Writes every section, including those at paths below the commit path.
      config_->Save();
      return Variant();
    }
    Unknown(name);
  }

 private:
  std::shared_ptr<Config> config_;
};

// Each manager loads a tree of its own. Two of them do not see each other's uncommitted changes,
// and as Save rewrites the whole file, the later commit replaces the earlier one's.
DispatchPtr CreateAdminManager(const std::string& dir) {
  auto config = std::make_shared<Config>();
  config->file = dir + "\\apphost.config.txt";
  config->Load();
  return std::make_shared<AdminManager>(config);
}

}  // namespace

// {8C3F4A27-61D5-4E0B-A9F2-3D7B6E1C0A42}
const TestServerInfo kTestServer = {
    {0x8c3f4a27, 0x61d5, 0x4e0b, {0xa9, 0xf2, 0x3d, 0x7b, 0x6e, 0x1c, 0x0a, 0x42}},
    L"Microsoft.ApplicationHost.WritableAdminManager",
    L"Dornis test stand-in for IIS's configuration API",
    "AdminManager",
    CreateAdminManager,
};

}  // namespace dornis::test
