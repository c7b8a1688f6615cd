// The test stand-in for IIS's administration objects under the ProgID
// "IISNamespace": Dornis's own provider of those objects (the one Linux
// uses), served through COM. Its sites are in metabase.txt of the
// directory DORNIS_TEST_COM_DIR names; its calls in calls.log there.

#include "webserver/iis_provider.h"
#include "tests/win32/com_server.h"

namespace dornis::test {

namespace {

DispatchPtr CreateNamespace(const std::string& dir) {
  static ClassRegistry* registry = new ClassRegistry;
  RegisterIisProvider(registry, dir + "\\" + "metabase.txt");
  return registry->CreateObject(kIisProgId);
}

// What Dornis's provider answers and IIS does not: the test stand-in
// leaves them out, so the run takes the ways it takes with IIS.
const char* const kNotInIis[] = {"FindByComment", "FirstOpenSite", "PublishPending", nullptr};

}  // namespace

// {5B0E6C1E-2D3A-4F7B-9C41-7A2E0D1F3B51}
const TestServerInfo kTestServer = {
    {0x5b0e6c1e, 0x2d3a, 0x4f7b, {0x9c, 0x41, 0x7a, 0x2e, 0x0d, 0x1f, 0x3b, 0x51}},
    L"IISNamespace",
    L"Dornis test stand-in for the IIS administration objects",
    "IISNamespace",
    CreateNamespace,
    kNotInIis,
};

}  // namespace dornis::test
