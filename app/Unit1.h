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
#include "app/presenter.h"
#include "platform/codepage.h"
#include "platform/env.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dornis {

class IMySQL;

class TForm1 : public QWidget, private IMainView {
  Q_OBJECT

 public:
  // `settings_path` is the settings file (normally DefaultSettingsPath());
  // `dialogs` shows the message boxes and pickers (the real ones when null);
  // the runs reach the file system through `env`.
  explicit TForm1(std::string settings_path,
                  std::shared_ptr<IDialogs> dialogs = nullptr,
                  Env* env = Env::Default(), QWidget* parent = nullptr);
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
  void CreateControls();
  void SetTabOrder();
  // Sizes the window to its screen's available area: at its full size
  // where that has room, else every control and font scaled down by one
  // factor; then moves it onto that area. `frame` is the window frame's
  // width on each side (null: not known yet, an estimate is used).
  void FitToScreen(QMargins frame);
  QMargins FrameMargins() const;

  void Button1Click() { presenter_->Button1Click(); }
  void Button2Click() { presenter_->Button2Click(); }
  void Button3Click() { presenter_->Button3Click(); }
  void Button4Click() { presenter_->Button4Click(); }
  void Button5Click() { presenter_->Button5Click(); }
  void Button6Click() { presenter_->Button6Click(); }
  void Button7Click() { presenter_->Button7Click(); }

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
  void ProcessMessages() override;
  void Close() override;

  QWidget* Control(TControl control) const;

  // Between the widgets' Unicode text and the core's code-page text.
  std::string ToCore(const QString& text) const;
  QString FromCore(const std::string& text) const;

  std::shared_ptr<IDialogs> dialogs_;
  CodePage code_page_;
  std::unique_ptr<TMainPresenter> presenter_;
  double scale_ = 1.0;  // of the layout, 1 at full size
  bool placed_ = false;
  bool screen_watched_ = false;

  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QGroupBox* GroupBox3;
  QGroupBox* GroupBox4;
  QGroupBox* GroupBox5;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QLineEdit* Edit5;
  QLineEdit* Edit6;
  QLineEdit* Edit7;
  QLineEdit* Edit8;
  QLineEdit* Edit9;
  QLineEdit* Edit10;
  QLineEdit* Edit11;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button5;
  QAction* PreviewAction;  // on Button5's context menu, Ctrl+P
  QPushButton* Button6;
  QPushButton* Button7;
  QCheckBox* CheckBox1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QPlainTextEdit* Memo1;
  QPlainTextEdit* Memo2;
  QPlainTextEdit* Memo3;
  QPlainTextEdit* Memo4;
};

}  // namespace dornis

#endif  // DORNIS_APP_UNIT1_H_
