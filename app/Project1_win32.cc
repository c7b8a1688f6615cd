// dornis.exe: the program as its window on Windows. Opens the main thread's
// single-threaded COM apartment (the web-site stage drives the IIS objects
// through COM, and the folder picker needs it), creates the main window (which
// loads the settings file next to the executable) and runs the message loop
// until the window has closed.

#include <exception>
#include <string>

#include "app/Unit1_win32.h"

#include <commctrl.h>
#include <ole2.h>

#include "platform/codepage.h"
#include "settings/settings.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The common controls of the version the manifest names, with the
  // platform's visual styles.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  HRESULT com = OleInitialize(nullptr);
  int status = 0;
  try {
    dornis::TForm1 form(dornis::DefaultSettingsPath());
    form.Show();
    MSG msg;
    int got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      if (form.PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    status = got == 0 ? static_cast<int>(msg.wParam) : 1;
    // The window and its connection go before the apartment closes, so that
    // no COM object outlives it.
  } catch (const std::exception& e) {
    // Only start-up can get here: the window's commands show their own
    // errors and keep the window open.
    std::wstring text;
    dornis::win32::ToWide(e.what(), &text);
    MessageBoxW(nullptr, text.c_str(), L"Dornis", MB_OK | MB_ICONERROR);
    status = 1;
  }
  if (SUCCEEDED(com)) OleUninitialize();
  return status;
}
