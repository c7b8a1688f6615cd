// The main window on Windows, in the system's own controls (EDIT, BUTTON,
// STATIC) made with CreateWindowEx: every input of a batch run, the Start and
// Test connection commands and the pickers that fill its path fields. A thin
// view: what the commands do is TMainPresenter's; the window draws the
// controls, forwards their events and shows what the presenter asks for.
#ifndef DORNIS_APP_UNIT1_WIN32_H_
#define DORNIS_APP_UNIT1_WIN32_H_

#include <memory>
#include <optional>
#include <string>

#include "app/presenter.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/win32/win32_util.h"

namespace dornis {

class IMySQL;

// The window's client area, its place on the screen and the font sizes, in
// pixels at 96 DPI; at other resolutions everything is scaled.
inline constexpr int kFormClientWidth = 537;
inline constexpr int kFormClientHeight = 523;
inline constexpr int kFormLeft = 237;
inline constexpr int kFormTop = 0;

// The window's class, by which other programs (and the tests) find it.
inline constexpr wchar_t kFormClassName[] = L"TForm1";

class TForm1 final : private IMainView {
 public:
  // Creates the window, hidden, and its controls, and loads the settings
  // from `settings_path` (normally DefaultSettingsPath()). The runs reach
  // the file system through `env`. Throws when the window cannot be made.
  explicit TForm1(std::string settings_path, Env* env = Env::Default());
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }
  void Show();

  // The keyboard handling of a dialog (Tab between controls, Enter and
  // Escape kept from closing anything) and Ctrl+P (the preview) for a
  // message of this window or its controls. True when the message was
  // handled and must not be dispatched.
  bool PreTranslateMessage(MSG* msg);

  // The window's one connection, for Test connection and the runs.
  const std::shared_ptr<IMySQL>& Connection() const {
    return presenter_->Connection();
  }

 private:
  friend LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);

  void CreateControls();
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void OnCommand(int id);
  void DrawStartButton(const DRAWITEMSTRUCT* item);
  // 开始's context menu, at `where` (screen coordinates, or -1 from the
  // keyboard): its one item is the preview.
  void ShowStartMenu(LPARAM where);
  // FormClose: the presenter saves the settings, or keeps the window open.
  void FormClose();

  void Button1Click() { presenter_->Button1Click(); }
  void Button2Click() { presenter_->Button2Click(); }
  void Button3Click() { presenter_->Button3Click(); }
  void Button4Click() { presenter_->Button4Click(); }
  void Button5Click() { presenter_->Button5Click(); }
  void Button6Click() { presenter_->Button6Click(); }
  void Button7Click() { presenter_->Button7Click(); }

  // IMainView, over the controls and the system's dialogs.
  std::string Text(TControl control) const override;
  void SetText(TControl control, const std::string& text) override;
  void SetVisible(TControl control, bool visible) override;
  bool Checked() const override;
  void SetChecked(bool checked) override;
  void SetCaption(const std::string& text) override;
  void AppendLog(const std::string& line) override;
  void ShowMessage(const std::string& text) override;
  void ShowLongMessage(const std::string& text) override;
  bool Ask(const std::string& question) override;
  std::optional<std::string> PickFolder(const std::string& caption) override;
  std::optional<std::string> PickFile(const std::string& start_dir) override;
  void ProcessMessages() override;
  void Close() override;

  HWND Control(TControl control) const;
  // `px` pixels at 96 DPI in this screen's pixels.
  int Scale(int px) const;

  // Between the controls' UTF-16 and the core's code-page text.
  std::wstring Wide(const std::string& text) const;
  std::string Narrow(const std::wstring& text) const;

  CodePage code_page_;
  std::unique_ptr<TMainPresenter> presenter_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  HFONT font_ = nullptr;          // the window's: Tahoma
  HFONT sans_serif_font_ = nullptr;  // Button1 and Button3: MS Sans Serif
  HFONT start_font_ = nullptr;    // Button5: 微软雅黑
  HACCEL accelerators_ = nullptr;  // Ctrl+P: the preview

 public:
  // The controls, by the names the settings keys and the handlers use.
  HWND GroupBox1 = nullptr;
  HWND GroupBox2 = nullptr;
  HWND GroupBox3 = nullptr;
  HWND GroupBox4 = nullptr;
  HWND GroupBox5 = nullptr;
  HWND Edit1 = nullptr;
  HWND Edit2 = nullptr;
  HWND Edit3 = nullptr;
  HWND Edit4 = nullptr;
  HWND Edit5 = nullptr;
  HWND Edit6 = nullptr;
  HWND Edit7 = nullptr;
  HWND Edit8 = nullptr;
  HWND Edit9 = nullptr;
  HWND Edit10 = nullptr;
  HWND Edit11 = nullptr;
  HWND Button1 = nullptr;
  HWND Button2 = nullptr;
  HWND Button3 = nullptr;
  HWND Button4 = nullptr;
  HWND Button5 = nullptr;
  HWND Button6 = nullptr;
  HWND Button7 = nullptr;
  HWND CheckBox1 = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  HWND Label4 = nullptr;
  HWND Label5 = nullptr;
  HWND Label6 = nullptr;
  HWND Memo1 = nullptr;
  HWND Memo2 = nullptr;
  HWND Memo3 = nullptr;
  HWND Memo4 = nullptr;
};

// Shows `text` in a window of its own, owned by `owner`, that fits on the
// screen: the text read-only, scrollable and selectable, a button that copies
// it and OK. Returns when it is closed; `owner` is disabled meanwhile.
void ShowLongText(HWND owner, const std::wstring& caption, const std::wstring& text);

}  // namespace dornis

#endif  // DORNIS_APP_UNIT1_WIN32_H_
