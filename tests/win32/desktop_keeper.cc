// Keeps wine's desktop open while the Windows tests run. Wine closes the
// desktop (and its explorer.exe) a moment after the last program that uses
// it ends; a test that starts in that moment cannot make a window
// (ERROR_INVALID_WINDOW_HANDLE). This program uses the desktop from before
// the first test to after the last: scripts/test-windows.sh starts it and
// ends it with the wine server.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // A message-only window: never drawn, so no screenshot can show it.
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, nullptr, nullptr);
  if (hwnd == nullptr) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
