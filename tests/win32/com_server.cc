/*
 * Exposes a test server's C++ objects to COM clients as IDispatch objects and records their calls.
 * DllGetClassObject hands out the Factory, which asks kTestServer.create for the root object and
 * wraps it in a Bridge. Bridge::Invoke turns a DISPID back into a name, converts the arguments,
 * logs the call, refuses it if the environment says so, and otherwise forwards it; objects in the
 * result are wrapped in new Bridges. All Bridges share one table of member names, and a count of
 * live objects and locks decides when the DLL may unload. The registration functions write and
 * delete the registry keys by which clients find the server.
 */
#include "tests/win32/com_server.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dornis::test {

namespace {

using win32::FromWide;
using win32::ToWide;

// Set in DllMain. DllRegisterServer needs it because GetModuleFileNameW with a null module would
// return the path of the host program.
HMODULE g_module = nullptr;
LONG g_live = 0;  // objects and locks that keep the DLL loaded

// Folds only A to Z, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// Member names get one DISPID each, the same in any case.
struct NameTable {
  std::map<std::string, DISPID> ids;
  std::vector<std::string> names;
};

NameTable& Names() {
  static NameTable table;
  return table;
}

// IDs count up from 1, since COM reserves 0 for the default member and negative values for its own
// use. If "Count" is asked for first and gets 1, "count" also gets 1, and Invoke then passes on
// the first spelling, "Count".
DISPID IdOf(const std::string& name) {
  NameTable& t = Names();
  auto [it, added] = t.ids.emplace(Lower(name), static_cast<DISPID>(t.names.size() + 1));
  if (added) t.names.push_back(name);
  return it->second;
}

// The reverse of IdOf. An ID that was never given out yields the empty name, which Bridge::Invoke
// reports as a member not found.
std::string NameOf(DISPID id) {
  const std::vector<std::string>& names = Names().names;
  return id >= 1 && static_cast<size_t>(id) <= names.size() ? names[id - 1] : "";
}

// Renders an argument for the log with its type, for example "I4:5", "&BSTR:a.com" for one passed
// by reference, or "ARRAY[0..1](I4:1,BSTR:x)". It works on a copy with the reference resolved, so
// the caller's value stays untouched and the copy must be cleared.
std::string Describe(const VARIANT& v) {
  std::string ref = (v.vt & VT_BYREF) ? "&" : "";
  VARIANT direct;
  ::VariantInit(&direct);
  if (FAILED(::VariantCopyInd(&direct, const_cast<VARIANT*>(&v)))) return ref + "?";
  std::string out;
  switch (direct.vt) {
    case VT_EMPTY: out = "EMPTY"; break;
    case VT_BSTR: out = "BSTR:" + FromWide({direct.bstrVal, ::SysStringLen(direct.bstrVal)}); break;
    case VT_BOOL: out = direct.boolVal ? "BOOL:true" : "BOOL:false"; break;
    case VT_I4: out = "I4:" + std::to_string(direct.lVal); break;
    case VT_DISPATCH: out = "DISPATCH"; break;
    case VT_ARRAY | VT_VARIANT: {
      out = "ARRAY[";
      // An array with no elements has its upper bound one below the lower and is shown as
      // "ARRAY[0..-1]", without parentheses.
      LONG lower = 0, upper = -1;
      ::SafeArrayGetLBound(direct.parray, 1, &lower);
      ::SafeArrayGetUBound(direct.parray, 1, &upper);
      out += std::to_string(lower) + ".." + std::to_string(upper) + "]";
      for (LONG i = lower; i <= upper; ++i) {
        VARIANT e;
        ::VariantInit(&e);
        ::SafeArrayGetElement(direct.parray, &i, &e);
        out += (i == lower ? "(" : ",") + Describe(e);
        ::VariantClear(&e);
      }
      if (upper >= lower) out += ")";
      break;
    }
    default: out = "VT" + std::to_string(direct.vt);
  }
  ::VariantClear(&direct);
  return ref + out;
}

// Failures are ignored, so logging cannot change the result of a call. The file is opened and
// closed for each line, which lets a test read it between calls.
void AppendLine(const std::string& file, const std::string& line) {
  std::wstring wide;
  if (file.empty() || !ToWide(file, &wide)) return;
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string data = line + "\r\n";
  DWORD written;
  ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  ::CloseHandle(h);
}

// The return value is the same for all errors; the actual code travels in scode. The strings are
// allocated here and freed by the caller, as COM prescribes.
HRESULT Raise(EXCEPINFO* error, HRESULT code, const std::string& text) {
  if (error) {
    *error = EXCEPINFO{};
    error->scode = code;
    error->bstrSource = ::SysAllocString(kTestServer.progid);
    std::wstring wide;
    ToWide(text, &wide);
    error->bstrDescription = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  return DISP_E_EXCEPTION;
}

// The COM face of one C++ object. It starts with one reference, which belongs to whoever created
// it, and counts in g_live until it is destroyed. Returning the same inner object twice gives two
// Bridges.
class Bridge final : public IDispatch {
 public:
  Bridge(DispatchPtr inner, std::string label)
      : inner_(std::move(inner)), label_(std::move(label)) {
    ::InterlockedIncrement(&g_live);
  }
  ~Bridge() { ::InterlockedDecrement(&g_live); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = ::InterlockedDecrement(&refs_);
    // The count is returned from n because the members are gone after the delete.
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Gives an ID to any name, known to the object or not; an unknown one fails only in Invoke, when
  // the object itself rejects it. Names in hidden_members fail here already, as on a server that
  // lacks them.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      const std::string name = FromWide(names[i]);
      ids[i] = IdOf(name);
      // The list ends with a null pointer and may itself be null.
      for (const char* const* hidden = kTestServer.hidden_members; hidden && *hidden; ++hidden) {
        if (Lower(name) == Lower(*hidden)) {
          ids[i] = DISPID_UNKNOWN;
          hr = DISP_E_UNKNOWNNAME;
        }
      }
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* error, UINT*) override {
    const std::string name = NameOf(id);
    if (name.empty()) return DISP_E_MEMBERNOTFOUND;
    InvokeKind kind = InvokeKind::kMethod;
    const char* shown_kind = "call";
    // Puts are tested first. A client may set the method and get flags together when it cannot
    // tell them apart, and that counts as a call.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      kind = InvokeKind::kPropertyPut;
      shown_kind = "put";
    } else if (!(flags & DISPATCH_METHOD)) {
      kind = InvokeKind::kPropertyGet;
      shown_kind = "get";
    }
    std::string line = label_ + " " + name + " " + shown_kind;
    std::vector<Arg> args;
    try {
      // COM passes arguments last to first, so the loop runs backwards. The decrement inside the
      // condition keeps the unsigned index from wrapping, also with no arguments.
      for (UINT i = params->cArgs; i-- > 0;) {
        const VARIANT& v = params->rgvarg[i];
        line += " " + Describe(v);
        args.emplace_back(win32::FromVariant(v, Objects("")), (v.vt & VT_BYREF) != 0);
      }
    } catch (const AutomationError& e) {
      // The line then ends with the argument that could not be converted.
      AppendLine(LogFile(), line);
      return Raise(error, static_cast<HRESULT>(e.code()), e.what());
    }
    // Logged before the refusal and the call itself, so calls that fail are in the log too.
    AppendLine(LogFile(), line);
    const std::string refuse = EnvironmentText("DORNIS_TEST_COM_REFUSE");
    // The text is matched against the start of the logged line, in any case: "AdminManager
    // CommitChanges" refuses that call on the root object.
    if (!refuse.empty() && Lower(line).rfind(Lower(refuse), 0) == 0) {
      return Raise(error, E_ACCESSDENIED, "refused by the test: " + line);
    }
    try {
      Variant value = inner_->Invoke(name, kind, args);
      // The caller passes null when it does not want the result.
      if (result) {
        // An object returned is named by the texts that asked for it.
        std::string label;
        for (const Arg& a : args) {
          if (a.value.is_text()) label += (label.empty() ? "" : "/") + a.value.AsText();
        }
        // The label names the new object in later log lines: GetElementByName("bindings") gives
        // "bindings", several texts are joined by "/", and a call without text arguments, such as
        // Collection, gives the member's name.
        win32::ToVariant(value, result, Objects(label.empty() ? name : label));
      }
      return S_OK;
    } catch (const AutomationError& e) {
      return Raise(error, static_cast<HRESULT>(e.code()), e.what());
    }
  }

  // Returns an empty name when the directory is not set, and AppendLine then writes nothing.
  static std::string LogFile() {
    std::string dir = EnvironmentText("DORNIS_TEST_COM_DIR");
    return dir.empty() ? "" : dir + "\\calls.log";
  }

 private:
  static win32::ObjectBridge Objects(std::string label) {
    return {[label](const DispatchPtr& object) -> IDispatch* {
              return new Bridge(object, label);
            },
            // Objects this server handed out come back as themselves.
            [](IDispatch* dispatch) -> DispatchPtr {
              auto* own = dynamic_cast<Bridge*>(dispatch);
              // An object of another server gives null.
              return own ? own->inner_ : nullptr;
            }};
  }

  LONG refs_ = 1;
  DispatchPtr inner_;
  std::string label_;
};

// The only instance is a static in DllGetClassObject, so its reference counts are constant and
// nothing deletes it.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // static
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    DispatchPtr inner;
    try {
      inner = kTestServer.create(EnvironmentText("DORNIS_TEST_COM_DIR"));
    } catch (const AutomationError& e) {
      return static_cast<HRESULT>(e.code());
    }
    AppendLine(Bridge::LogFile(), std::string(kTestServer.label) + " created");
    // The Bridge begins with one reference and QueryInterface adds the client's. Release then
    // gives up the first, which destroys the Bridge if the interface was not available.
    Bridge* bridge = new Bridge(std::move(inner), kTestServer.label);
    HRESULT hr = bridge->QueryInterface(riid, out);
    bridge->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ::InterlockedIncrement(&g_live);
    } else {
      ::InterlockedDecrement(&g_live);
    }
    return S_OK;
  }
};

std::wstring ClsidText() {
  wchar_t buf[64];
  ::StringFromGUID2(kTestServer.clsid, buf, 64);
  return buf;
}

// Creates the key if needed and sets one text value; a null name means the key's default value.
// The size is in bytes and includes the terminating zero, as REG_SZ requires.
bool SetKey(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG r = ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(h);
  return r == ERROR_SUCCESS;
}

}  // namespace

std::string EnvironmentText(const char* name) {
  char buf[2048];
  DWORD n = ::GetEnvironmentVariableA(name, buf, sizeof buf);
  // When the buffer is too small the function returns the size it needs, so a value of 2048
  // characters or more reads as empty, just like an unset one.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

}  // namespace dornis::test

using dornis::test::kTestServer;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) dornis::test::g_module = module;
  return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                               void** out) {
  static dornis::test::Factory factory;
  if (clsid != kTestServer.clsid) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, out);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // Any living Bridge or server lock keeps the DLL loaded, as its code would otherwise vanish
  // under a client.
  return dornis::test::g_live == 0 ? S_OK : S_FALSE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  using dornis::test::SetKey;
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(dornis::test::g_module, path, MAX_PATH);
  // A path that does not fit is cut off and reported as MAX_PATH long; registering it would point
  // to no file.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  const std::wstring clsid = dornis::test::ClsidText();
  const std::wstring key = L"CLSID\\" + clsid;
  // The keys lead from ProgID to CLSID and from there to the DLL's path. The chain stops at the
  // first failure, and keys written before it remain.
  bool ok = SetKey(key, nullptr, kTestServer.description) &&
            SetKey(key + L"\\InprocServer32", nullptr, path) &&
            SetKey(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
            SetKey(key + L"\\ProgID", nullptr, kTestServer.progid) &&
            SetKey(kTestServer.progid, nullptr, kTestServer.description) &&
            SetKey(std::wstring(kTestServer.progid) + L"\\CLSID", nullptr, clsid);
  return ok ? S_OK : E_FAIL;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + dornis::test::ClsidText()).c_str());
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kTestServer.progid);
  // The results of the deletions are not looked at, so unregistering a server that was not
  // registered also succeeds.
  return S_OK;
}

}  // extern "C"
