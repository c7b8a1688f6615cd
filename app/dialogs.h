// The window's message boxes and pickers, behind one interface so that tests
// can answer them instead of a user: a modal dialog would otherwise block the
// test.
#ifndef DORNIS_APP_DIALOGS_H_
#define DORNIS_APP_DIALOGS_H_

#include <optional>

#include <QString>

class QCoreApplication;
class QWidget;

namespace dornis {

class IDialogs {
 public:
  virtual ~IDialogs() = default;

  // The simple message box: `text` and an OK button. Returns when it is
  // dismissed.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // A text too long for a message box (a long failure log): a dialog that
  // fits on the screen, the text in a read-only, scrollable, selectable box,
  // a button that copies it and OK.
  virtual void ShowLongMessage(QWidget* parent, const QString& text) = 0;
  // `question` with Yes and No; true for Yes.
  virtual bool Ask(QWidget* parent, const QString& question) = 0;
  // The folder picker with `caption` above its tree, starting at the
  // desktop. The chosen directory's path in native form, or nothing when
  // cancelled.
  virtual std::optional<QString> PickFolder(QWidget* parent,
                                            const QString& caption) = 0;
  // The file-open dialog, no filter, showing `start_dir` (the working
  // directory when empty). The chosen file's full path in native form, or
  // nothing when cancelled.
  virtual std::optional<QString> PickFile(QWidget* parent,
                                          const QString& start_dir) = 0;
};

// The platform's dialogs through QMessageBox and QFileDialog (Qt's own
// dialogs, which speak the translations LoadTranslations installs).
class TRealDialogs final : public IDialogs {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
  void ShowLongMessage(QWidget* parent, const QString& text) override;
  bool Ask(QWidget* parent, const QString& question) override;
  std::optional<QString> PickFolder(QWidget* parent,
                                    const QString& caption) override;
  std::optional<QString> PickFile(QWidget* parent,
                                  const QString& start_dir) override;
};

// The directory the folder picker starts at: the user's desktop folder, or
// the home directory when there is none.
QString DesktopDir();

// Installs Qt's own Simplified Chinese texts (standard buttons, the file
// dialogs) from Qt's translations directory, with the file dialogs' type
// names that those lack, and makes Chinese the default locale (dates, and
// the MIME database's names of file types). The window is Chinese whatever
// the system's locale, so this is done always. False when Qt's file is
// missing; its dialogs then speak English.
bool LoadTranslations(QCoreApplication* app);

}  // namespace dornis

#endif  // DORNIS_APP_DIALOGS_H_
