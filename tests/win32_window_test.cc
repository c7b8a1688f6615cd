// The Windows window, real: its controls enumerated as the system sees them
// (class, text, place within the parent, visibility, font, keyboard order)
// and compared with the window's layout; the database-directory mode; the
// settings saved on close; the program started as a process. Leaves a
// screenshot of the window (dornis-window.bmp in the build directory) for whoever changes it.

#include "app/Unit1_win32.h"  // first: it undoes windows.h's renaming macros

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/layout.h"
#include "settings/settings.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

using test::GetFile;
using test::PutFile;
using test::TempDir;

std::wstring W(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

std::string U(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                              nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), s.data(), n,
                      nullptr, nullptr);
  return s;
}

// Handles what the window has queued (painting, mostly).
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// What the system says of one child window.
struct Seen {
  std::string cls;
  std::string text;  // UTF-8
  std::string parent;  // "" for the window, else the group box's text
  RECT rect;  // within the parent's client area
  bool visible;
  bool tab_stop;
  std::string font;
  int font_height;
  HWND hwnd;
};

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

std::wstring TextOf(HWND hwnd) {
  // WM_GETTEXT, which an edit answers with what it holds.
  LRESULT n = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(hwnd, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// The children of `parent` in the system's order (the keyboard's), each
// followed by its own children.
void Enumerate(HWND parent, const std::string& parent_text, std::vector<Seen>* out) {
  for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    Seen s;
    s.hwnd = h;
    s.cls = U(ClassOf(h));
    s.text = U(TextOf(h));
    s.parent = parent_text;
    GetWindowRect(h, &s.rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&s.rect), 2);
    LONG style = GetWindowLongW(h, GWL_STYLE);
    s.visible = (style & WS_VISIBLE) != 0;
    s.tab_stop = (style & WS_TABSTOP) != 0;
    LOGFONTW lf = {};
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
    if (font && GetObjectW(font, sizeof lf, &lf)) {
      s.font = U(lf.lfFaceName);
      s.font_height = lf.lfHeight;
    } else {
      s.font_height = 0;
    }
    out->push_back(s);
    Enumerate(h, s.text, out);
  }
}

bool FontInstalled(const wchar_t* face) {
  LOGFONTW lf = {};
  lf.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(
      dc, &lf,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
        *reinterpret_cast<bool*>(p) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// One control as the system should show it on a first start: the layout's
// (app/layout.h) in its keyboard order, the group boxes' own controls right
// after them, labels last.
struct Expected {
  const char* name;
  const char* cls;
  std::string parent;  // the group box's text, "" for the window
  int left, top, width, height;
  std::string text;
  bool visible;
  bool tab_stop;
  std::string font;  // "" for the window's
  int font_height;
};

const char kTahoma[] = "Tahoma";

// The system's class of each kind of control.
const char* Win32ClassOf(TControlKind kind) {
  switch (kind) {
    case TControlKind::kGroupBox:
    case TControlKind::kButton:
    case TControlKind::kCheckBox: return "Button";
    case TControlKind::kEdit:
    case TControlKind::kPassword:
    case TControlKind::kMemo:
    case TControlKind::kLog: return "Edit";
    case TControlKind::kLabel: return "Static";
  }
  return "";
}

std::vector<Expected> Layout() {
  // What the fields show on a first start: the settings' defaults, the
  // example domains and the log's title. Every other control shows its
  // text in the layout.
  const std::map<std::string, std::string> first_start = {
      {"Edit1", "C:\\"},       {"Edit2", "C:\\"},  {"Edit3", "root"},
      {"Edit5", "root"},        {"Edit7", "test"},  {"Edit8", kDefaultDomainField},
      {"Edit11", "C:\\conn.php"}, {"Memo1", "a.example.com\r\nb.example.com"},
      {"Memo4", "程序日志"},
  };
  std::vector<Expected> out;
  for (const TControlDef* c : KeyboardOrder()) {
    auto shown = first_start.find(c->name);
    const TFontDef& font = FontDef(c->font);
    out.push_back({c->name, Win32ClassOf(c->kind),
                   c->parent ? FindControl(c->parent)->text : "", c->rect.left, c->rect.top,
                   c->rect.width, c->rect.height,
                   shown != first_start.end() ? shown->second : c->text, c->visible,
                   TakesFocus(c->kind), c->font == TFont::kForm ? "" : font.face,
                   -font.pixel_size});
  }
  return out;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  int Dpi() {
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
  }

  // Shows `form` with a job of a small template in its fields (database
  // copying off) and gives its controls by their names in the layout.
  std::function<HWND(const char*)> ShowWithJob(TForm1& form) {
    PutFile(dir_ / "tpl/conn.php", "$db = 'test'; $host = 'www.example.com';");
    PutFile(dir_ / "tpl/index.php", "<?php");
    form.Show();
    Pump();
    std::vector<Seen> seen;
    Enumerate(form.Handle(), "", &seen);
    const std::vector<Expected> layout = Layout();
    std::vector<std::pair<std::string, HWND>> named;
    for (size_t i = 0; i < layout.size() && i < seen.size(); ++i) {
      named.emplace_back(layout[i].name, seen[i].hwnd);
    }
    auto control = [named](const char* name) {
      for (const auto& [n, hwnd] : named) {
        if (n == name) return hwnd;
      }
      return HWND{};
    };
    auto set = [&](const char* name, const std::string& text) {
      std::wstring wide;
      win32::ToWide(text, &wide);
      SetWindowTextW(control(name), wide.c_str());
    };
    set("Edit1", dir_ / "sites");
    set("Edit2", dir_ / "tpl");
    set("Edit11", dir_ / "tpl/conn.php");
    SendMessageW(control("CheckBox1"), BM_SETCHECK, BST_UNCHECKED, 0);
    return control;
  }

  TempDir dir_;
  std::string settings_ = dir_ / "dornis.ini";
};

// Writes what the screen shows of `hwnd`, frame and all, as a 24-bit BMP.
bool SaveScreenshot(HWND hwnd, const std::string& path) {
  RECT r;
  GetWindowRect(hwnd, &r);
  int w = r.right - r.left;
  int h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as a BMP file holds it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  int stride = (w * 3 + 3) & ~3;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(stride * h);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
  out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(stride) * h);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return static_cast<bool>(out);
}

TEST_F(Win32WindowTest, ControlsAreThoseOfTheLayout) {
  ASSERT_EQ(Dpi(), 96) << "the layout is given at 96 DPI";
  TForm1 form(settings_);
  form.Show();
  Pump();
  HWND hwnd = form.Handle();

  // The window: its class, caption, client area, place, frame, on top.
  EXPECT_EQ(ClassOf(hwnd), kFormClassName);
  EXPECT_EQ(U(TextOf(hwnd)), kProgramTitle);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, kFormClientWidth);
  EXPECT_EQ(client.bottom, kFormClientHeight);
  RECT outer;
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(outer.left, kFormLeft);
  EXPECT_EQ(outer.top, kFormTop);
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  LONG ex_style = GetWindowLongW(hwnd, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) << "fixed size";
  EXPECT_TRUE(ex_style & WS_EX_DLGMODALFRAME);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

  std::vector<Seen> seen;
  Enumerate(hwnd, "", &seen);
  std::vector<Expected> layout = Layout();
  ASSERT_EQ(seen.size(), layout.size());
  const bool sans_serif = FontInstalled(L"MS Sans Serif");
  const bool yahei = FontInstalled(L"微软雅黑");
  const bool tahoma = FontInstalled(L"Tahoma");
  for (size_t i = 0; i < layout.size(); ++i) {
    const Expected& e = layout[i];
    const Seen& s = seen[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(s.cls, e.cls);
    EXPECT_EQ(s.text, e.text);
    EXPECT_EQ(s.parent, e.parent);
    EXPECT_EQ(s.rect.left, e.left);
    EXPECT_EQ(s.rect.top, e.top);
    EXPECT_EQ(s.rect.right - s.rect.left, e.width);
    EXPECT_EQ(s.rect.bottom - s.rect.top, e.height);
    EXPECT_EQ(s.visible, e.visible);
    EXPECT_EQ(s.tab_stop, e.tab_stop);
    EXPECT_EQ(s.font_height, e.font_height);
    std::string font = e.font;
    if (font.empty() || (font == "MS Sans Serif" && !sans_serif) ||
        (font == "微软雅黑" && !yahei)) {
      font = kTahoma;
    }
    if (tahoma) {
      EXPECT_EQ(s.font, font);
    }
  }

  // The password field shows a star for every character.
  HWND edit4 = seen[7].hwnd;
  EXPECT_EQ(SendMessageW(edit4, EM_GETPASSWORDCHAR, 0, 0), L'*');
  // The database switch starts ticked; the memos wrap (no scroll bars, no
  // horizontal scrolling).
  EXPECT_EQ(SendMessageW(seen[10].hwnd, BM_GETCHECK, 0, 0), BST_CHECKED);
  for (const Seen& s : seen) {
    if (s.cls != "Edit") continue;
    LONG st = GetWindowLongW(s.hwnd, GWL_STYLE);
    if (!(st & ES_MULTILINE)) continue;
    EXPECT_FALSE(st & (WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL)) << s.text;
  }

  // Tab visits the shown controls in the layout's order, into and out of
  // the group boxes, and comes round again.
  std::vector<HWND> order;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].tab_stop && layout[i].visible) order.push_back(seen[i].hwnd);
  }
  HWND at = order.front();
  for (size_t i = 1; i <= order.size(); ++i) {
    at = GetNextDlgTabItem(hwnd, at, FALSE);
    EXPECT_EQ(at, order[i % order.size()]) << "tab step " << i;
  }

  {
    std::string shot = Env::Default()->ExecutableDir() + DORNIS_SCREENSHOT_REL;
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN |
                                             RDW_UPDATENOW | RDW_FRAME);
    Pump();
    Sleep(200);
    Pump();
    EXPECT_TRUE(SaveScreenshot(hwnd, shot)) << shot;
  }
}

// The Tab key itself, through the window's keyboard handling as the
// program's message loop does it.
TEST_F(Win32WindowTest, TabKeyMovesThroughTheControlsInOrder) {
  TForm1 form(settings_);
  form.Show();
  SetForegroundWindow(form.Handle());
  Pump();
  std::vector<Seen> seen;
  Enumerate(form.Handle(), "", &seen);
  std::vector<Expected> layout = Layout();
  std::vector<std::string> order;
  std::vector<HWND> handles;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].tab_stop && layout[i].visible) {
      order.push_back(layout[i].name);
      handles.push_back(seen[i].hwnd);
    }
  }
  auto name_of = [&](HWND h) -> std::string {
    for (size_t i = 0; i < handles.size(); ++i) {
      if (handles[i] == h) return order[i];
    }
    return "<other>";
  };
  SetFocus(handles.front());
  ASSERT_EQ(GetFocus(), handles.front());
  for (size_t step = 1; step <= order.size(); ++step) {
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0x000F0001);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (form.PreTranslateMessage(&msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    EXPECT_EQ(name_of(GetFocus()), order[step % order.size()]) << "tab step " << step;
  }
  // Tab typed nothing into the memos on the way; Escape in a memo closes
  // nothing (a multi-line edit would ask its parent to close); Enter there
  // starts a new line.
  for (size_t i = 0; i < layout.size(); ++i) {
    std::string name = layout[i].name;
    if (name != "Memo1" && name != "Memo2") continue;
    SCOPED_TRACE(name);
    HWND memo = seen[i].hwnd;
    std::wstring before = TextOf(memo);
    EXPECT_EQ(before.find(L'\t'), std::wstring::npos);
    SetFocus(memo);
    SendMessageW(memo, EM_SETSEL, 0, 0);
    for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
      // TranslateMessage makes the character.
      PostMessageW(memo, WM_KEYDOWN, key, 0x00010001);
      PostMessageW(memo, WM_KEYUP, key, 0xC0010001);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (form.PreTranslateMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    EXPECT_TRUE(IsWindow(form.Handle()));
    EXPECT_TRUE(IsWindow(memo));
    EXPECT_TRUE(IsWindow(GetParent(memo)));
    EXPECT_EQ(TextOf(memo), L"\r\n" + before);
  }
}

TEST_F(Win32WindowTest, DatabaseDirectoryModeShowsButton7) {
  PutFile(settings_, "[quillon]\r\nradio=1\r\ncheck=0\r\nedit1=D:\\sites\r\n");
  TForm1 form(settings_);
  std::vector<Seen> seen;
  Enumerate(form.Handle(), "", &seen);
  std::vector<Expected> layout = Layout();
  ASSERT_EQ(seen.size(), layout.size());
  for (size_t i = 0; i < layout.size(); ++i) {
    std::string name = layout[i].name;
    if (name == "Button7") {
      EXPECT_TRUE(seen[i].visible);
    }
    if (name == "Button6") {
      EXPECT_EQ(seen[i].text, "DATA目录");
    }
    if (name == "CheckBox1") {
      EXPECT_EQ(SendMessageW(seen[i].hwnd, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    }
    if (name == "Edit1") {
      EXPECT_EQ(seen[i].text, "D:\\sites");
    }
  }
}

TEST_F(Win32WindowTest, CloseSavesTheFieldsAndDestroysTheWindow) {
  TForm1 form(settings_);
  form.Show();
  HWND hwnd = form.Handle();
  // A field typed into, as the operator would.
  std::vector<Seen> seen;
  Enumerate(hwnd, "", &seen);
  SetWindowTextW(seen[0].hwnd, W("C:\\站点\\乗").c_str());
  SetWindowTextW(seen[7].hwnd, L"secret");  // Edit4, never written
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
      << "the program's message loop ends";

  TSettings saved = LoadSettings(settings_);
  EXPECT_EQ(CodePage::System().ToUtf8(saved.edit1), "C:\\站点\\乗");
  EXPECT_EQ(saved.edit4, "");
  EXPECT_EQ(saved.edit3, "root");
  std::string file = GetFile(settings_);
  EXPECT_NE(file.find("[quillon]"), std::string::npos);
  EXPECT_EQ(file.find("secret"), std::string::npos);
}

// What a timer found while a modal window of this thread was open: the
// tests below open one, and the timer looks at it and closes it.
struct ModalSeen {
  HWND window = nullptr;
  bool owner_enabled = true;
  std::wstring caption;
  std::vector<std::pair<std::wstring, std::wstring>> children;  // class, text
  std::vector<LONG> styles;
  RECT rect = {};
};

HWND g_owner = nullptr;
const wchar_t* g_modal_class = nullptr;
ModalSeen* g_modal = nullptr;
void (*g_modal_action)(HWND) = nullptr;

BOOL CALLBACK FindModal(HWND h, LPARAM found) {
  if (ClassOf(h) == g_modal_class && IsWindowVisible(h)) {
    *reinterpret_cast<HWND*>(found) = h;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK OnModalTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindModal, reinterpret_cast<LPARAM>(&found));
  if (!found) return;  // not open yet
  KillTimer(nullptr, id);
  ModalSeen& m = *g_modal;
  m.window = found;
  m.owner_enabled = IsWindowEnabled(g_owner) != FALSE;
  m.caption = TextOf(found);
  GetWindowRect(found, &m.rect);
  EnumChildWindows(
      found,
      [](HWND c, LPARAM) -> BOOL {
        g_modal->children.emplace_back(ClassOf(c), TextOf(c));
        g_modal->styles.push_back(GetWindowLongW(c, GWL_STYLE));
        return TRUE;
      },
      0);
  g_modal_action(found);
}

// Runs `open` (which shows a modal window of class `cls` and returns when it
// closes) with a timer that records the window and then does `action`.
ModalSeen WithModal(HWND owner, const wchar_t* cls, void (*action)(HWND),
                    const std::function<void()>& open) {
  ModalSeen seen;
  g_owner = owner;
  g_modal_class = cls;
  g_modal = &seen;
  g_modal_action = action;
  UINT_PTR timer = SetTimer(nullptr, 0, 100, OnModalTimer);
  open();
  KillTimer(nullptr, timer);
  return seen;
}

// `name` in the build directory (where the screenshots and the installer
// go).
std::string ScreenshotPath(const char* name) {
  std::string shot = Env::Default()->ExecutableDir() + DORNIS_SCREENSHOT_REL;
  return shot.substr(0, shot.rfind('\\') + 1) + name;
}

TEST_F(Win32WindowTest, LongTextIsShownReadOnlyScrollableAndCopyable) {
  TForm1 form(settings_);
  form.Show();
  Pump();
  std::wstring text;
  for (int i = 1; i <= 60; ++i) {
    text += L"d" + std::to_wstring(i) + W(".example.com 网站目录复制失败!") + L"\n";
  }
  ModalSeen seen = WithModal(
      form.Handle(), L"TLongTextForm",
      [](HWND dialog) {
        SaveScreenshot(dialog, ScreenshotPath("dornis-long-message.bmp"));
        // 复制, then 确定.
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
          if (TextOf(c) == W("复制")) SendMessageW(c, BM_CLICK, 0, 0);
        }
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
          if (TextOf(c) == W("确定")) SendMessageW(c, BM_CLICK, 0, 0);
        }
      },
      [&] { ShowLongText(form.Handle(), L"Dornis", text); });

  ASSERT_NE(seen.window, nullptr) << "no long-text window";
  EXPECT_FALSE(IsWindow(seen.window)) << "closed by 确定";
  EXPECT_FALSE(seen.owner_enabled) << "the window is disabled while it is open";
  EXPECT_TRUE(IsWindowEnabled(form.Handle()));
  EXPECT_EQ(seen.caption, L"Dornis");
  std::wstring with_crlf;
  for (wchar_t c : text) with_crlf += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
  ASSERT_EQ(seen.children.size(), 3u);
  EXPECT_EQ(seen.children[0].first, L"Edit");
  EXPECT_EQ(seen.children[0].second, with_crlf);
  EXPECT_TRUE(seen.styles[0] & ES_READONLY);
  EXPECT_TRUE(seen.styles[0] & WS_VSCROLL);
  // It fits on the screen.
  EXPECT_LE(seen.rect.bottom - seen.rect.top, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_LE(seen.rect.right - seen.rect.left, GetSystemMetrics(SM_CXSCREEN));
  // 复制 put the text on the clipboard.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  std::wstring copied = data ? static_cast<const wchar_t*>(GlobalLock(data)) : L"";
  if (data) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(copied, with_crlf);
}

TEST_F(Win32WindowTest, FolderPickerCancelledLeavesTheField) {
  TForm1 form(settings_);
  form.Show();
  Pump();
  std::vector<Seen> controls;
  Enumerate(form.Handle(), "", &controls);
  HWND edit1 = controls[0].hwnd;
  HWND button1 = controls[1].hwnd;
  SetWindowTextW(edit1, L"C:\\before");
  // The shell's folder dialog, a dialog box of the class #32770.
  ModalSeen seen = WithModal(
      form.Handle(), L"#32770",
      [](HWND dialog) {
        SaveScreenshot(dialog, ScreenshotPath("dornis-folder-picker.bmp"));
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      },
      [&] { SendMessageW(button1, BM_CLICK, 0, 0); });

  ASSERT_NE(seen.window, nullptr) << "no folder picker";
  EXPECT_FALSE(seen.owner_enabled);
  EXPECT_TRUE(IsWindowEnabled(form.Handle()));
  bool caption_shown = false;
  bool new_folder = false;
  for (size_t i = 0; i < seen.children.size(); ++i) {
    const auto& [cls, text] = seen.children[i];
    if (text == W("选择路径")) caption_shown = true;
    // The dialog may hold the button hidden.
    if (!(seen.styles[i] & WS_VISIBLE)) continue;
    if (cls == L"Button" && (text.find(W("新建")) != std::wstring::npos ||
                             text.find(L"New Folder") != std::wstring::npos ||
                             text.find(L"Make New") != std::wstring::npos)) {
      new_folder = true;
    }
  }
  EXPECT_TRUE(caption_shown) << "选择路径 above the tree";
  EXPECT_FALSE(new_folder) << "no button for a new folder";
  // Centred on the screen (within a pixel of rounding).
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(form.Handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  int centre_x = (seen.rect.left + seen.rect.right) / 2;
  int area_x = (monitor.rcWork.left + monitor.rcWork.right) / 2;
  EXPECT_LE(std::abs(centre_x - area_x), 1);
  EXPECT_EQ(TextOf(edit1), L"C:\\before") << "Cancel keeps the field";
}

// Start in the window: the job from its fields, the run with its progress
// in the log, the closing message in a message box (under wine, without
// IIS, every domain's site registration fails).
TEST_F(Win32WindowTest, StartRunsTheJobOfTheFieldsAndShowsTheClosingMessage) {
  TForm1 form(settings_);
  const auto control = ShowWithJob(form);
  SetWindowTextW(control("Memo1"), L"a.example.com\r\nb.example.com");

  ModalSeen message = WithModal(
      form.Handle(), L"#32770",
      [](HWND box) {
        SaveScreenshot(box, ScreenshotPath("dornis-run-message.bmp"));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      },
      [&] { SendMessageW(control("Button5"), BM_CLICK, 0, 0); });

  ASSERT_NE(message.window, nullptr) << "no closing message";
  std::wstring text;
  for (const auto& [cls, t] : message.children) {
    if (cls == L"Static") text += t;
  }
  EXPECT_NE(text.find(W("a.example.com")), std::wstring::npos) << U(text);
  EXPECT_NE(text.find(W("b.example.com")), std::wstring::npos) << U(text);
  EXPECT_NE(text.find(W("IIS新建站点失败!")), std::wstring::npos) << U(text);
  EXPECT_EQ(GetFile(dir_ / "sites/a.example.com/index.php"), "<?php");
  EXPECT_EQ(GetFile(dir_ / "sites/b.example.com/index.php"), "<?php");
  // The run's progress went to the program log; the caption is the title
  // again.
  std::string log = U(TextOf(control("Memo4")));
  EXPECT_NE(log.find("[1/2] a.example.com"), std::string::npos) << log;
  EXPECT_NE(log.find("[2/2] b.example.com"), std::string::npos) << log;
  EXPECT_EQ(U(TextOf(form.Handle())), kProgramTitle);
}

// A run that logs more than the box keeps: the 程序日志 edit holds the newest
// lines, whole, within the presenter's limit, and ends with the closing
// line.
TEST_F(Win32WindowTest, TheLogBoxKeepsTheNewestLinesWithinItsLimit) {
  TForm1 form(settings_);
  const auto control = ShowWithJob(form);
  // About 65 bytes of the log for each domain, until 1.3 times the limit.
  const int domains = static_cast<int>(TMainPresenter::kLogLimit * 13 / 10 / 65);
  std::wstring list;
  for (int i = 0; i < domains; ++i) list += L"bad/" + std::to_wstring(i) + L"\r\n";
  SetWindowTextW(control("Memo1"), list.c_str());
  ModalSeen closing = WithModal(
      form.Handle(), L"TLongTextForm",
      [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); },
      [&] { SendMessageW(control("Button5"), BM_CLICK, 0, 0); });
  ASSERT_NE(closing.window, nullptr) << "no closing message";

  const std::wstring text = TextOf(control("Memo4"));
  const std::string narrow = CodePage::System().FromUtf8(U(text));
  EXPECT_LE(narrow.size(), TMainPresenter::kLogLimit);
  EXPECT_GE(narrow.size(), TMainPresenter::kLogLimit / 2 - 100);
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(L"\r\n", at);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(U(text.substr(at, end - at)));
    at = end + 2;
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines.front(), "程序日志") << "nothing was dropped";
  const std::string last = "[" + std::to_string(domains) + "/" + std::to_string(domains) +
                           "] bad/" + std::to_string(domains - 1) + " 失败";
  EXPECT_EQ(lines[lines.size() - 2].rfind(last, 0), 0u) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back().rfind("执行结束: 0个完成, " + std::to_string(domains) + "个失败", 0),
            0u)
      << lines.back();
  // The first line kept is whole: a domain's start, failure or reason.
  const std::string& first = lines.front();
  const bool whole = (first.rfind("[", 0) == 0 &&
                      (first.find(" 开始 (") != std::string::npos ||
                       first.find(" 失败 (") != std::string::npos)) ||
                     (first.rfind("bad/", 0) == 0 && first.find("域名无效!") != std::string::npos);
  EXPECT_TRUE(whole) << first;
}

// What the preview's timer saw: 开始's context menu and its items, then the
// long-text window and its text.
struct PreviewSeen {
  std::vector<std::wstring> menu_items;
  std::vector<std::wstring> long_texts;
};
PreviewSeen* g_preview = nullptr;

BOOL CALLBACK FindVisibleOfClass(HWND h, LPARAM p) {
  auto* want = reinterpret_cast<std::pair<const wchar_t*, HWND>*>(p);
  if (ClassOf(h) == want->first && IsWindowVisible(h)) {
    want->second = h;
    return FALSE;
  }
  return TRUE;
}

HWND VisibleOfClass(const wchar_t* cls) {
  std::pair<const wchar_t*, HWND> want{cls, nullptr};
  // A popup menu belongs to no thread's window list on every system: the
  // desktop's top-level windows are searched too.
  EnumThreadWindows(GetCurrentThreadId(), FindVisibleOfClass,
                    reinterpret_cast<LPARAM>(&want));
  if (!want.second) EnumWindows(FindVisibleOfClass, reinterpret_cast<LPARAM>(&want));
  return want.second;
}

// Chooses the first item of an open popup menu, and closes the long-text
// window with 确定 once it has recorded its text.
void CALLBACK OnPreviewTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (HWND menu_window = VisibleOfClass(L"#32768")) {
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, 0x01E1 /* MN_GETHMENU */, 0, 0));
    if (g_preview->menu_items.empty() && menu) {
      SaveScreenshot(menu_window, ScreenshotPath("dornis-start-menu.bmp"));
      for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        g_preview->menu_items.push_back(text);
      }
    }
    PostMessageW(menu_window, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu_window, WM_KEYDOWN, VK_RETURN, 0);
    return;
  }
  if (HWND dialog = VisibleOfClass(L"TLongTextForm")) {
    HWND edit = GetWindow(dialog, GW_CHILD);
    g_preview->long_texts.push_back(TextOf(edit));
    SaveScreenshot(dialog, ScreenshotPath("dornis-preview.bmp"));
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (TextOf(c) == W("确定")) PostMessageW(c, BM_CLICK, 0, 0);
    }
  }
}

// The preview, as the Qt window has it: 开始's context menu (from the mouse
// and from the keyboard) and Ctrl+P anywhere in the window, each showing
// the preview in the long-text window; nothing is made.
TEST_F(Win32WindowTest, StartsContextMenuAndCtrlPShowThePreviewAndChangeNothing) {
  TForm1 form(settings_);
  const auto control = ShowWithJob(form);
  HWND start = control("Button5");
  RECT r;
  GetWindowRect(start, &r);

  struct Case {
    const char* name;
    bool menu;
    std::function<void()> trigger;
  } cases[] = {
      {"right click on 开始", true,
       [&] {
         // The button hands the right click's WM_CONTEXTMENU to its parent.
         SendMessageW(start, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(start),
                      MAKELPARAM(r.left + 5, r.top + 5));
       }},
      {"the menu key on 开始", true,
       [&] {
         SendMessageW(form.Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(start),
                      static_cast<LPARAM>(-1));
       }},
      {"Ctrl+P in the domain list", false,
       [&] {
         BYTE keys[256] = {};
         GetKeyboardState(keys);
         BYTE saved = keys[VK_CONTROL];
         keys[VK_CONTROL] = 0x80;
         SetKeyboardState(keys);
         SetFocus(control("Memo1"));
         PostMessageW(control("Memo1"), WM_KEYDOWN, 'P', 0x00190001);
         MSG msg;
         while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
           if (form.PreTranslateMessage(&msg)) continue;
           TranslateMessage(&msg);
           DispatchMessageW(&msg);
         }
         keys[VK_CONTROL] = saved;
         SetKeyboardState(keys);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewSeen preview;
    g_preview = &preview;
    UINT_PTR timer = SetTimer(nullptr, 0, 100, OnPreviewTimer);
    std::wstring memo1_before = TextOf(control("Memo1"));
    c.trigger();
    KillTimer(nullptr, timer);
    g_preview = nullptr;
    if (c.menu) {
      EXPECT_EQ(preview.menu_items, std::vector<std::wstring>{W("预览(不做任何更改)\tCtrl+P")});
    } else {
      EXPECT_TRUE(preview.menu_items.empty());
      EXPECT_EQ(TextOf(control("Memo1")), memo1_before) << "Ctrl+P typed nothing";
    }
    ASSERT_EQ(preview.long_texts.size(), 1u);
    EXPECT_EQ(preview.long_texts[0].rfind(W("预览(未做任何更改)\r\na.example.com\r\n"), 0), 0u)
        << U(preview.long_texts[0]);
    EXPECT_NE(preview.long_texts[0].find(W("b.example.com")), std::wstring::npos);
    EXPECT_TRUE(IsWindowEnabled(form.Handle()));
  }
  EXPECT_EQ(GetFileAttributesA((dir_ / "sites/a.example.com").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the preview made a site";
}

// The first visible top-level window of the process `pid` of class `cls`
// within a minute, or nullptr.
HWND WaitForWindowOf(DWORD pid, const wchar_t* cls) {
  struct Find {
    DWORD pid;
    const wchar_t* cls;
    HWND found = nullptr;
  } find{pid, cls};
  for (int i = 0; i < 600 && !find.found; ++i) {
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Find*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(h, &owner);
          if (owner == f->pid && ClassOf(h) == f->cls && IsWindowVisible(h)) {
            f->found = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    if (!find.found) Sleep(100);
  }
  return find.found;
}

// The installer's pages speak Simplified Chinese whatever the system's
// language (the licence text itself is the notices' English): ctest runs
// this case a second time under an English locale, whose language wine
// gives the installer. Leaves dornis-installer-licence.bmp. Nothing is
// installed: the installer is ended on its licence page.
TEST_F(Win32WindowTest, InstallerPagesSpeakChineseWhateverTheSystemsLanguage) {
  const std::string setup = ScreenshotPath("dornis-setup.exe");
  ASSERT_NE(GetFileAttributesA(setup.c_str()), INVALID_FILE_ATTRIBUTES)
      << setup << " (made by scripts/build-windows.sh)";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::wstring command = L"\"" + W(setup.c_str()) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi));
  HWND installer = WaitForWindowOf(pi.dwProcessId, L"#32770");
  std::wstring header;
  std::vector<std::wstring> texts;
  if (installer) {
    // The welcome page; Next (id 1) leads to the licence page, whose title
    // is in the header (id 1037).
    const std::wstring welcome = TextOf(GetDlgItem(installer, 1037));
    SendMessageW(GetDlgItem(installer, IDOK), BM_CLICK, 0, 0);
    for (int i = 0; i < 100 && (header.empty() || header == welcome); ++i) {
      Sleep(100);
      header = TextOf(GetDlgItem(installer, 1037));
    }
    // The page's own texts come with it; a moment for them to be drawn.
    Sleep(500);
    EnumChildWindows(
        installer,
        [](HWND c, LPARAM p) -> BOOL {
          if (IsWindowVisible(c)) {
            reinterpret_cast<std::vector<std::wstring>*>(p)->push_back(TextOf(c));
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    texts.push_back(TextOf(installer));
    // Under an English locale wine draws the Chinese texts without a
    // Chinese font: that picture goes beside the readable one.
    SaveScreenshot(installer, ScreenshotPath(GetUserDefaultUILanguage() == 0x0804
                                                 ? "dornis-installer-licence.bmp"
                                                 : "dornis-installer-licence-english-system.bmp"));
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  ASSERT_NE(installer, nullptr) << "no window of the installer";
  EXPECT_EQ(header, W("许可证协议"));
  std::string all;
  for (const std::wstring& t : texts) all += U(t) + "\n";
  EXPECT_NE(all.find("我接受"), std::string::npos) << all;
  EXPECT_NE(all.find("取消"), std::string::npos) << all;
  EXPECT_NE(all.find("要阅读协议的其余部分"), std::string::npos) << all;
  EXPECT_EQ(all.find("License Agreement"), std::string::npos) << all;
  EXPECT_EQ(all.find("I Agree"), std::string::npos) << all;
}

// The program itself: started as a process, its window found by its class,
// closed as the operator would; the settings land next to the executable.
TEST_F(Win32WindowTest, ProgramStartsAsItsWindowAndSavesNextToItself) {
  std::string exe = dir_ / "dornis.exe";
  std::string program = Env::Default()->ExecutableDir() + DORNIS_WINDOW_REL;
  ASSERT_TRUE(CopyFileA(program.c_str(), exe.c_str(), FALSE)) << program;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string command = "\"" + exe + "\"";
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi));
  WaitForInputIdle(pi.hProcess, 60000);
  struct Find {
    DWORD pid;
    HWND found = nullptr;
  } find{pi.dwProcessId};
  for (int i = 0; i < 600 && !find.found; ++i) {
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Find*>(p);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          if (pid == f->pid && ClassOf(h) == kFormClassName && IsWindowVisible(h)) {
            f->found = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    if (!find.found) Sleep(100);
  }
  ASSERT_NE(find.found, nullptr) << "no window of the program";
  EXPECT_EQ(U(TextOf(find.found)), kProgramTitle);
  std::vector<Seen> seen;
  Enumerate(find.found, "", &seen);
  EXPECT_EQ(seen.size(), Layout().size());

  PostMessageW(find.found, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  EXPECT_EQ(status, 0u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::string file = GetFile(dir_ / "dornis.ini");
  EXPECT_NE(file.find("[quillon]"), std::string::npos) << file;
  EXPECT_NE(file.find("edit11=C:\\conn.php"), std::string::npos) << file;
}

}  // namespace
}  // namespace dornis
