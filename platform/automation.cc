/*
 * Implements the automation value, the registry of in-process classes and the case folding that
 * lookups share. A Variant starts empty and takes its type from the factory or setter that fills
 * it; the typed readers check that type and throw instead of converting. The registry folds the
 * ProgID the same way when it registers, removes and creates, so any spelling reaches the same
 * entry.
 */
#include "platform/automation.h"

#include <utility>

namespace dornis {

namespace {

// Folds only A to Z, whatever the locale; bytes from 0x80 up pass unchanged.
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
  v.value_.emplace<std::string>(std::move(text));
  return v;
}

Variant Variant::Bool(bool value) {
  Variant v;
  v.value_.emplace<bool>(value);
  return v;
}

Variant Variant::Array(std::vector<Variant> elements) {
  Variant v;
  v.value_.emplace<std::vector<Variant>>(std::move(elements));
  return v;
}

Variant Variant::Object(DispatchPtr object) {
  Variant v;
  // A null pointer leaves the value empty, which is what lets AsObject promise a pointer that is
  // never null.
  if (object != nullptr) v.value_.emplace<DispatchPtr>(std::move(object));
  return v;
}

void Variant::SetOtherText(std::string_view text) {
  if (std::string* held = std::get_if<std::string>(&value_)) {
    held->assign(text);
  } else {
    // The old value is destroyed before the new text is built, so `text` must not lie inside it,
    // for example in an element of a held array.
    value_.emplace<std::string>(text);
  }
}

// Taking the pointer by value keeps the object alive even when this value held the last other
// reference to it.
void Variant::SetObject(DispatchPtr object) {
  if (object == nullptr) {
    value_.emplace<std::monostate>();
  } else if (DispatchPtr* held = std::get_if<DispatchPtr>(&value_)) {
    *held = std::move(object);
  } else {
    value_.emplace<DispatchPtr>(std::move(object));
  }
}

Variant Variant::Int(int32_t value) {
  Variant v;
  v.value_.emplace<int32_t>(value);
  return v;
}

int32_t Variant::AsInt() const {
  if (!is_int()) ThrowTypeMismatch("a number");
  return *std::get_if<int32_t>(&value_);
}

bool Variant::AsBool() const {
  if (!is_bool()) ThrowTypeMismatch("a boolean");
  return *std::get_if<bool>(&value_);
}

const std::vector<Variant>& Variant::AsArray() const {
  if (!is_array()) ThrowTypeMismatch("an array");
  return *std::get_if<std::vector<Variant>>(&value_);
}

void Variant::Mismatch(const char* wanted) { ThrowTypeMismatch(wanted); }

// The types are compared before the contents, so Text("1") and Int(1) differ, and two empty values
// are equal. Arrays compare element by element through this same operator.
bool operator==(const Variant& a, const Variant& b) {
  // Objects compare by identity: the pointers' ==.
  return a.value_ == b.value_;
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
  // Whatever the factory throws passes through to the caller; only a null result is turned into an
  // error here.
  DispatchPtr object = it->second();
  if (object == nullptr) {
    throw AutomationError(AutomationError::kFail,
                          "Class could not make an object: " + progid);
  }
  return object;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  // Folding never changes a length, so different sizes settle the answer at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace dornis
