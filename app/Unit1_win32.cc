/*
 * Runs the main window directly on the Win32 API: it builds the controls from the layout table,
 * turns clicks and close requests into calls of the presenter, and carries out what the presenter
 * asks of its view. Messages reach FormProc, which finds the object in the window's user data and
 * calls HandleMessage; controls inside a group box get there through GroupBoxProc. Text crosses
 * between the controls' UTF-16 and the core's code page in Wide and Narrow, while picked paths
 * leave as UTF-8. The constructor's order matters: presenter, window, fonts, controls, then
 * FormCreate. Long texts get a separate window with its own modal message loop.
 */
#include "app/Unit1_win32.h"

#include <commctrl.h>
#include <windowsx.h>
#include <commdlg.h>
#include <shlobj.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dornis {

namespace {

using win32::FromWide;
using win32::SystemMessage;
using win32::ToWide;

// The first command id; each control's id is this plus its index in the
// layout's table.
constexpr int kFirstId = 100;
// The preview's command: the item of 开始's context menu and Ctrl+P.
constexpr int kPreviewId = 1000;
constexpr char kPreviewItem[] = "预览(不做任何更改)\tCtrl+P";

// For the program's own literals and layout texts, which are UTF-8 whatever the code page; text
// coming from the core goes through Wide instead.
std::wstring FromUtf8(const char* utf8) {
  std::wstring wide;
  ToWide(utf8, &wide, CP_UTF8);
  return wide;
}

// Multi-line edits break lines with CR LF only.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  // Adds a CR only before an LF that has none, so text already in CR LF form passes unchanged:
  // "a\nb\r\nc" becomes "a\r\nb\r\nc". A leading LF has no character before it, hence the test for
  // 0.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

std::wstring WindowText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  // One more character than the reported length, for the terminator. The reported length may
  // exceed what is then copied, so the second count decides the final size; an empty or missing
  // window gives an empty string.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(std::max(n, 0)));
  return text;
}

// Being called at all means the face exists. Sets the flag FontInstalled passed in and returns 0
// to stop the enumeration at the first match.
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FontInstalled(const wchar_t* face) {
  LOGFONTW lf = {};
  // DEFAULT_CHARSET finds the face whatever character sets it supports. The structure starts
  // zeroed and at most LF_FACESIZE - 1 characters are copied, so the name stays terminated even
  // when cut.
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
    // An empty name is passed over because the enumeration takes it to mean any face and would
    // report it as installed.
    if (*f != L'\0' && FontInstalled(f)) {
      face = f;
      break;
    }
  }
  // A negative height, as the constructor passes, asks for the character height, a positive one
  // for the taller cell height. The caller owns the font and must delete it.
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

// A group box is the parent of the controls in it; it hands their
// notifications on to the window.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The button class's own procedure, stored here by CreateControls when it installed this one.
  auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // The result must travel back as well: for the colour messages it is the brush the control
      // paints with.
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
    // lparam holds the key message the dialog manager is about to handle, or null when it asks in
    // general. Only a Return key press is claimed, so it reaches the edit as a new line; other
    // keys lose the claim the edit's own procedure may have made.
    result &= ~DLGC_WANTALLKEYS;
    auto* msg = reinterpret_cast<const MSG*>(lparam);
    if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
      result |= DLGC_WANTALLKEYS;
    }
  }
  return result;
}

// Empty when the system gives no desktop folder.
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
  // Half of the spare room goes on each side: a 400 pixel window on a work area from 0 to 1920
  // starts at (1920 - 400) / 2 = 760. SWP_NOSIZE makes the two zero sizes ignored.
  SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - w) / 2,
               area.top + (area.bottom - area.top - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The folder picker has no position setting of its own, so it is moved once it reports that it is
// initialized.
int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM) {
  if (message == BFFM_INITIALIZED) CentreOnScreen(hwnd);
  return 0;
}

BOOL CALLBACK DisableWindow(HWND hwnd, LPARAM list) {
  // Only windows that were usable are disabled and listed, so that ModalScope does not later
  // enable one that was already disabled for another reason.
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
  // SetErrorMode returns the mode it replaces, which the destructor puts back. The setting holds
  // for the whole process, so it must not outlast the picker.
  ModalScope() : error_mode_(SetErrorMode(SEM_FAILCRITICALERRORS)) {
    EnumThreadWindows(GetCurrentThreadId(), DisableWindow,
                      reinterpret_cast<LPARAM>(&disabled_));
  }
  ~ModalScope() {
    for (HWND hwnd : disabled_) {
      // A listed window may have been destroyed while the picker was open.
      if (IsWindow(hwnd)) EnableWindow(hwnd, TRUE);
    }
    SetErrorMode(error_mode_);
  }
  // A copy would restore the windows and the error mode a second time, so copying is ruled out.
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
    // PeekMessage has already taken the quit message off the queue; without posting it again the
    // main loop would wait forever.
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    // Gives Tab, Enter and the arrow keys their dialog meaning while a run is pumping. The
    // accelerator table is not consulted here, only in PreTranslateMessage.
    if (dialog_window && IsDialogMessageW(dialog_window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace

// Binds the window to its object. WM_NCCREATE carries the pointer given to CreateWindowEx, and
// hwnd_ is set here because HandleMessage needs it before that call returns. Messages that arrive
// earlier, or after the destructor has cleared the pointer, get the default handling.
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
  // Worked out before settings_path is moved into the presenter below. The presenter in turn
  // exists before the window, since window messages may call it.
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
  // A second window in the same process finds the class already registered, which is no failure.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("RegisterClassEx: " + SystemMessage(GetLastError()));
  }

  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // 96 is the density at which Scale leaves the layout's pixels unchanged.
  if (dpi_ <= 0) dpi_ = 96;

  // A fixed-size dialog frame with a caption and a close button that stays
  // on top of other windows.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // WS_EX_CONTROLPARENT lets the keyboard navigation enter the child controls, and WS_EX_APPWINDOW
  // gives this popup window a taskbar button.
  const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_CONTROLPARENT |
                         WS_EX_APPWINDOW;
  RECT frame = {0, 0, Scale(kFormClientWidth), Scale(kFormClientHeight)};
  // The layout gives client sizes, CreateWindowEx wants outer ones. The rectangle grows on all
  // sides, so its left and top turn negative: a client width of 600 with 3 pixel borders runs from
  // -3 to 603, an outer width of 606.
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  std::wstring caption = FromUtf8(kProgramTitle);
  if (!CreateWindowExW(ex_style, kFormClassName, caption.c_str(), style, Scale(kFormLeft),
                       Scale(kFormTop), frame.right - frame.left, frame.bottom - frame.top,
                       nullptr, nullptr, instance, this)) {
    throw std::runtime_error("CreateWindowEx: " + SystemMessage(GetLastError()));
  }

  for (TFont font : {TFont::kForm, TFont::kSansSerif, TFont::kStart}) {
    // The converted face name is a temporary that lives until the end of the statement below,
    // which is long enough because MakeFont does not keep the pointer.
    const TFontDef& def = FontDef(font);
    // Where the face is not installed: its English name, then the window's.
    fonts_[static_cast<int>(font)] =
        MakeFont({FromUtf8(def.face).c_str(), font == TFont::kStart ? L"Microsoft YaHei" : L"",
                  L"Tahoma"},
                 -Scale(def.pixel_size));
  }
  SendMessageW(hwnd_, WM_SETFONT,
               reinterpret_cast<WPARAM>(fonts_[static_cast<int>(TFont::kForm)]), FALSE);
  CreateControls();
  ACCEL preview = {FCONTROL | FVIRTKEY, 'P', kPreviewId};
  accelerators_ = CreateAcceleratorTableW(&preview, 1);
  // Last, because the presenter works through the view and needs the controls in place.
  presenter_->FormCreate();
}

TForm1::~TForm1() {
  // After FormClose the window is already gone, yet hwnd_ still holds its old value, so IsWindow
  // decides.
  if (hwnd_ && IsWindow(hwnd_)) {
    // The window no longer calls into this object while it goes.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    // With the pointer cleared, WM_DESTROY gets the default handling and posts no quit message;
    // only a window closed through FormClose ends the message loop.
    DestroyWindow(hwnd_);
  }
  presenter_.reset();
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
  // The fonts go after the window, since its controls draw with them until they are destroyed.
  for (HFONT f : fonts_) {
    if (f) DeleteObject(f);
  }
}

// Converts layout pixels, meant for 96 dpi, to the screen's, rounding to the nearest: 75 becomes
// 94 at 120 dpi (93.75).
int TForm1::Scale(int px) const { return MulDiv(px, dpi_, 96); }

void TForm1::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::span<const TControlDef> table = Controls();
  // Slots follow the layout table, not the order of creation. They start as null so that Control
  // can tell a control that is not made yet.
  controls_.assign(table.size(), nullptr);
  // In the keyboard's order: the dialog manager's Tab follows the order the
  // controls are made in.
  for (const TControlDef* def : KeyboardOrder()) {
    // The entries of KeyboardOrder point into the table itself, so the distance from its start is
    // the control's index.
    const size_t index = static_cast<size_t>(def - table.data());
    const wchar_t* cls = L"BUTTON";
    DWORD style = WS_CHILD | (def->visible ? WS_VISIBLE : 0);
    DWORD ex_style = 0;
    switch (def->kind) {
      case TControlKind::kGroupBox:
        style |= BS_GROUPBOX;
        // The keyboard moves into the controls it holds.
        ex_style |= WS_EX_CONTROLPARENT;
        break;
      // WS_GROUP on every tab stop makes each control a group of its own, so the arrow keys do not
      // wander from one to the next.
      case TControlKind::kButton:
        // The start button draws its red text itself.
        style |= WS_TABSTOP | WS_GROUP |
                 (def->font == TFont::kStart ? BS_OWNERDRAW : BS_PUSHBUTTON);
        break;
      case TControlKind::kCheckBox:
        style |= WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX;
        break;
      case TControlKind::kEdit:
      case TControlKind::kPassword:
        cls = L"EDIT";
        // ES_AUTOHSCROLL lets the text grow past the box's width; without it typing would stop at
        // the right edge.
        style |= WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL |
                 (def->kind == TControlKind::kPassword ? ES_PASSWORD : 0);
        ex_style |= WS_EX_CLIENTEDGE;
        break;
      case TControlKind::kMemo:
      case TControlKind::kLog:
        // No scroll bars; long lines wrap.
        cls = L"EDIT";
        // Lines wrap because ES_AUTOHSCROLL is left out here; ES_AUTOVSCROLL lets the text run on
        // below the visible part.
        style |= WS_TABSTOP | WS_GROUP | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL |
                 (def->kind == TControlKind::kLog ? ES_READONLY : 0);
        ex_style |= WS_EX_CLIENTEDGE;
        break;
      case TControlKind::kLabel:
        cls = L"STATIC";
        // SS_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
        style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        break;
    }
    // A group box must come before its controls in KeyboardOrder. If it does not, Control returns
    // null and the check below names the box.
    HWND parent = def->parent ? Control(def->parent) : hwnd_;
    if (parent == nullptr) {
      throw std::logic_error(std::string("CreateWindowEx ") + def->name + ": its group box " +
                             def->parent + " is not made yet");
    }
    std::wstring text = WithCrLf(FromUtf8(def->text));
    // The position is relative to the parent, so a control in a group box is placed from the box's
    // corner. The id is 100 plus the index, which OnCommand reverses; the table must stay below
    // 900 entries or an id would meet kPreviewId, 1000.
    HWND h = CreateWindowExW(ex_style, cls, text.c_str(), style, Scale(def->rect.left),
                             Scale(def->rect.top), Scale(def->rect.width),
                             Scale(def->rect.height), parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + index)),
                             instance, nullptr);
    if (!h) {
      throw std::runtime_error(std::string("CreateWindowEx ") + def->name + ": " +
                               SystemMessage(GetLastError()));
    }
    controls_[index] = h;
    // Each control below the ones made before it: the keyboard's order.
    SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[static_cast<int>(def->font)]),
                 FALSE);
    if (def->kind == TControlKind::kGroupBox) {
      // The inner call installs GroupBoxProc and returns the procedure it replaces; the outer one
      // stores that in the user data, where GroupBoxProc looks for it. The memos below are handled
      // in the same way.
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        SetWindowLongPtrW(h, GWLP_WNDPROC,
                                          reinterpret_cast<LONG_PTR>(GroupBoxProc)));
    }
    if (def->kind == TControlKind::kMemo || def->kind == TControlKind::kLog) {
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        SetWindowLongPtrW(h, GWLP_WNDPROC,
                                          reinterpret_cast<LONG_PTR>(MemoProc)));
    }
    // Fixes the mask to an asterisk, whatever character the edit would use by default.
    if (def->kind == TControlKind::kPassword) SendMessageW(h, EM_SETPASSWORDCHAR, L'*', 0);
    // Compares the characters of the class name, not the pointers, as equal literals need not
    // share an address.
    if (cls == std::wstring_view(L"EDIT")) {
      // As long as the operator types: a domain list may be long.
      SendMessageW(h, EM_SETLIMITTEXT, 0, 0);
    }
  }
}

HWND TForm1::Control(const char* name) const {
  // No exception: the window procedure asks too, and may be asked before
  // every control is made.
  const TControlDef* def = FindControl(name);
  // An unknown name gets an index one past the end, which the range check turns into null. The
  // same check covers calls made while controls_ is still empty.
  const size_t index = def ? static_cast<size_t>(def - Controls().data()) : controls_.size();
  return index < controls_.size() ? controls_[index] : nullptr;
}

void TForm1::Show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  // Needs the window to be visible, so it follows ShowWindow.
  SetFocus(Control(TControl::Edit1));
}

bool TForm1::PreTranslateMessage(MSG* msg) {
  // Messages for other windows, and thread messages without a window, are left to the caller's
  // normal dispatch.
  if (msg->hwnd != hwnd_ && !IsChild(hwnd_, msg->hwnd)) return false;
  // Ctrl+P anywhere in the window: the preview.
  if (accelerators_ && TranslateAcceleratorW(hwnd_, accelerators_, msg)) return true;
  // True means the message has been dealt with, dispatch included, and the caller must not
  // dispatch it again. The accelerators come first because this call would otherwise hand Ctrl+P
  // to the focused control.
  return IsDialogMessageW(hwnd_, msg) != FALSE;
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Tested before the notification code: an accelerator arrives with 1 in the high word, not
      // BN_CLICKED, which is 0. Other notifications, such as an edit's changes, match neither test
      // and are dropped.
      if (LOWORD(wparam) == kPreviewId) {
        presenter_->PreviewClick();
      } else if (HIWORD(wparam) == BN_CLICKED) {
        OnCommand(LOWORD(wparam));
      }
      return 0;
    case WM_CONTEXTMENU:
      // The message climbs from the clicked control through its parents, but wparam still names
      // the control.
      if (reinterpret_cast<HWND>(wparam) == Control("Button5")) {
        ShowStartMenu(lparam);
        return 0;
      }
      break;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->hwndItem == Control("Button5")) {
        DrawStartButton(item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
      // The program log is read-only but looks like the other text boxes.
      if (reinterpret_cast<HWND>(lparam) == Control(TControl::Memo4)) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        // The brush belongs to the system and must not be deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_CLOSE:
      // Does not fall through to DefWindowProc, which would destroy the window without asking the
      // presenter.
      FormClose();
      return 0;
    case WM_DESTROY:
      // Ends the message loop with exit code 0.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void TForm1::OnCommand(int id) {
  const std::span<const TControlDef> table = Controls();
  const int index = id - kFirstId;
  // The dialog manager sends IDOK (1) and IDCANCEL (2) for Enter and Escape; they give -99 and -98
  // and are dropped here, so neither key closes the window. Id 103 gives entry 3.
  if (index < 0 || index >= static_cast<int>(table.size())) return;
  // Null for a control without a command, whose clicks then do nothing.
  if (TMainPresenter::TClick click = TMainPresenter::ClickOf(table[static_cast<size_t>(index)].name)) {
    (presenter_.get()->*click)();
  }
}

void TForm1::DrawStartButton(const DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  RECT r = item->rcItem;
  bool pressed = (item->itemState & ODS_SELECTED) != 0;
  // The platform's button, with the text in red.
  HTHEME theme = OpenThemeData(item->hwndItem, L"BUTTON");
  // No theme is available when visual styles are off; the classic button frame is drawn then.
  if (theme) {
    int state = pressed ? PBS_PRESSED : PBS_NORMAL;
    // The rounded corners let the parent show through, so its background has to be painted first.
    if (IsThemeBackgroundPartiallyTransparent(theme, BP_PUSHBUTTON, state)) {
      DrawThemeParentBackground(item->hwndItem, dc, &r);
    }
    DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &r, nullptr);
    CloseThemeData(theme);
  } else {
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  }
  // Read from the window each time, because SetText may have changed the button's text.
  std::wstring text = WindowText(item->hwndItem);
  HGDIOBJ old_font = SelectObject(dc, fonts_[static_cast<int>(TFont::kStart)]);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 0, 0));
  RECT text_rect = r;
  // The text moves one pixel right and down with the pressed button.
  if (pressed) OffsetRect(&text_rect, 1, 1);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_rect,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The device context is only lent for this message and must be handed back with its own font
  // selected.
  SelectObject(dc, old_font);
  if (item->itemState & ODS_FOCUS) {
    RECT focus = r;
    InflateRect(&focus, -Scale(4), -Scale(4));
    DrawFocusRect(dc, &focus);
  }
}

void TForm1::ShowStartMenu(LPARAM where) {
  // Screen coordinates, read as signed values: on a monitor left of or above the primary one they
  // are negative.
  POINT at = {GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  if (where == -1) {
    // From the keyboard (Shift+F10, the menu key): below the button.
    RECT r;
    GetWindowRect(Control("Button5"), &r);
    at = {r.left, r.bottom};
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kPreviewId, FromUtf8(kPreviewItem).c_str());
  // TPM_RETURNCMD returns the chosen id, or 0 when the menu is dismissed, and sends no WM_COMMAND,
  // so the preview starts once, after the menu is destroyed.
  int chosen = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN,
                                at.x, at.y, hwnd_, nullptr);
  DestroyMenu(menu);
  if (chosen == kPreviewId) presenter_->PreviewClick();
}

void TForm1::FormClose() {
  // When the presenter refuses, the window stays open. Otherwise destroying it leads to WM_DESTROY
  // and the end of the message loop.
  if (presenter_->CloseQuery()) DestroyWindow(hwnd_);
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
  // Line breaks of a memo come back as CR LF; nothing here reduces them to LF.
  return Narrow(WindowText(Control(control)));
}

void TForm1::SetText(TControl control, const std::string& text) {
  SetWindowTextW(Control(control), WithCrLf(Wide(text)).c_str());
}

void TForm1::SetVisible(TControl control, bool visible) {
  // SW_SHOWNA shows the control without activating it.
  ShowWindow(Control(control), visible ? SW_SHOWNA : SW_HIDE);
}

bool TForm1::Checked() const {
  return SendMessageW(Control("CheckBox1"), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::SetChecked(bool checked) {
  SendMessageW(Control("CheckBox1"), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TForm1::SetCaption(const std::string& text) {
  SetWindowTextW(hwnd_, Wide(text).c_str());
}

void TForm1::AppendLog(const std::string& line) {
  // The presenter keeps the log within its limit.
  HWND log = Control(TControl::Memo4);
  int length = GetWindowTextLengthW(log);
  // The break goes before the new line, not after it, so the log never ends in an empty line: "a"
  // and then "b" give "a\r\nb".
  std::wstring text = (length > 0 ? L"\r\n" : L"") + WithCrLf(Wide(line));
  // An empty selection at the very end turns the replacement into an insertion, which spares
  // setting the whole text again. A selection the operator had made in the log is lost. The FALSE
  // below keeps the insertion out of the undo buffer.
  SendMessageW(log, EM_SETSEL, length, length);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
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
  // Also true when this thread's apartment was already open in the same mode; that call counts too
  // and needs its own CoUninitialize. A failed call must not be balanced, hence the test at the
  // end.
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
    // Lives only in this block, so the windows are usable again before the apartment is released.
    ModalScope modal;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&bi)) {
      wchar_t buffer[MAX_PATH] = {};
      // Fails for a shell item that has no file system path; path then stays empty and counts as
      // no choice.
      if (SHGetPathFromIDListW(list, buffer)) path = buffer;
      // The picker hands over ownership of the list.
      CoTaskMemFree(list);
    }
  }
  if (single_threaded) CoUninitialize();
  if (path.empty()) return std::nullopt;
  // Paths leave in UTF-8, as from PickFile and DesktopDir, unlike Text, which returns the core's
  // code page.
  return FromWide(path, CP_UTF8);
}

std::optional<std::string> TForm1::PickFile(const std::string& start_dir) {
  // Large enough for paths well beyond MAX_PATH. The first character is zero, so the dialog opens
  // without a suggested file name.
  std::vector<wchar_t> file(32768, L'\0');
  std::wstring dir = Wide(start_dir);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  // Null leaves the choice of the first folder to the system.
  ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
  // The picker leaves the working directory as it was.
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) {
    DWORD error = CommDlgExtendedError();
    // Zero means the operator cancelled, which needs no message.
    if (error != 0) {
      // The dialog itself failed (a start path too long, say).
      ShowMessage(code_page_.FromUtf8("打开文件对话框失败, 错误代码 ") +
                  std::to_string(error));
    }
    return std::nullopt;
  }
  return FromWide(file.data(), CP_UTF8);
}

std::string TForm1::DesktopDir() const { return FromWide(DesktopDirectory(), CP_UTF8); }

// The result can be dropped: a quit message was posted again and the main loop will find it.
void TForm1::ProcessMessages() { PumpMessages(hwnd_); }

// Takes the same path as the close button, the presenter's question included, and returns only
// when that is settled.
void TForm1::Close() { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

// The long-text window.

namespace {

constexpr wchar_t kLongTextClass[] = L"TLongTextForm";
constexpr int kCopyId = 10;

// State shared by ShowLongText and LongTextProc. It lives on ShowLongText's stack, which is valid
// because the window is destroyed before that function returns.
struct LongText {
  HWND edit = nullptr;
  HWND copy = nullptr;
  HWND ok = nullptr;
  HFONT font = nullptr;
  int dpi = 96;
  bool done = false;
};

// Places the buttons at the bottom right and gives the edit the rest. For a 600 by 400 client area
// at 96 dpi: the buttons' top is 400 - 8 - 25 = 367, OK starts at 517 and Copy at 434, and the
// edit is 584 by 351, ending 8 pixels above them.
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
  // Fails while another program holds the clipboard; nothing is copied then and its contents stay.
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  // Includes the terminator, which CF_UNICODETEXT requires.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(mem)) {
      memcpy(p, text.c_str(), bytes);
      GlobalUnlock(mem);
      // On success the memory belongs to the system and must not be freed here; only a refused
      // block is still ours.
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
      // The first size message comes during creation, before the edit exists; ShowLongText does
      // that first layout itself.
      if (lt && lt->edit) LayOut(hwnd, lt);
      return 0;
    case WM_COMMAND:
      if (!lt) break;
      if (LOWORD(wparam) == kCopyId) {
        CopyToClipboard(hwnd, WindowText(lt->edit));
      } else if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        // Only sets the flag. The loop in ShowLongText sees it and takes the window down in the
        // order it needs.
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
  // The result is not checked: from the second call on the class is already registered, and a real
  // failure shows when the window cannot be created.
  RegisterClassExW(&wc);

  LongText lt;
  HDC screen = GetDC(nullptr);
  lt.dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (lt.dpi <= 0) lt.dpi = 96;

  // As large as the text wants, within most of the screen.
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  // Without an owner the primary monitor is used.
  GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  // On a work area 1920 wide at 96 dpi the width is 640; on one 600 wide it is 540, nine tenths of
  // the area.
  int width = std::min<int>(MulDiv(640, lt.dpi, 96), (area.right - area.left) * 9 / 10);
  int height = std::min<int>(MulDiv(480, lt.dpi, 96), (area.bottom - area.top) * 8 / 10);

  // Topmost when it has an owner, since the main window is topmost too and must not cover it. The
  // thick frame makes it resizable, which LongTextProc answers with a new layout.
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
  // The three controls are created with no size; LayOut places them once all exist.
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

  // Disabling the owner makes this window modal: its messages still run through the loop below,
  // but it takes no clicks or keys.
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetFocus(lt.ok);
  MSG msg;
  bool quit = false;
  while (!lt.done && !quit) {
    int got = GetMessageW(&msg, nullptr, 0, 0);
    // 0 is the quit message, posted again for the outer loop; -1 is an error, which also ends this
    // loop rather than repeating endlessly.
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
  // After the window, whose controls were still using the font.
  DeleteObject(lt.font);
  if (owner) SetActiveWindow(owner);
}

}  // namespace dornis
