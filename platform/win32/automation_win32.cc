// Automation through COM: objects made with CoCreateInstance from a ProgID
// and driven through IDispatch (GetIDsOfNames, then Invoke). Texts travel
// as BSTRs converted through the ANSI code page; failures keep their
// HRESULT and the server's own description.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/win32/com_variant.h"

namespace dornis {

namespace {

using win32::FromWide;
using win32::HexCode;
using win32::ScopedVariant;
using win32::ThrowHresult;
using win32::ToWide;

// The apartment of the thread that first makes an object; closed when the
// thread ends. A thread whose apartment was opened elsewhere keeps it.
class Apartment {
 public:
  Apartment() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    opened_ = SUCCEEDED(hr);  // S_FALSE too: each success is matched
    // RPC_E_CHANGED_MODE means the thread already has an apartment of the other kind. Objects can
    // still be made there, and `opened_` stays false so that the destructor does not close what
    // this class did not open.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) ThrowHresult(hr, "CoInitializeEx");
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (opened_) ::CoUninitialize();
  }

 private:
  bool opened_ = false;
};

// The first call on each thread constructs the apartment and later calls find it there. If the
// constructor throws, the next call on that thread tries again.
void EnsureApartment() { thread_local Apartment apartment; }

// Declared ahead because Invoke needs the bridge, while the bridge's functions need ComObject
// complete.
const win32::ObjectBridge& Objects();

// Holds one COM reference from construction to destruction. Copying is off because a copy would
// release that reference a second time.
class ComObject final : public IDispatchObject {
 public:
  // Adds its own reference to `dispatch`.
  explicit ComObject(IDispatch* dispatch) : dispatch_(dispatch) { dispatch_->AddRef(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  ~ComObject() override { dispatch_->Release(); }

  IDispatch* get() const { return dispatch_; }

  Variant Invoke(const std::string& name, InvokeKind kind,
                 const std::vector<Arg>& args) override {
    std::wstring wname;
    // A name the code page cannot convert is reported as unknown without asking the server.
    if (!ToWide(name, &wname)) {
      throw AutomationError(AutomationError::kUnknownName, "Unknown name: " + name);
    }
    LPOLESTR names[] = {wname.data()};
    DISPID id;
    HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) ThrowHresult(hr, name);

    // The arguments go last first. A by-reference argument points at a
    // value held in `values`.
    const size_t n = args.size();
    // Sized once and never grown, since `vargs` keeps pointers into these elements until the call
    // returns. Their destructors free strings, arrays and references on every way out, exceptions
    // included.
    std::vector<ScopedVariant> values(n);
    std::vector<VARIANTARG> vargs(n);
    for (size_t i = 0; i < n; ++i) {
      // With three arguments, args[0] goes to slot 2 and args[2] to slot 0.
      VARIANT* value = values[n - 1 - i].get();
      win32::ToVariant(args[i].value, value, Objects());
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
        // Types without a case above, such as VT_I4 or VT_EMPTY, are passed as a reference to the
        // whole VARIANT.
        default: arg.vt = VT_BYREF | VT_VARIANT; arg.pvarVal = value;
      }
    }
    DISPPARAMS params{vargs.data(), nullptr, static_cast<UINT>(n), 0};
    // COM expects the new value of a property as a named argument with this DISPID. Named
    // arguments come first in the array, so it is vargs[0], the last of `args`; any before it are
    // the property's indexes.
    DISPID put = DISPID_PROPERTYPUT;
    // A plain call sets both flags, so that a property read with arguments works as well as a
    // method.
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
    // A put passes no place for a result, so `result` stays VT_EMPTY and the caller gets an empty
    // Variant.
    hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                           kind == InvokeKind::kPropertyPut ? nullptr : result.get(), &error,
                           &arg_error);
    if (hr == DISP_E_EXCEPTION) {
      // A server may put off filling in the details until asked, so this comes before any field is
      // read. The three strings then belong to the caller: the description is copied before they
      // are freed, and all are freed before the throw.
      if (error.pfnDeferredFillIn) error.pfnDeferredFillIn(&error);
      std::string text = error.bstrDescription ? FromWide(error.bstrDescription) : "";
      HRESULT code = error.scode ? error.scode : hr;
      ::SysFreeString(error.bstrSource);
      ::SysFreeString(error.bstrDescription);
      ::SysFreeString(error.bstrHelpFile);
      ThrowHresult(code, name, text);
    }
    if (FAILED(hr)) ThrowHresult(hr, name);
    return win32::FromVariant(*result.get(), Objects());
  }

 private:
  IDispatch* dispatch_;
};

const win32::ObjectBridge& Objects() {
  static const win32::ObjectBridge bridge{
      [](const DispatchPtr& object) -> IDispatch* {
        // An object of another implementation gives null, which ToVariant reports as a type
        // mismatch. The added reference is the one VariantClear later releases.
        auto* com = dynamic_cast<ComObject*>(object.get());
        if (com == nullptr) return nullptr;
        com->get()->AddRef();
        return com->get();
      },
      [](IDispatch* dispatch) -> DispatchPtr { return std::make_shared<ComObject>(dispatch); }};
  return bridge;
}

[[noreturn]] void ThrowNotRegistered(const std::string& progid, HRESULT hr) {
  throw AutomationError(AutomationError::kClassNotRegistered,
                        "Class not registered: " + progid + " (" + HexCode(hr) + ")");
}

class ComAutomation final : public Automation {
 public:
  DispatchPtr CreateObject(const std::string& progid) override {
    EnsureApartment();
    std::wstring wide;
    CLSID clsid;
    // A ProgID that does not convert gets the code for a malformed one, and so ends as "Class not
    // registered" too.
    HRESULT hr = ToWide(progid, &wide) ? ::CLSIDFromProgID(wide.c_str(), &clsid)
                                       : CO_E_CLASSSTRING;
    if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG) ThrowNotRegistered(progid, hr);
    if (FAILED(hr)) ThrowHresult(hr, progid);
    IDispatch* dispatch = nullptr;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (hr == REGDB_E_CLASSNOTREG) ThrowNotRegistered(progid, hr);
    if (FAILED(hr)) ThrowHresult(hr, progid);
    DispatchPtr object = std::make_shared<ComObject>(dispatch);
    // ComObject has added its own reference, so the one from CoCreateInstance is given back here
    // and the object alone keeps the server's object alive.
    dispatch->Release();
    return object;
  }
};

}  // namespace

ClassRegistry* InProcessClasses() {
  // Made on first use and never deleted, so it stays usable while other statics are destroyed.
  static ClassRegistry* registry = new ClassRegistry;
  return registry;
}

Automation* Automation::Default() {
  static ComAutomation* automation = new ComAutomation;
  return automation;
}

}  // namespace dornis
