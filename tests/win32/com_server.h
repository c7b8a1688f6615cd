// An in-process COM server for tests: objects of the automation layer
// (IDispatchObject) served through a real IDispatch, so that the program's
// COM client meets them exactly as it meets a system component. Each test
// server DLL defines kTestServer; this file brings the class factory, the
// DLL's exports and its registration under HKEY_CLASSES_ROOT (regsvr32).
//
// Every call is appended to a log file, one line each:
//   <object> <member> <get|put|call>[ <argument>...]
// an argument shown as its VARIANT type (BSTR, BOOL, I4, ARRAY, DISPATCH,
// with & in front when passed by reference) and its value, so that a test
// sees the calls, their order and the types as COM carried them. A call
// whose line starts with the text of the environment variable
// DORNIS_TEST_COM_REFUSE is refused with E_ACCESSDENIED, after it is
// logged.
#ifndef DORNIS_TESTS_WIN32_COM_SERVER_H_
#define DORNIS_TESTS_WIN32_COM_SERVER_H_

#include <string>

#include "platform/automation.h"
#include "platform/win32/com_variant.h"

namespace dornis::test {

struct TestServerInfo {
  CLSID clsid;
  const wchar_t* progid;
  const wchar_t* description;
  // The name the first object has in the log.
  const char* label;
  // A new top-level object; the server's state lives where the environment
  // variable DORNIS_TEST_COM_DIR says.
  DispatchPtr (*create)(const std::string& state_dir);
  // Members the served objects have but the product it stands in for has
  // not (null-terminated, or null): unknown names to the caller, as there.
  const char* const* hidden_members = nullptr;
};

extern const TestServerInfo kTestServer;

// The value of an environment variable, empty when it is not set.
std::string EnvironmentText(const char* name);

}  // namespace dornis::test

#endif  // DORNIS_TESTS_WIN32_COM_SERVER_H_
