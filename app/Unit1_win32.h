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
#include <vector>

#include "app/layout.h"
#include "app/presenter.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/win32/win32_util.h"

namespace dornis {

class IMySQL;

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
  std::string DesktopDir() const override;
  void ProcessMessages() override;
  void Close() override;

  // The control called `name` in the layout (app/layout.h); nullptr before
  // it is made.
  HWND Control(const char* name) const;
  HWND Control(TControl control) const { return Control(ControlName(control)); }
  // `px` pixels at 96 DPI in this screen's pixels.
  int Scale(int px) const;

  // Between the controls' UTF-16 and the core's code-page text.
  std::wstring Wide(const std::string& text) const;
  std::string Narrow(const std::wstring& text) const;

  CodePage code_page_;
  std::unique_ptr<TMainPresenter> presenter_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  // The layout's fonts, by TFont.
  HFONT fonts_[3] = {};
  HACCEL accelerators_ = nullptr;  // Ctrl+P: the preview
  // The controls, in the layout's table order (Controls()).
  std::vector<HWND> controls_;
};

// Shows `text` in a window of its own, owned by `owner`, that fits on the
// screen: the text read-only, scrollable and selectable, a button that copies
// it and OK. Returns when it is closed; `owner` is disabled meanwhile.
void ShowLongText(HWND owner, const std::wstring& caption, const std::wstring& text);

}  // namespace dornis

#endif  // DORNIS_APP_UNIT1_WIN32_H_
