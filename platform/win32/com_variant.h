// Values between COM's VARIANT and the automation layer's Variant, shared by
// the COM client (automation_win32.cc) and by COM servers built on the
// same types (the tests' stand-ins for the IIS objects). Text goes through
// the ANSI code page.
#ifndef DORNIS_PLATFORM_WIN32_COM_VARIANT_H_
#define DORNIS_PLATFORM_WIN32_COM_VARIANT_H_

#include "platform/win32/win32_util.h"

#include <ole2.h>
#include <oleauto.h>

#include <functional>
#include <string>

#include "platform/automation.h"

namespace dornis::win32 {

// Owns one VARIANT.
class ScopedVariant {
 public:
  ScopedVariant() { ::VariantInit(&v_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ~ScopedVariant() { ::VariantClear(&v_); }
  VARIANT* get() { return &v_; }

 private:
  VARIANT v_;
};

// How objects cross: `to_com` gives the IDispatch of an object with one
// reference for the caller; `from_com` makes an object of a borrowed
// IDispatch (it adds its own reference).
struct ObjectBridge {
  std::function<IDispatch*(const DispatchPtr&)> to_com;
  std::function<DispatchPtr(IDispatch*)> from_com;
};

// `value` as a new VARIANT in *out (which the caller clears): text as
// VT_BSTR, booleans as VT_BOOL, arrays as a SAFEARRAY of VARIANT with lower
// bound 0, objects as VT_DISPATCH. Throws AutomationError.
void ToVariant(const Variant& value, VARIANT* out, const ObjectBridge& objects);

// The value of `in`, by-reference values followed; numbers and dates come
// as text, arrays of VARIANT or BSTR of one dimension as arrays. Throws
// AutomationError (kTypeMismatch) for what has no Variant form.
Variant FromVariant(const VARIANT& in, const ObjectBridge& objects);

// `text` as a new BSTR. Throws AutomationError when it is not text of the
// code page.
BSTR ToBstr(const std::string& text);

// "0x80070005".
std::string HexCode(HRESULT hr);

// Throws AutomationError(hr) with "what: text (0x...)"; the system's
// message for hr when `text` is empty.
[[noreturn]] void ThrowHresult(HRESULT hr, const std::string& what, std::string text = "");

}  // namespace dornis::win32

#endif  // DORNIS_PLATFORM_WIN32_COM_VARIANT_H_
