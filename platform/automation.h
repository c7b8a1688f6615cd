// Late-bound automation: objects created from a ProgID and driven by member
// names given as text, the way COM's IDispatch works. The Windows build puts
// COM behind these types; on Linux the objects are in-process classes that
// the program registers by ProgID (ClassRegistry).
//
// Names (ProgIDs, methods, properties) are looked up without regard to
// case. Every failure is raised as AutomationError; nothing fails silently.
#ifndef DORNIS_PLATFORM_AUTOMATION_H_
#define DORNIS_PLATFORM_AUTOMATION_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace dornis {

// A failed automation call. `code` is the HRESULT COM would report, so that
// both builds give the same codes; the text names what failed.
class AutomationError : public Error {
 public:
  static constexpr uint32_t kFail = 0x80004005;              // E_FAIL
  static constexpr uint32_t kAccessDenied = 0x80070005;      // E_ACCESSDENIED
  static constexpr uint32_t kPathNotFound = 0x80070003;      // no such object
  static constexpr uint32_t kAlreadyExists = 0x800700B7;     // object exists
  static constexpr uint32_t kInvalidArg = 0x80070057;        // E_INVALIDARG
  static constexpr uint32_t kMemberNotFound = 0x80020003;    // wrong kind
  static constexpr uint32_t kTypeMismatch = 0x80020005;
  static constexpr uint32_t kUnknownName = 0x80020006;
  static constexpr uint32_t kBadParamCount = 0x8002000E;
  static constexpr uint32_t kClassNotRegistered = 0x80040154;

  AutomationError(uint32_t code, const std::string& message)
      : Error(message), code_(code) {}

  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

class IDispatchObject;
using DispatchPtr = std::shared_ptr<IDispatchObject>;

// An automation value: empty, text (VT_BSTR, 8-bit text in the system code
// page), boolean (VT_BOOL), a one-dimensional array of values with lower
// bound 0 (VT_ARRAY | VT_VARIANT), an object (VT_DISPATCH) or a number
// (VT_I4; numbers a server returns come back as text).
class Variant {
 public:
  enum class Type { kEmpty, kText, kBool, kArray, kObject, kInt };

  Variant() = default;
  static Variant Text(std::string text);
  static Variant Bool(bool value);
  static Variant Array(std::vector<Variant> elements);
  static Variant Object(DispatchPtr object);
  static Variant Int(int32_t value);

  // Make this value the text `text` or the object `object` (empty when
  // null), as `*this = Text(...)` and `*this = Object(...)` do. A value
  // that holds a text already keeps its buffer: for results filled again
  // and again.
  void SetText(std::string_view text) {
    // (the texts a search fills in again and again are mostly of one
    // length: copied over, which copes with `text` lying in them)
    std::string* held = std::get_if<std::string>(&value_);
    if (held != nullptr && held->size() == text.size()) {
      CopyOver(held->data(), text.data(), text.size());
    } else {
      SetOtherText(text);
    }
  }
  void SetObject(DispatchPtr object);
  // The text held, to be changed in place. Throws AutomationError
  // (kTypeMismatch) when the value holds another type.
  std::string& MutableText() {
    if (std::string* text = std::get_if<std::string>(&value_)) return *text;
    Mismatch("a text");
  }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool is_empty() const { return type() == Type::kEmpty; }
  bool is_text() const { return type() == Type::kText; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }
  bool is_int() const { return type() == Type::kInt; }

  // The value of the type asked for. Throw AutomationError (kTypeMismatch)
  // when the value holds another type; nothing is converted.
  const std::string& AsText() const {
    if (const std::string* text = std::get_if<std::string>(&value_)) return *text;
    Mismatch("a text");
  }
  bool AsBool() const;
  const std::vector<Variant>& AsArray() const;
  // Never null.
  const DispatchPtr& AsObject() const {
    if (const DispatchPtr* object = std::get_if<DispatchPtr>(&value_)) return *object;
    Mismatch("an object");
  }
  int32_t AsInt() const;

  // Same type and value; objects compare by identity.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  [[noreturn]] static void Mismatch(const char* wanted);
  // memmove(to, from, size), with the sizes of short texts copied in place.
  // The words are written from the back, so that the first ones, which a
  // comparison reads next, come whole from one write.
  static void CopyOver(char* to, const char* from, size_t size) {
    uint64_t a, b, c, d;  // every word is read before any is written
    if (size > 0 && size < 4) {
      const char first = from[0], middle = from[size / 2], last = from[size - 1];
      to[size - 1] = last;
      to[size / 2] = middle;
      to[0] = first;
    } else if (size >= 4 && size < 8) {
      uint32_t e, f;
      std::memcpy(&e, from, 4);
      std::memcpy(&f, from + size - 4, 4);
      std::memcpy(to + size - 4, &f, 4);
      std::memcpy(to, &e, 4);
    } else if (size >= 8 && size <= 16) {
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + size - 8, 8);
      std::memcpy(to + size - 8, &b, 8);
      std::memcpy(to, &a, 8);
    } else if (size > 16 && size <= 32) {
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + 8, 8);
      std::memcpy(&c, from + size - 16, 8);
      std::memcpy(&d, from + size - 8, 8);
      std::memcpy(to + size - 8, &d, 8);
      std::memcpy(to + size - 16, &c, 8);
      std::memcpy(to + 8, &b, 8);
      std::memcpy(to, &a, 8);
    } else if (size > 32) {
      std::memmove(to, from, size);
    }
  }
  void SetOtherText(std::string_view text);

  // One alternative for each Type, in its order.
  std::variant<std::monostate, std::string, bool, std::vector<Variant>, DispatchPtr,
               int32_t>
      value_;
};

// One argument of a call. `by_ref` passes the value by reference
// (VT_BYREF), as some servers require; a callee's change to it is not
// reflected back.
struct Arg {
  Arg(Variant v, bool ref = false) : value(std::move(v)), by_ref(ref) {}
  Variant value;
  bool by_ref;
};

inline Arg ByRef(Variant value) { return Arg(std::move(value), true); }

enum class InvokeKind { kMethod, kPropertyGet, kPropertyPut };

// An automation object (IDispatch). Shared: the last reference frees it.
class IDispatchObject {
 public:
  virtual ~IDispatchObject() = default;

  // Invokes the member `name`, looked up without regard to case, with
  // `args` in the order written. kPropertyPut takes the new value as its one
  // argument. Returns the result: empty for a put and for a method that
  // returns nothing. Throws AutomationError: kUnknownName for a name the
  // object does not have, kMemberNotFound for a name used as the wrong kind,
  // kBadParamCount or kTypeMismatch for unfit arguments, or the object's own
  // error (access refused, commit refused, ...).
  virtual Variant Invoke(const std::string& name, InvokeKind kind,
                         const std::vector<Arg>& args) = 0;

  // Invoke for a call whose failure is an ordinary answer (a key that
  // exists): the failure's code is returned, as COM returns an HRESULT,
  // instead of raised. 0 on success, with the result in *result; otherwise
  // the code Invoke would raise, its text in *message when given. Objects
  // override it where a failure is frequent and must be cheap; the default
  // calls Invoke.
  virtual uint32_t TryInvoke(const std::string& name, InvokeKind kind,
                             const std::vector<Arg>& args, Variant* result,
                             std::string* message = nullptr) {
    try {
      *result = Invoke(name, kind, args);
      return 0;
    } catch (const AutomationError& e) {
      if (message != nullptr) *message = e.what();
      return e.code();
    }
  }

  // Shorthands for Invoke.
  Variant CallMethod(const std::string& name, std::vector<Arg> args = {}) {
    return Invoke(name, InvokeKind::kMethod, args);
  }
  Variant GetProperty(const std::string& name) {
    return Invoke(name, InvokeKind::kPropertyGet, {});
  }
  void SetProperty(const std::string& name, Arg value) {
    Invoke(name, InvokeKind::kPropertyPut, {std::move(value)});
  }
};

// Creates automation objects by ProgID.
class Automation {
 public:
  Automation() = default;
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;
  virtual ~Automation() = default;

  // The process's automation. On Linux it creates the classes of
  // InProcessClasses(). Never deleted.
  static Automation* Default();

  // A new object of the class registered under `progid` (any case).
  // Throws AutomationError: kClassNotRegistered when there is no such
  // class, or the class's own error when the object cannot be made.
  virtual DispatchPtr CreateObject(const std::string& progid) = 0;
};

// Classes made in-process, by ProgID. Used from one thread.
class ClassRegistry : public Automation {
 public:
  using Factory = std::function<DispatchPtr()>;

  // Registers `factory` under `progid`, replacing a class registered under
  // the same ProgID (in any case).
  void Register(const std::string& progid, Factory factory);
  // Removes the class; objects already made live on. Does nothing when no
  // class has that ProgID.
  void Unregister(const std::string& progid);

  DispatchPtr CreateObject(const std::string& progid) override;

 private:
  std::map<std::string, Factory> classes_;  // by lower-case ProgID
};

// The process's registry of in-process classes; never deleted.
ClassRegistry* InProcessClasses();

// `a` and `b` equal without regard to ASCII case: how member names and
// ProgIDs are matched.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace dornis

#endif  // DORNIS_PLATFORM_AUTOMATION_H_
