#include "platform/automation.h"

#include <utility>

namespace dornis {

namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

[[noreturn]] void ThrowTypeMismatch(const char* wanted) {
  throw AutomationError(AutomationError::kTypeMismatch,
                        std::string("Type mismatch: not ") + wanted);
}

}  // namespace

Variant Variant::Text(std::string text) {
  Variant v;
  v.type_ = Type::kText;
  v.text_ = std::move(text);
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.type_ = Type::kBool;
  v.bool_ = value;
  return v;
}

Variant Variant::Array(std::vector<Variant> elements) {
  Variant v;
  v.type_ = Type::kArray;
  v.array_ = std::move(elements);
  return v;
}

Variant Variant::Object(DispatchPtr object) {
  Variant v;
  if (object == nullptr) return v;
  v.type_ = Type::kObject;
  v.object_ = std::move(object);
  return v;
}

Variant Variant::Int(int32_t value) {
  Variant v;
  v.type_ = Type::kInt;
  v.int_ = value;
  return v;
}

int32_t Variant::AsInt() const {
  if (!is_int()) ThrowTypeMismatch("a number");
  return int_;
}

const std::string& Variant::AsText() const {
  if (!is_text()) ThrowTypeMismatch("a text");
  return text_;
}

bool Variant::AsBool() const {
  if (!is_bool()) ThrowTypeMismatch("a boolean");
  return bool_;
}

const std::vector<Variant>& Variant::AsArray() const {
  if (!is_array()) ThrowTypeMismatch("an array");
  return array_;
}

const DispatchPtr& Variant::AsObject() const {
  if (!is_object()) ThrowTypeMismatch("an object");
  return object_;
}

bool operator==(const Variant& a, const Variant& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Variant::Type::kEmpty:
      return true;
    case Variant::Type::kText:
      return a.text_ == b.text_;
    case Variant::Type::kBool:
      return a.bool_ == b.bool_;
    case Variant::Type::kArray:
      return a.array_ == b.array_;
    case Variant::Type::kObject:
      return a.object_ == b.object_;
    case Variant::Type::kInt:
      return a.int_ == b.int_;
  }
  return false;
}

void ClassRegistry::Register(const std::string& progid, Factory factory) {
  classes_[Lower(progid)] = std::move(factory);
}

void ClassRegistry::Unregister(const std::string& progid) {
  classes_.erase(Lower(progid));
}

DispatchPtr ClassRegistry::CreateObject(const std::string& progid) {
  auto it = classes_.find(Lower(progid));
  if (it == classes_.end()) {
    throw AutomationError(AutomationError::kClassNotRegistered,
                          "Class not registered: " + progid);
  }
  DispatchPtr object = it->second();
  if (object == nullptr) {
    throw AutomationError(AutomationError::kFail,
                          "Class could not make an object: " + progid);
  }
  return object;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace dornis
