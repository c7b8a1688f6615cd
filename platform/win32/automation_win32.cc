// Automation through COM: objects made with CoCreateInstance from a ProgID
// and driven through IDispatch (GetIDsOfNames, then Invoke). Texts travel
// as BSTRs converted through the ANSI code page; failures keep their
// HRESULT and the server's own description.

#include <ole2.h>
#include <oleauto.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/win32/win32_util.h"

namespace dornis {

namespace {

using win32::FromWide;
using win32::ToWide;

std::string HexCode(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

[[noreturn]] void Fail(HRESULT hr, const std::string& what, std::string text = "") {
  if (text.empty()) text = win32::SystemMessage(static_cast<DWORD>(hr));
  throw AutomationError(static_cast<uint32_t>(hr), what + ": " + text + " (" + HexCode(hr) + ")");
}

// The apartment of the thread that first makes an object; closed when the
// thread ends. A thread whose apartment was opened elsewhere keeps it.
class Apartment {
 public:
  Apartment() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    opened_ = SUCCEEDED(hr);  // S_FALSE too: each success is matched
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) Fail(hr, "CoInitializeEx");
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (opened_) ::CoUninitialize();
  }

 private:
  bool opened_ = false;
};

void EnsureApartment() { thread_local Apartment apartment; }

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

class ComObject;

BSTR ToBstr(const std::string& text) {
  std::wstring wide;
  if (!ToWide(text, &wide)) {
    throw AutomationError(AutomationError::kTypeMismatch,
                          "Text is not in the system code page: " + text);
  }
  BSTR b = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (b == nullptr) Fail(E_OUTOFMEMORY, "SysAllocStringLen");
  return b;
}

void ToVariant(const Variant& value, VARIANT* out);

// A one-dimensional SAFEARRAY of VARIANT with lower bound 0.
SAFEARRAY* ToSafeArray(const std::vector<Variant>& elements) {
  SAFEARRAY* array = ::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements.size()));
  if (array == nullptr) Fail(E_OUTOFMEMORY, "SafeArrayCreateVector");
  try {
    for (LONG i = 0; i < static_cast<LONG>(elements.size()); ++i) {
      ScopedVariant element;
      ToVariant(elements[i], element.get());
      HRESULT hr = ::SafeArrayPutElement(array, &i, element.get());
      if (FAILED(hr)) Fail(hr, "SafeArrayPutElement");
    }
  } catch (...) {
    ::SafeArrayDestroy(array);
    throw;
  }
  return array;
}

Variant FromVariant(const VARIANT& v);

Variant FromSafeArray(SAFEARRAY* array, VARTYPE element_type) {
  if (::SafeArrayGetDim(array) != 1) {
    throw AutomationError(AutomationError::kTypeMismatch, "Type mismatch: array of more than one dimension");
  }
  LONG lower = 0, upper = -1;
  ::SafeArrayGetLBound(array, 1, &lower);
  ::SafeArrayGetUBound(array, 1, &upper);
  std::vector<Variant> elements;
  for (LONG i = lower; i <= upper; ++i) {
    ScopedVariant element;
    HRESULT hr;
    if (element_type == VT_VARIANT) {
      hr = ::SafeArrayGetElement(array, &i, element.get());
    } else if (element_type == VT_BSTR) {
      BSTR b = nullptr;
      hr = ::SafeArrayGetElement(array, &i, &b);
      element.get()->vt = VT_BSTR;
      element.get()->bstrVal = b;
    } else {
      throw AutomationError(AutomationError::kTypeMismatch,
                            "Type mismatch: array of type " + std::to_string(element_type));
    }
    if (FAILED(hr)) Fail(hr, "SafeArrayGetElement");
    elements.push_back(FromVariant(*element.get()));
  }
  return Variant::Array(std::move(elements));
}

class ComObject final : public IDispatchObject {
 public:
  // Takes over one reference of `dispatch`.
  explicit ComObject(IDispatch* dispatch) : dispatch_(dispatch) {}
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  ~ComObject() override { dispatch_->Release(); }

  IDispatch* get() const { return dispatch_; }

  Variant Invoke(const std::string& name, InvokeKind kind,
                 const std::vector<Arg>& args) override {
    std::wstring wname;
    if (!ToWide(name, &wname)) {
      throw AutomationError(AutomationError::kUnknownName, "Unknown name: " + name);
    }
    LPOLESTR names[] = {wname.data()};
    DISPID id;
    HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) Fail(hr, name);

    // The arguments go last first. A by-reference argument points at a
    // value held in `values`.
    const size_t n = args.size();
    std::vector<ScopedVariant> values(n);
    std::vector<VARIANTARG> vargs(n);
    for (size_t i = 0; i < n; ++i) {
      VARIANT* value = values[n - 1 - i].get();
      ToVariant(args[i].value, value);
      VARIANTARG& arg = vargs[n - 1 - i];
      ::VariantInit(&arg);
      if (!args[i].by_ref) {
        arg = *value;  // a shallow copy: `values` still owns it
        continue;
      }
      arg.vt = static_cast<VARTYPE>(VT_BYREF | value->vt);
      switch (value->vt) {
        case VT_BSTR: arg.pbstrVal = &value->bstrVal; break;
        case VT_BOOL: arg.pboolVal = &value->boolVal; break;
        case VT_DISPATCH: arg.ppdispVal = &value->pdispVal; break;
        case VT_ARRAY | VT_VARIANT: arg.pparray = &value->parray; break;
        default: arg.vt = VT_BYREF | VT_VARIANT; arg.pvarVal = value;
      }
    }
    DISPPARAMS params{vargs.data(), nullptr, static_cast<UINT>(n), 0};
    DISPID put = DISPID_PROPERTYPUT;
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    if (kind == InvokeKind::kPropertyGet) flags = DISPATCH_PROPERTYGET;
    if (kind == InvokeKind::kPropertyPut) {
      flags = DISPATCH_PROPERTYPUT;
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    ScopedVariant result;
    EXCEPINFO error{};
    UINT arg_error = 0;
    hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                           kind == InvokeKind::kPropertyPut ? nullptr : result.get(), &error,
                           &arg_error);
    if (hr == DISP_E_EXCEPTION) {
      if (error.pfnDeferredFillIn) error.pfnDeferredFillIn(&error);
      std::string text = error.bstrDescription ? FromWide(error.bstrDescription) : "";
      HRESULT code = error.scode ? error.scode : hr;
      ::SysFreeString(error.bstrSource);
      ::SysFreeString(error.bstrDescription);
      ::SysFreeString(error.bstrHelpFile);
      Fail(code, name, text);
    }
    if (FAILED(hr)) Fail(hr, name);
    return FromVariant(*result.get());
  }

 private:
  IDispatch* dispatch_;
};

void ToVariant(const Variant& value, VARIANT* out) {
  ::VariantInit(out);
  switch (value.type()) {
    case Variant::Type::kEmpty:
      return;
    case Variant::Type::kText:
      out->bstrVal = ToBstr(value.AsText());
      out->vt = VT_BSTR;
      return;
    case Variant::Type::kBool:
      out->vt = VT_BOOL;
      out->boolVal = value.AsBool() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case Variant::Type::kArray:
      out->parray = ToSafeArray(value.AsArray());
      out->vt = VT_ARRAY | VT_VARIANT;
      return;
    case Variant::Type::kObject: {
      auto* object = dynamic_cast<ComObject*>(value.AsObject().get());
      if (object == nullptr) {
        throw AutomationError(AutomationError::kTypeMismatch,
                              "Type mismatch: not a COM object");
      }
      object->get()->AddRef();
      out->vt = VT_DISPATCH;
      out->pdispVal = object->get();
      return;
    }
  }
}

Variant FromVariant(const VARIANT& in) {
  ScopedVariant direct;
  HRESULT hr = ::VariantCopyInd(direct.get(), const_cast<VARIANT*>(&in));
  if (FAILED(hr)) Fail(hr, "VariantCopyInd");
  VARIANT& v = *direct.get();
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return Variant();
    case VT_BSTR:
      return Variant::Text(v.bstrVal ? FromWide({v.bstrVal, ::SysStringLen(v.bstrVal)}) : "");
    case VT_BOOL:
      return Variant::Bool(v.boolVal != VARIANT_FALSE);
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      if (v.punkVal == nullptr) return Variant();
      IDispatch* dispatch = nullptr;
      hr = v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
      if (FAILED(hr)) Fail(hr, "QueryInterface(IDispatch)");
      return Variant::Object(std::make_shared<ComObject>(dispatch));
    }
    default:
      break;
  }
  if (v.vt & VT_ARRAY) return FromSafeArray(v.parray, v.vt & VT_TYPEMASK);
  // Numbers and dates as the system writes them.
  ScopedVariant text;
  hr = ::VariantChangeType(text.get(), &v, 0, VT_BSTR);
  if (FAILED(hr)) Fail(hr, "VariantChangeType");
  return FromVariant(*text.get());
}

class ComAutomation final : public Automation {
 public:
  DispatchPtr CreateObject(const std::string& progid) override {
    EnsureApartment();
    std::wstring wide;
    CLSID clsid;
    HRESULT hr = ToWide(progid, &wide) ? ::CLSIDFromProgID(wide.c_str(), &clsid)
                                       : CO_E_CLASSSTRING;
    if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG) {
      throw AutomationError(AutomationError::kClassNotRegistered,
                            "Class not registered: " + progid + " (" + HexCode(hr) + ")");
    }
    if (FAILED(hr)) Fail(hr, progid);
    IDispatch* dispatch = nullptr;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (hr == REGDB_E_CLASSNOTREG) {
      throw AutomationError(AutomationError::kClassNotRegistered,
                            "Class not registered: " + progid + " (" + HexCode(hr) + ")");
    }
    if (FAILED(hr)) Fail(hr, progid);
    return std::make_shared<ComObject>(dispatch);
  }
};

}  // namespace

ClassRegistry* InProcessClasses() {
  static ClassRegistry* registry = new ClassRegistry;
  return registry;
}

Automation* Automation::Default() {
  static ComAutomation* automation = new ComAutomation;
  return automation;
}

}  // namespace dornis
