/*
 * Converts values both ways between COM's VARIANT and the automation layer's Variant, and turns
 * failed HRESULTs into AutomationError. ToVariant and FromVariant hand arrays to a SAFEARRAY
 * helper, which calls them back for each element, so nested arrays are handled by recursion. The
 * ObjectBridge is passed down through every level, since an object may sit inside an array.
 */
#include "platform/win32/com_variant.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace dornis::win32 {

std::string HexCode(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

void ThrowHresult(HRESULT hr, const std::string& what, std::string text) {
  // This serves callers that have only a code, and servers that gave no description of their own.
  if (text.empty()) text = SystemMessage(static_cast<DWORD>(hr));
  throw AutomationError(static_cast<uint32_t>(hr), what + ": " + text + " (" + HexCode(hr) + ")");
}

BSTR ToBstr(const std::string& text) {
  std::wstring wide;
  if (!ToWide(text, &wide)) {
    throw AutomationError(AutomationError::kTypeMismatch,
                          "Text is not in the system code page: " + text);
  }
  // The length is passed explicitly, so a zero character inside the text survives. Empty text
  // still gives a BSTR, so null can only mean that memory ran out.
  BSTR b = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (b == nullptr) ThrowHresult(E_OUTOFMEMORY, "SysAllocStringLen");
  return b;
}

namespace {

// A one-dimensional SAFEARRAY of VARIANT with lower bound 0.
SAFEARRAY* ToSafeArray(const std::vector<Variant>& elements, const ObjectBridge& objects) {
  SAFEARRAY* array =
      ::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements.size()));
  if (array == nullptr) ThrowHresult(E_OUTOFMEMORY, "SafeArrayCreateVector");
  try {
    for (LONG i = 0; i < static_cast<LONG>(elements.size()); ++i) {
      ScopedVariant element;
      ToVariant(elements[i], element.get(), objects);
      // The array stores its own copy, so `element` can clear its value at the end of each turn.
      HRESULT hr = ::SafeArrayPutElement(array, &i, element.get());
      if (FAILED(hr)) ThrowHresult(hr, "SafeArrayPutElement");
    }
  } catch (...) {
    ::SafeArrayDestroy(array);
    // No VARIANT owns the array yet. Destroying it also frees the elements stored so far.
    throw;
  }
  return array;
}

Variant FromSafeArray(SAFEARRAY* array, VARTYPE element_type, const ObjectBridge& objects) {
  if (array == nullptr) return Variant::Array({});
  if (::SafeArrayGetDim(array) != 1) {
    throw AutomationError(AutomationError::kTypeMismatch,
                          "Type mismatch: array of more than one dimension");
  }
  // Both bounds are inclusive: 3 to 5 gives three elements, numbered from 0 in the result. 0 to -1
  // is an empty array, and the loop does not run.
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
      // The string is a copy that must be freed, so `element` takes it over before `hr` is
      // checked.
      element.get()->vt = VT_BSTR;
      element.get()->bstrVal = b;
    } else {
      throw AutomationError(AutomationError::kTypeMismatch,
                            "Type mismatch: array of type " + std::to_string(element_type));
    }
    if (FAILED(hr)) ThrowHresult(hr, "SafeArrayGetElement");
    elements.push_back(FromVariant(*element.get(), objects));
  }
  return Variant::Array(std::move(elements));
}

}  // namespace

void ToVariant(const Variant& value, VARIANT* out, const ObjectBridge& objects) {
  ::VariantInit(out);
  switch (value.type()) {
    case Variant::Type::kEmpty:
      return;
    case Variant::Type::kText:
      // The type is set only after the conversion succeeds. If ToBstr throws, `out` is still
      // VT_EMPTY and the caller's clearing does not touch an unset pointer; arrays follow the same
      // order.
      out->bstrVal = ToBstr(value.AsText());
      out->vt = VT_BSTR;
      return;
    case Variant::Type::kBool:
      out->vt = VT_BOOL;
      out->boolVal = value.AsBool() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case Variant::Type::kArray:
      out->parray = ToSafeArray(value.AsArray(), objects);
      out->vt = VT_ARRAY | VT_VARIANT;
      return;
    case Variant::Type::kInt:
      out->vt = VT_I4;
      out->lVal = value.AsInt();
      return;
    case Variant::Type::kObject: {
      IDispatch* dispatch = objects.to_com ? objects.to_com(value.AsObject()) : nullptr;
      if (dispatch == nullptr) {
        throw AutomationError(AutomationError::kTypeMismatch, "Type mismatch: not a COM object");
      }
      out->vt = VT_DISPATCH;
      out->pdispVal = dispatch;
      return;
    }
  }
}

Variant FromVariant(const VARIANT& in, const ObjectBridge& objects) {
  ScopedVariant direct;
  // Copies what a by-reference value points at, so the switch below sees plain types and `in` is
  // left unchanged.
  HRESULT hr = ::VariantCopyInd(direct.get(), const_cast<VARIANT*>(&in));
  if (FAILED(hr)) ThrowHresult(hr, "VariantCopyInd");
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
      // VT_DISPATCH shares this branch because IDispatch derives from IUnknown and both pointers
      // lie in the same union.
      if (v.punkVal == nullptr) return Variant();
      IDispatch* dispatch = nullptr;
      hr = v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
      if (FAILED(hr)) ThrowHresult(hr, "QueryInterface(IDispatch)");
      DispatchPtr object = objects.from_com ? objects.from_com(dispatch) : nullptr;
      // Gives back the reference from QueryInterface; from_com has added its own.
      dispatch->Release();
      if (object == nullptr) {
        throw AutomationError(AutomationError::kTypeMismatch, "Type mismatch: unknown object");
      }
      return Variant::Object(std::move(object));
    }
    default:
      break;
  }
  // The mask strips the array flag: VT_ARRAY | VT_BSTR is passed on as VT_BSTR.
  if (v.vt & VT_ARRAY) return FromSafeArray(v.parray, v.vt & VT_TYPEMASK, objects);
  // Numbers and dates as the system writes them.
  ScopedVariant text;
  hr = ::VariantChangeType(text.get(), &v, 0, VT_BSTR);
  if (FAILED(hr)) ThrowHresult(hr, "VariantChangeType");
  // The value is now a VT_BSTR, so this second call ends in the text case. A kInt of 42 sent out
  // as VT_I4 would therefore come back as the text "42".
  return FromVariant(*text.get(), objects);
}

}  // namespace dornis::win32
