#include "app/Unit1_win32.h"

#include <commctrl.h>
#include <windowsx.h>
#include <commdlg.h>
#include <shlobj.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dornis {

namespace {

using win32::FromWide;
using win32::SystemMessage;
using win32::ToWide;

enum class Kind { kGroupBox, kEdit, kPassword, kMemo, kButton, kCheckBox, kLabel };

// One control of the window: where it lies within its parent, at 96 DPI.
// The window's own controls and each group box's are listed in their tab
// order; that is also the order they are made in, so the keyboard moves
// through them in it. Labels take no focus and come last.
struct ControlDef {
  HWND TForm1::*field;
  const char* name;
  Kind kind;
  HWND TForm1::*parent;  // null: the window
  int left, top, width, height;
  const char* text;  // UTF-8
  bool visible;
};

// The first command id; each control's id is this plus its index below.
constexpr int kFirstId = 100;
// The preview's command: the item of 开始's context menu and Ctrl+P.
constexpr int kPreviewId = 1000;
constexpr char kPreviewItem[] = "预览(不做任何更改)\tCtrl+P";

// Every control of the window.
const ControlDef kControls[] = {
    {&TForm1::Edit1, "Edit1", Kind::kEdit, nullptr, 208, 88, 193, 21, "C:\\", true},
    {&TForm1::Button1, "Button1", Kind::kButton, nullptr, 408, 88, 113, 20, "站点根目录", true},
    {&TForm1::Edit2, "Edit2", Kind::kEdit, nullptr, 208, 128, 193, 21, "C:\\", true},
    {&TForm1::Button2, "Button2", Kind::kButton, nullptr, 408, 128, 113, 20, "选择原始文件目录", true},
    {&TForm1::GroupBox1, "GroupBox1", Kind::kGroupBox, nullptr, 200, 64, 329, 97, "网站程序复制", true},
    {&TForm1::GroupBox2, "GroupBox2", Kind::kGroupBox, nullptr, 200, 8, 329, 49, "数据库连接信息", true},
    {&TForm1::Edit3, "Edit3", Kind::kEdit, &TForm1::GroupBox2, 16, 16, 105, 21, "root", true},
    {&TForm1::Edit4, "Edit4", Kind::kPassword, &TForm1::GroupBox2, 136, 16, 105, 21, "", true},
    {&TForm1::Button3, "Button3", Kind::kButton, &TForm1::GroupBox2, 248, 16, 65, 20, "测试连接", true},
    {&TForm1::GroupBox3, "GroupBox3", Kind::kGroupBox, nullptr, 200, 168, 329, 185, "数据库复制", true},
    {&TForm1::CheckBox1, "CheckBox1", Kind::kCheckBox, &TForm1::GroupBox3, 16, 16, 121, 17, "是否复制数据库    ", true},
    {&TForm1::Edit9, "Edit9", Kind::kEdit, &TForm1::GroupBox3, 16, 40, 201, 21, "", true},
    {&TForm1::Edit10, "Edit10", Kind::kEdit, &TForm1::GroupBox3, 16, 64, 201, 21, "", true},
    {&TForm1::Button6, "Button6", Kind::kButton, &TForm1::GroupBox3, 240, 40, 73, 20, "脚本地址", true},
    {&TForm1::Button7, "Button7", Kind::kButton, &TForm1::GroupBox3, 240, 64, 73, 20, "原始目录", false},
    {&TForm1::Label5, "Label5", Kind::kLabel, &TForm1::GroupBox3, 12, 88, 186, 13, "自定义执行sql语句(一行一句)           ", true},
    {&TForm1::Label6, "Label6", Kind::kLabel, &TForm1::GroupBox3, 16, 165, 149, 13, "可用标签:^domain^=域名     ", true},
    {&TForm1::GroupBox4, "GroupBox4", Kind::kGroupBox, nullptr, 200, 360, 329, 113, "配置文件修改", true},
    {&TForm1::Edit5, "Edit5", Kind::kEdit, &TForm1::GroupBox4, 24, 152, 177, 21, "root", false},
    {&TForm1::Edit6, "Edit6", Kind::kEdit, &TForm1::GroupBox4, 24, 152, 177, 21, "", false},
    {&TForm1::Edit7, "Edit7", Kind::kEdit, &TForm1::GroupBox4, 16, 48, 177, 21, "test", true},
    {&TForm1::Edit8, "Edit8", Kind::kEdit, &TForm1::GroupBox4, 16, 80, 177, 21, "", true},
    {&TForm1::Edit11, "Edit11", Kind::kEdit, &TForm1::GroupBox4, 16, 16, 169, 21, "C:\\conn.php", true},
    {&TForm1::Button4, "Button4", Kind::kButton, &TForm1::GroupBox4, 192, 16, 129, 20, "选择(原始文件目录)", true},
    {&TForm1::Label3, "Label3", Kind::kLabel, &TForm1::GroupBox4, 200, 52, 99, 13, "数据库名字段         ", true},
    {&TForm1::Label4, "Label4", Kind::kLabel, &TForm1::GroupBox4, 200, 80, 96, 13, "网站域名字段        ", true},
    {&TForm1::Label1, "Label1", Kind::kLabel, &TForm1::GroupBox4, 208, 155, 120, 13, "数据库用户名字段        ", false},
    {&TForm1::Label2, "Label2", Kind::kLabel, &TForm1::GroupBox4, 216, 156, 105, 13, "数据库密码字段       ", false},
    {&TForm1::GroupBox5, "GroupBox5", Kind::kGroupBox, nullptr, 8, 8, 185, 465, "域名列表(一行一个)", true},
    {&TForm1::Memo1, "Memo1", Kind::kMemo, &TForm1::GroupBox5, 8, 16, 169, 441, "", true},
    {&TForm1::Button5, "Button5", Kind::kButton, nullptr, 407, 479, 121, 42, "开始", true},
    {&TForm1::Memo2, "Memo2", Kind::kMemo, nullptr, 216, 272, 297, 57, "", true},
    // Below the client area: never seen.
    {&TForm1::Memo3, "Memo3", Kind::kMemo, nullptr, 144, 568, 385, 41, "Memo3", true},
    {&TForm1::Memo4, "Memo4", Kind::kMemo, nullptr, 8, 480, 385, 41, "", true},
};

std::wstring FromUtf8(const char* utf8) {
  std::wstring wide;
  ToWide(utf8, &wide, CP_UTF8);
  return wide;
}

// Multi-line edits break lines with CR LF only.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

std::wstring WindowText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(std::max(n, 0)));
  return text;
}

int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FontInstalled(const wchar_t* face) {
  LOGFONTW lf = {};
  lf.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &lf, FontFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// The first of `faces` that is installed, or the system's dialog font.
HFONT MakeFont(std::initializer_list<const wchar_t*> faces, int height) {
  const wchar_t* face = L"MS Shell Dlg 2";
  for (const wchar_t* f : faces) {
    if (FontInstalled(f)) {
      face = f;
      break;
    }
  }
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

// A group box is the parent of the controls in it; it hands their
// notifications on to the window.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageW(GetParent(hwnd), message, wparam, lparam);
    default:
      return CallWindowProcW(base, hwnd, message, wparam, lparam);
  }
}

// A multi-line edit takes Enter (a new line) but leaves Tab and Escape to
// the window: Tab moves on, and Escape must not reach the edit, which would
// ask its parent to close (a group box would go with its controls).
LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  LRESULT result = CallWindowProcW(base, hwnd, message, wparam, lparam);
  if (message == WM_GETDLGCODE) {
    result &= ~DLGC_WANTALLKEYS;
    auto* msg = reinterpret_cast<const MSG*>(lparam);
    if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
      result |= DLGC_WANTALLKEYS;
    }
  }
  return result;
}

std::wstring DesktopDirectory() {
  wchar_t path[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path))) {
    return path;
  }
  return {};
}

// Centres `hwnd` on the work area of its monitor.
void CentreOnScreen(HWND hwnd) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  RECT r;
  GetWindowRect(hwnd, &r);
  const RECT& area = monitor.rcWork;
  int w = r.right - r.left;
  int h = r.bottom - r.top;
  SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - w) / 2,
               area.top + (area.bottom - area.top - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM) {
  if (message == BFFM_INITIALIZED) CentreOnScreen(hwnd);
  return 0;
}

BOOL CALLBACK DisableWindow(HWND hwnd, LPARAM list) {
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    EnableWindow(hwnd, FALSE);
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
  }
  return TRUE;
}

// Disables the thread's windows while a modal picker is open and restores
// them, and the system's error mode, when it closes.
class ModalScope {
 public:
  ModalScope() : error_mode_(SetErrorMode(SEM_FAILCRITICALERRORS)) {
    EnumThreadWindows(GetCurrentThreadId(), DisableWindow,
                      reinterpret_cast<LPARAM>(&disabled_));
  }
  ~ModalScope() {
    for (HWND hwnd : disabled_) {
      if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
    }
    SetErrorMode(error_mode_);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  UINT error_mode_;
  std::vector<HWND> disabled_;
};

// Hands every pending message of the thread to its window. False when the
// program is to end (WM_QUIT, which is posted again for the main loop).
bool PumpMessages(HWND dialog_window) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (dialog_window && IsDialogMessageW(dialog_window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    form->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return form->HandleMessage(message, wparam, lparam);
}

TForm1::TForm1(std::string settings_path, Env* env) : code_page_(CodePage::System()) {
  TRunContext run;
  run.env = env;
  run.code_page = code_page_;
  run.record_dir = RecordDirBeside(settings_path);
  presenter_ = std::make_unique<TMainPresenter>(static_cast<IMainView*>(this),
                                                std::move(settings_path), run);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FormProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kFormClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("RegisterClassEx: " + SystemMessage(GetLastError()));
  }

  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (dpi_ <= 0) dpi_ = 96;

  // A fixed-size dialog frame with a caption and a close button that stays
  // on top of other windows.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_CONTROLPARENT |
                         WS_EX_APPWINDOW;
  RECT frame = {0, 0, Scale(kFormClientWidth), Scale(kFormClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  std::wstring caption = FromUtf8(kProgramTitle);
  if (!CreateWindowExW(ex_style, kFormClassName, caption.c_str(), style, Scale(kFormLeft),
                       Scale(kFormTop), frame.right - frame.left, frame.bottom - frame.top,
                       nullptr, nullptr, instance, this)) {
    throw std::runtime_error("CreateWindowEx: " + SystemMessage(GetLastError()));
  }

  font_ = MakeFont({L"Tahoma"}, -Scale(11));
  sans_serif_font_ = MakeFont({L"MS Sans Serif", L"Tahoma"}, -Scale(11));
  start_font_ = MakeFont({L"微软雅黑", L"Microsoft YaHei", L"Tahoma"}, -Scale(13));
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  CreateControls();
  ACCEL preview = {FCONTROL | FVIRTKEY, 'P', kPreviewId};
  accelerators_ = CreateAcceleratorTableW(&preview, 1);
  presenter_->FormCreate();
}

TForm1::~TForm1() {
  if (hwnd_ && IsWindow(hwnd_)) {
    // The window no longer calls into this object while it goes.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  presenter_.reset();
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
  for (HFONT f : {font_, sans_serif_font_, start_font_}) {
    if (f) DeleteObject(f);
  }
}

int TForm1::Scale(int px) const { return MulDiv(px, dpi_, 96); }

void TForm1::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  int id = kFirstId;
  for (const ControlDef& def : kControls) {
    const wchar_t* cls = L"BUTTON";
    DWORD style = WS_CHILD | (def.visible ? WS_VISIBLE : 0);
    DWORD ex_style = 0;
    switch (def.kind) {
      case Kind::kGroupBox:
        style |= BS_GROUPBOX;
        // The keyboard moves into the controls it holds.
        ex_style |= WS_EX_CONTROLPARENT;
        break;
      case Kind::kButton:
        style |= WS_TABSTOP | WS_GROUP |
                 (def.field == &TForm1::Button5 ? BS_OWNERDRAW : BS_PUSHBUTTON);
        break;
      case Kind::kCheckBox:
        style |= WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX;
        break;
      case Kind::kEdit:
      case Kind::kPassword:
        cls = L"EDIT";
        style |= WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL |
                 (def.kind == Kind::kPassword ? ES_PASSWORD : 0);
        ex_style |= WS_EX_CLIENTEDGE;
        break;
      case Kind::kMemo:
        // No scroll bars; long lines wrap.
        cls = L"EDIT";
        style |= WS_TABSTOP | WS_GROUP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL |
                 (def.field == &TForm1::Memo4 ? ES_READONLY : 0);
        ex_style |= WS_EX_CLIENTEDGE;
        break;
      case Kind::kLabel:
        cls = L"STATIC";
        style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        break;
    }
    HWND parent = def.parent ? this->*def.parent : hwnd_;
    std::wstring text = WithCrLf(FromUtf8(def.text));
    HWND h = CreateWindowExW(ex_style, cls, text.c_str(), style, Scale(def.left),
                             Scale(def.top), Scale(def.width), Scale(def.height), parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                             nullptr);
    if (!h) {
      throw std::runtime_error(std::string("CreateWindowEx ") + def.name + ": " +
                               SystemMessage(GetLastError()));
    }
    ++id;
    this->*def.field = h;
    // Each control below the ones made before it: the keyboard's order.
    SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (def.kind == Kind::kGroupBox) {
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        SetWindowLongPtrW(h, GWLP_WNDPROC,
                                          reinterpret_cast<LONG_PTR>(GroupBoxProc)));
    }
    if (def.kind == Kind::kMemo) {
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        SetWindowLongPtrW(h, GWLP_WNDPROC,
                                          reinterpret_cast<LONG_PTR>(MemoProc)));
    }
    if (def.kind == Kind::kEdit || def.kind == Kind::kPassword || def.kind == Kind::kMemo) {
      // As long as the operator types: a domain list may be long.
      SendMessageW(h, EM_SETLIMITTEXT, 0, 0);
    }
  }
  SendMessageW(Edit4, EM_SETPASSWORDCHAR, L'*', 0);
  SendMessageW(CheckBox1, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Button1, WM_SETFONT, reinterpret_cast<WPARAM>(sans_serif_font_), FALSE);
  SendMessageW(Button3, WM_SETFONT, reinterpret_cast<WPARAM>(sans_serif_font_), FALSE);
  SendMessageW(Button5, WM_SETFONT, reinterpret_cast<WPARAM>(start_font_), FALSE);
}

void TForm1::Show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetFocus(Edit1);
}

bool TForm1::PreTranslateMessage(MSG* msg) {
  if (msg->hwnd != hwnd_ && !IsChild(hwnd_, msg->hwnd)) return false;
  // Ctrl+P anywhere in the window: the preview.
  if (accelerators_ && TranslateAcceleratorW(hwnd_, accelerators_, msg)) return true;
  return IsDialogMessageW(hwnd_, msg) != FALSE;
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kPreviewId) {
        presenter_->PreviewClick();
      } else if (HIWORD(wparam) == BN_CLICKED) {
        OnCommand(LOWORD(wparam));
      }
      return 0;
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wparam) == Button5) {
        ShowStartMenu(lparam);
        return 0;
      }
      break;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->hwndItem == Button5) {
        DrawStartButton(item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
      // The program log is read-only but looks like the other text boxes.
      if (reinterpret_cast<HWND>(lparam) == Memo4) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_CLOSE:
      FormClose();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void TForm1::OnCommand(int id) {
  int index = id - kFirstId;
  if (index < 0 || index >= static_cast<int>(std::size(kControls))) return;
  HWND TForm1::*field = kControls[index].field;
  if (field == &TForm1::Button1) Button1Click();
  if (field == &TForm1::Button2) Button2Click();
  if (field == &TForm1::Button3) Button3Click();
  if (field == &TForm1::Button4) Button4Click();
  if (field == &TForm1::Button5) Button5Click();
  if (field == &TForm1::Button6) Button6Click();
  if (field == &TForm1::Button7) Button7Click();
}

void TForm1::DrawStartButton(const DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  RECT r = item->rcItem;
  bool pressed = (item->itemState & ODS_SELECTED) != 0;
  // The platform's button, with the text in red.
  HTHEME theme = OpenThemeData(item->hwndItem, L"BUTTON");
  if (theme) {
    int state = pressed ? PBS_PRESSED : PBS_NORMAL;
    if (IsThemeBackgroundPartiallyTransparent(theme, BP_PUSHBUTTON, state)) {
      DrawThemeParentBackground(item->hwndItem, dc, &r);
    }
    DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &r, nullptr);
    CloseThemeData(theme);
  } else {
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  }
  std::wstring text = WindowText(item->hwndItem);
  HGDIOBJ old_font = SelectObject(dc, start_font_);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 0, 0));
  RECT text_rect = r;
  if (pressed) OffsetRect(&text_rect, 1, 1);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_rect,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old_font);
  if (item->itemState & ODS_FOCUS) {
    RECT focus = r;
    InflateRect(&focus, -Scale(4), -Scale(4));
    DrawFocusRect(dc, &focus);
  }
}

void TForm1::ShowStartMenu(LPARAM where) {
  POINT at = {GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  if (where == -1) {
    // From the keyboard (Shift+F10, the menu key): below the button.
    RECT r;
    GetWindowRect(Button5, &r);
    at = {r.left, r.bottom};
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kPreviewId, FromUtf8(kPreviewItem).c_str());
  int chosen = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN,
                                at.x, at.y, hwnd_, nullptr);
  DestroyMenu(menu);
  if (chosen == kPreviewId) presenter_->PreviewClick();
}

void TForm1::FormClose() {
  if (presenter_->CloseQuery()) DestroyWindow(hwnd_);
}

HWND TForm1::Control(TControl control) const {
  switch (control) {
    case TControl::Edit1: return Edit1;
    case TControl::Edit2: return Edit2;
    case TControl::Edit3: return Edit3;
    case TControl::Edit4: return Edit4;
    case TControl::Edit5: return Edit5;
    case TControl::Edit6: return Edit6;
    case TControl::Edit7: return Edit7;
    case TControl::Edit8: return Edit8;
    case TControl::Edit9: return Edit9;
    case TControl::Edit10: return Edit10;
    case TControl::Edit11: return Edit11;
    case TControl::Memo1: return Memo1;
    case TControl::Memo2: return Memo2;
    case TControl::Memo4: return Memo4;
    case TControl::Button6: return Button6;
    case TControl::Button7: return Button7;
  }
  return nullptr;
}

std::wstring TForm1::Wide(const std::string& text) const {
  std::wstring wide;
  if (!ToWide(text, &wide, code_page_.id())) {
    // A byte that is no character (a lone lead byte): shown as U+FFFD.
    ToWide(code_page_.ToUtf8(text), &wide, CP_UTF8);
  }
  return wide;
}

std::string TForm1::Narrow(const std::wstring& text) const {
  return FromWide(text, code_page_.id());
}

std::string TForm1::Text(TControl control) const {
  return Narrow(WindowText(Control(control)));
}

void TForm1::SetText(TControl control, const std::string& text) {
  SetWindowTextW(Control(control), WithCrLf(Wide(text)).c_str());
}

void TForm1::SetVisible(TControl control, bool visible) {
  ShowWindow(Control(control), visible ? SW_SHOWNA : SW_HIDE);
}

bool TForm1::Checked() const {
  return SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::SetChecked(bool checked) {
  SendMessageW(CheckBox1, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TForm1::SetCaption(const std::string& text) {
  SetWindowTextW(hwnd_, Wide(text).c_str());
}

void TForm1::AppendLog(const std::string& line) {
  // The log keeps its newest part: an edit holds only so much, and a long
  // run writes many lines.
  constexpr int kKeep = 256 * 1024;
  int length = GetWindowTextLengthW(Memo4);
  if (length > 2 * kKeep) {
    SendMessageW(Memo4, EM_SETSEL, 0, length - kKeep);
    SendMessageW(Memo4, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    length = GetWindowTextLengthW(Memo4);
  }
  std::wstring text = (length > 0 ? L"\r\n" : L"") + WithCrLf(Wide(line));
  SendMessageW(Memo4, EM_SETSEL, length, length);
  SendMessageW(Memo4, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(Memo4, EM_SCROLLCARET, 0, 0);
}

void TForm1::ShowMessage(const std::string& text) {
  MessageBoxW(hwnd_, Wide(text).c_str(), FromUtf8(kProgramTitle).c_str(), MB_OK);
}

void TForm1::ShowLongMessage(const std::string& text) {
  ShowLongText(hwnd_, FromUtf8(kProgramTitle), Wide(text));
}

bool TForm1::Ask(const std::string& question) {
  return MessageBoxW(hwnd_, Wide(question).c_str(), FromUtf8(kProgramTitle).c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::optional<std::string> TForm1::PickFolder(const std::string& caption) {
  // The newer, resizable style needs a single-threaded apartment; in a
  // multi-threaded one the older style is all there is.
  HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool single_threaded = SUCCEEDED(apartment);
  std::wstring title = Wide(caption);
  BROWSEINFOW bi = {};
  bi.hwndOwner = hwnd_;
  bi.pidlRoot = nullptr;  // the desktop
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON |
               (single_threaded ? BIF_NEWDIALOGSTYLE : 0);
  bi.lpfn = BrowseCallback;
  std::wstring path;
  {
    ModalScope modal;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&bi)) {
      wchar_t buffer[MAX_PATH] = {};
      if (SHGetPathFromIDListW(list, buffer)) path = buffer;
      CoTaskMemFree(list);
    }
  }
  if (single_threaded) CoUninitialize();
  if (path.empty()) return std::nullopt;
  bool lossless = false;
  std::string narrow = FromWide(path, code_page_.id(), &lossless);
  if (!lossless) {
    // Such a name would reach the runs as another one.
    ShowMessage(code_page_.FromUtf8("路径含有系统代码页无法表示的字符: ") + narrow);
    return std::nullopt;
  }
  return narrow;
}

std::optional<std::string> TForm1::PickFile(const std::string& start_dir) {
  std::vector<wchar_t> file(32768, L'\0');
  std::wstring dir = start_dir.empty() ? DesktopDirectory() : Wide(start_dir);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
  // The picker leaves the working directory as it was.
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) {
    DWORD error = CommDlgExtendedError();
    if (error != 0) {
      // The dialog itself failed (a start path too long, say).
      ShowMessage(code_page_.FromUtf8("打开文件对话框失败, 错误代码 ") +
                  std::to_string(error));
    }
    return std::nullopt;
  }
  bool lossless = false;
  std::string narrow = FromWide(file.data(), code_page_.id(), &lossless);
  if (!lossless) {
    ShowMessage(code_page_.FromUtf8("路径含有系统代码页无法表示的字符: ") + narrow);
    return std::nullopt;
  }
  return narrow;
}

void TForm1::ProcessMessages() { PumpMessages(hwnd_); }

void TForm1::Close() { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

// The long-text window.

namespace {

constexpr wchar_t kLongTextClass[] = L"TLongTextForm";
constexpr int kCopyId = 10;

struct LongText {
  HWND edit = nullptr;
  HWND copy = nullptr;
  HWND ok = nullptr;
  HFONT font = nullptr;
  int dpi = 96;
  bool done = false;
};

void LayOut(HWND hwnd, LongText* lt) {
  RECT r;
  GetClientRect(hwnd, &r);
  int margin = MulDiv(8, lt->dpi, 96);
  int bw = MulDiv(75, lt->dpi, 96);
  int bh = MulDiv(25, lt->dpi, 96);
  int y = r.bottom - margin - bh;
  MoveWindow(lt->edit, margin, margin, r.right - 2 * margin, y - 2 * margin, TRUE);
  MoveWindow(lt->ok, r.right - margin - bw, y, bw, bh, TRUE);
  MoveWindow(lt->copy, r.right - 2 * (margin + bw), y, bw, bh, TRUE);
}

void CopyToClipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(mem)) {
      memcpy(p, text.c_str(), bytes);
      GlobalUnlock(mem);
      if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
}

LRESULT CALLBACK LongTextProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* lt = reinterpret_cast<LongText*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
          reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_SIZE:
      if (lt && lt->edit) LayOut(hwnd, lt);
      return 0;
    case WM_COMMAND:
      if (!lt) break;
      if (LOWORD(wparam) == kCopyId) {
        CopyToClipboard(hwnd, WindowText(lt->edit));
      } else if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        lt->done = true;
      }
      return 0;
    case WM_CLOSE:
      if (lt) lt->done = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void ShowLongText(HWND owner, const std::wstring& caption, const std::wstring& text) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = LongTextProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kLongTextClass;
  RegisterClassExW(&wc);

  LongText lt;
  HDC screen = GetDC(nullptr);
  lt.dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (lt.dpi <= 0) lt.dpi = 96;

  // As large as the text wants, within most of the screen.
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  int width = std::min<int>(MulDiv(640, lt.dpi, 96), (area.right - area.left) * 9 / 10);
  int height = std::min<int>(MulDiv(480, lt.dpi, 96), (area.bottom - area.top) * 8 / 10);

  HWND hwnd = CreateWindowExW(
      WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | (owner ? WS_EX_TOPMOST : 0),
      kLongTextClass, caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
      area.left + (area.right - area.left - width) / 2,
      area.top + (area.bottom - area.top - height) / 2, width, height, owner, nullptr,
      instance, &lt);
  if (!hwnd) {
    // Without the window the text still reaches the operator.
    MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK);
    return;
  }
  lt.font = CreateFontW(-MulDiv(12, lt.dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                        FontInstalled(L"Tahoma") ? L"Tahoma" : L"MS Shell Dlg 2");
  std::wstring shown = WithCrLf(text);
  lt.edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL |
                                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                            0, 0, 0, 0, hwnd, nullptr, instance, nullptr);
  SendMessageW(lt.edit, EM_SETLIMITTEXT, 0, 0);
  SetWindowTextW(lt.edit, shown.c_str());
  std::wstring copy_text = FromUtf8("复制");
  std::wstring ok_text = FromUtf8("确定");
  lt.copy = CreateWindowExW(0, L"BUTTON", copy_text.c_str(),
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
                            hwnd, reinterpret_cast<HMENU>(kCopyId), instance, nullptr);
  lt.ok = CreateWindowExW(0, L"BUTTON", ok_text.c_str(),
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                          hwnd, reinterpret_cast<HMENU>(IDOK), instance, nullptr);
  for (HWND h : {lt.edit, lt.copy, lt.ok}) {
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(lt.font), FALSE);
  }
  LayOut(hwnd, &lt);

  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetFocus(lt.ok);
  MSG msg;
  bool quit = false;
  while (!lt.done && !quit) {
    int got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      quit = true;
      break;
    }
    if (IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner comes back before this window goes, so that it is activated.
  if (owner) EnableWindow(owner, TRUE);
  DestroyWindow(hwnd);
  DeleteObject(lt.font);
  if (owner) SetActiveWindow(owner);
}

}  // namespace dornis
