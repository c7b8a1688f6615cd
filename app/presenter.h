// The main window's logic, without a toolkit: what its fields hold, the
// settings they are loaded from and saved to, Start and its progress, Test
// connection, the pickers and the close request. A window (the Qt one on
// Linux, the native one on Windows) is a thin view of it: it draws the
// controls, forwards their events here and does what the presenter asks
// through IMainView.
#ifndef DORNIS_APP_PRESENTER_H_
#define DORNIS_APP_PRESENTER_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "provisioning/batch.h"
#include "settings/settings.h"

namespace dornis {

class IMySQL;

// The window's caption, the program's title.
inline constexpr char kProgramTitle[] = "Dornis";

// The controls the presenter reads or changes.
enum class TControl {
  Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11,
  Memo1,      // the domain list
  Memo2,      // the statements
  Memo4,      // the program log
  Button6,    // its caption changes with the database-directory mode
  Button7,    // shown only in database-directory mode
};

// The name of `control` in the window's layout (app/layout.h).
const char* ControlName(TControl control);

// What the presenter needs of a window. Every text is in the presenter's
// code page, except the paths the system gives (the pickers' answers and
// the desktop folder): those come as UTF-8, and the presenter decides
// whether its code page can spell them. The view converts to and from its
// controls' own encoding.
class IMainView {
 public:
  virtual ~IMainView() = default;

  // The text of an edit or multi-line edit (lines broken by LF or CR LF).
  virtual std::string Text(TControl control) const = 0;
  // Replaces the text of an edit, a multi-line edit or a button.
  virtual void SetText(TControl control, const std::string& text) = 0;
  virtual void SetVisible(TControl control, bool visible) = 0;
  // CheckBox1, the database switch.
  virtual bool Checked() const = 0;
  virtual void SetChecked(bool checked) = 0;
  // The window's caption.
  virtual void SetCaption(const std::string& text) = 0;
  // Adds `line` at the end of the program log (Memo4) and scrolls it into
  // view.
  virtual void AppendLog(const std::string& line) = 0;

  // The simple message box: the text and OK.
  virtual void ShowMessage(const std::string& text) = 0;
  // A text too long for a message box: a dialog that fits on the screen
  // with the text read-only, scrollable and selectable, a copy button and
  // OK.
  virtual void ShowLongMessage(const std::string& text) = 0;
  // `question` with Yes (true) and No.
  virtual bool Ask(const std::string& question) = 0;
  // The folder picker, `caption` above its tree, starting at the desktop
  // with nothing preselected, directories only, no New Folder button. The
  // chosen path in UTF-8, or nothing when cancelled.
  virtual std::optional<std::string> PickFolder(const std::string& caption) = 0;
  // The file-open dialog, no filter, showing `start_dir` (the system's
  // choice when empty). The chosen file's full path in UTF-8, or nothing
  // when cancelled.
  virtual std::optional<std::string> PickFile(const std::string& start_dir) = 0;
  // The user's desktop folder in UTF-8 (the home folder where there is no
  // desktop; empty when neither is known).
  virtual std::string DesktopDir() const = 0;

  // Handles the window's pending events (paint, input, close requests);
  // they may call back into the presenter.
  virtual void ProcessMessages() = 0;
  // Closes the window, as the operator's close request would: the view
  // asks CloseQuery() first.
  virtual void Close() = 0;
};

class TMainPresenter final : public IRunHost {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A closing message of more lines than this goes to ShowLongMessage.
  static constexpr int kMaxMessageLines = 20;
  // The program log (Memo4) keeps its newest entries: once its text would
  // pass this many bytes (of the code page's text, so at most as many
  // characters), its oldest entries go until it holds at most half (or
  // only the newest entry, when that alone is longer). A long run stays
  // readable and the box never grows without end; the run's detail log
  // keeps every entry.
  static constexpr size_t kLogLimit = 256 * 1024;

  // `view` outlives the presenter. `settings_path` is the settings file
  // (normally DefaultSettingsPath()). The runs use `run`'s env, automation
  // and code page (its host and connection are the presenter's own);
  // `now` times them.
  TMainPresenter(IMainView* view, std::string settings_path,
                 const TRunContext& run = TRunContext(),
                 Clock now = std::chrono::steady_clock::now);
  ~TMainPresenter() override;
  TMainPresenter(const TMainPresenter&) = delete;
  TMainPresenter& operator=(const TMainPresenter&) = delete;

  // The window's events. An error that escapes one is shown in a message
  // box and the window stays usable.

  // The window is made: the connection object, the settings into the
  // fields, the example domains, an empty statement list, the log's title.
  void FormCreate();
  // The operator (or Close()) asks to close the window. True: the settings
  // were saved and the window may close. False: it stays open, because the
  // settings file refused a write (the error was shown) or because a run
  // goes on (the operator was asked whether to stop it after the current
  // domain; on Yes the window closes once the run has ended).
  bool CloseQuery();
  // The pickers: a path the presenter's code page cannot spell is refused
  // with a message and the field keeps its text (handed on, it would name
  // another file).
  void Button1Click();  // folder picker into Edit1
  void Button2Click();  // folder picker into Edit2
  void Button3Click();  // Test connection
  // The file picker into Edit11, starting in the template directory (Edit2)
  // when it exists, else at the desktop.
  void Button4Click();
  void Button5Click();  // Start
  void Button6Click();  // nothing
  void Button7Click();  // folder picker into Edit10
  // The preview of Start (PreviewBatch) in the long-text dialog: what each
  // domain would get and every line the run would log, nothing changed.
  // Refused while Start or Test connection runs.
  void PreviewClick();

  // The handler of the button called `name` in the window's layout
  // (Button1 to Button7), or nullptr for any other control.
  using TClick = void (TMainPresenter::*)();
  static TClick ClickOf(std::string_view name);

  // The window's one connection, for Test connection and the runs.
  const std::shared_ptr<IMySQL>& Connection() const { return mysql_; }
  bool Running() const { return running_; }

  // IRunHost: the run's progress goes to the caption and the program log.
  void ProcessMessages() override;
  void ShowMessage(const std::string& text) override;
  void BeginDomain(size_t index, size_t count, const std::string& domain) override;
  void EndDomain(bool failed) override;
  void DomainFailedLater() override;
  void LogDetail(const std::string& entry) override;
  bool StopRequested() override { return stop_requested_; }

 private:
  // Runs a command; an exception that escapes it is shown in a message box.
  // False when one did.
  template <typename F>
  bool Guarded(F&& command);
  void Run();
  void TestConnection();
  void PickFolderInto(TControl field);
  // Puts the picked `utf8` path into `field`, or refuses it when the code
  // page cannot spell it.
  void SetPickedPath(TControl field, const std::string& utf8);
  // Adds `line` to the program log, within kLogLimit.
  void Log(const std::string& line);
  // Shows `text` in the message box or, when long, the long-text dialog.
  void Show(const std::string& text);

  TSettings SettingsFromFields() const;
  TSiteJob JobFromFields() const;
  // `utf8` in the presenter's code page.
  std::string T(const char* utf8) const;
  std::string Elapsed() const;

  IMainView* view_;
  std::string settings_path_;
  TRunContext run_;
  Clock now_;
  std::shared_ptr<IMySQL> mysql_;

  // True while Start or Test connection runs. A run lets the window process
  // its events, so either command could be clicked again meanwhile; a
  // second one would use (and close) the connection under the first, so it
  // is refused.
  bool busy_ = false;
  // True while Start runs.
  bool running_ = false;
  // A close request during the run was answered Yes: the run ends after its
  // current domain, then the window closes.
  bool stop_requested_ = false;
  bool close_after_run_ = false;
  // The run's progress.
  std::chrono::steady_clock::time_point run_start_;
  std::string where_;  // "[i/n] domain" of the domain in hand
  size_t done_ = 0;
  size_t failed_ = 0;
  // What the program log shows: its entries, oldest first, and their bytes
  // with a line break each.
  std::deque<std::string> log_;
  size_t log_size_ = 0;
};

}  // namespace dornis

#endif  // DORNIS_APP_PRESENTER_H_
