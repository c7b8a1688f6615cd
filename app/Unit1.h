// The main window: every input of a batch run, the Start and Test connection
// commands and the pickers that fill its path fields. Its fields are loaded
// from the settings file when it is created and saved there when it closes.
#ifndef DORNIS_APP_UNIT1_H_
#define DORNIS_APP_UNIT1_H_

#include <chrono>
#include <memory>
#include <string>

#include <QString>
#include <QWidget>

#include "app/dialogs.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "provisioning/batch.h"

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dornis {

class IMySQL;
struct TSettings;

// The window's caption, the program's title.
inline constexpr char kProgramTitle[] = "Dornis";

class TForm1 : public QWidget, public IRunHost {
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
  const std::shared_ptr<IMySQL>& Connection() const { return mysql_; }

  // IRunHost: what a run needs of the window. Texts are in the system code
  // page. The caption and the 程序日志 box (Memo4) show the run's progress
  // and its detail log; a closing message of more than kMaxMessageLines
  // lines is shown in a scrollable dialog.
  void ProcessMessages() override;
  void ShowMessage(const std::string& text) override;
  void BeginDomain(size_t index, size_t count, const std::string& domain) override;
  void EndDomain(bool failed) override;
  void LogDetail(const std::string& entry) override;
  bool StopRequested() override { return stop_requested_; }

  static constexpr int kMaxMessageLines = 20;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();

  void FormCreate();
  // Saves the settings; throws when the file refuses a write.
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button7Click();

  // Runs a command; an exception that escapes it is shown in a message box
  // and the window stays usable.
  template <typename F>
  bool Guarded(F&& command);
  void PickFolderInto(QLineEdit* field);
  // Start: runs the job unless a command runs; closes the window afterwards
  // when a close request stopped the run.
  void StartClicked();
  // A line at the end of the 程序日志 box, scrolled into view.
  void AppendLog(const QString& line);
  double SecondsSinceStart() const;

  TSettings SettingsFromFields() const;
  TSiteJob JobFromFields() const;

  // Between the widgets' Unicode text and the core's code-page text.
  std::string ToCore(const QString& text) const;
  QString FromCore(const std::string& text) const;

  std::string settings_path_;
  std::shared_ptr<IDialogs> dialogs_;
  Env* env_;
  CodePage code_page_;
  std::shared_ptr<IMySQL> mysql_;
  // True while Start or Test connection runs. A run lets the window process
  // its events, so either command could be clicked again meanwhile; a second
  // one would use (and close) the connection under the first, so it is
  // refused.
  bool busy_ = false;
  // True while Start runs.
  bool running_ = false;
  // A close request during the run was answered Yes: the run ends after its
  // current domain, then the window closes.
  bool stop_requested_ = false;
  bool close_after_run_ = false;
  // The run's progress: when it started, the domain in hand, the counts.
  std::chrono::steady_clock::time_point run_start_;
  QString current_domain_;
  size_t current_index_ = 0;
  size_t domain_count_ = 0;
  size_t done_ = 0;
  size_t failed_ = 0;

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
