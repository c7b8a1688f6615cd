// The main window: every input of a batch run, the Start and Test connection
// commands and the pickers that fill its path fields, in Qt widgets. A thin
// view: what the commands do is TMainPresenter's; the window draws the
// controls, forwards their events and shows what the presenter asks for.
#ifndef DORNIS_APP_UNIT1_H_
#define DORNIS_APP_UNIT1_H_

#include <memory>
#include <optional>
#include <string>

#include <QMargins>
#include <QString>
#include <QWidget>

#include "app/dialogs.h"
#include "app/layout.h"
#include "app/presenter.h"
#include "platform/codepage.h"
#include "platform/env.h"

class QAction;
class QCloseEvent;
class QShowEvent;

namespace dornis {

class IMySQL;

class TForm1 : public QWidget, private IMainView {
  Q_OBJECT

 public:
  // `settings_path` is the settings file (normally DefaultSettingsPath());
  // `dialogs` shows the message boxes and pickers (the real ones when null);
  // the runs reach the file system through `env`; the program's texts are
  // in `code_page` (the system's, but for tests that pin one).
  explicit TForm1(std::string settings_path,
                  std::shared_ptr<IDialogs> dialogs = nullptr,
                  Env* env = Env::Default(),
                  CodePage code_page = CodePage::System(),
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The window's one connection, for Test connection and the runs.
  const std::shared_ptr<IMySQL>& Connection() const {
    return presenter_->Connection();
  }

 protected:
  // FormClose: the presenter saves the settings, or keeps the window open.
  void closeEvent(QCloseEvent* event) override;
  // The window fits the screen it is shown on.
  void showEvent(QShowEvent* event) override;

 private:
  // Makes every control of the layout (app/layout.h), in the keyboard's
  // order, and connects the buttons to the presenter.
  void CreateControls();
  // Sizes the window to its screen's available area: at its full size
  // where that has room, else every control and font scaled down by one
  // factor; then moves it onto that area. `frame` is the window frame's
  // width on each side (null: not known yet, an estimate is used).
  void FitToScreen(QMargins frame);
  QMargins FrameMargins() const;

  // IMainView, over the widgets and dialogs_.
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

  // The control called `name` in the layout.
  QWidget* Control(const char* name) const;
  QWidget* Control(TControl control) const { return Control(ControlName(control)); }

  // Between the widgets' Unicode text and the core's code-page text.
  std::string ToCore(const QString& text) const;
  QString FromCore(const std::string& text) const;

  std::shared_ptr<IDialogs> dialogs_;
  CodePage code_page_;
  std::unique_ptr<TMainPresenter> presenter_;
  double scale_ = 1.0;  // of the layout, 1 at full size
  bool placed_ = false;
  bool screen_watched_ = false;
  QAction* PreviewAction = nullptr;  // on Button5's context menu, Ctrl+P
};

}  // namespace dornis

#endif  // DORNIS_APP_UNIT1_H_
