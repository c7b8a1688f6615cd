// The window's message boxes and pickers, behind one interface so that tests
// can answer them instead of a user: a modal dialog would otherwise block the
// test.
#ifndef DORNIS_APP_DIALOGS_H_
#define DORNIS_APP_DIALOGS_H_

#include <optional>

#include <QString>

class QWidget;

namespace dornis {

class IDialogs {
 public:
  virtual ~IDialogs() = default;

  // The simple message box: `text` and an OK button. Returns when it is
  // dismissed.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // The folder picker with `caption` above its tree. The chosen directory's
  // path in native form, or nothing when cancelled.
  virtual std::optional<QString> PickFolder(QWidget* parent,
                                            const QString& caption) = 0;
  // The file-open dialog, no filter. The chosen file's full path in native
  // form, or nothing when cancelled.
  virtual std::optional<QString> PickFile(QWidget* parent) = 0;
};

// The platform's dialogs through QMessageBox and QFileDialog.
class TRealDialogs final : public IDialogs {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
  std::optional<QString> PickFolder(QWidget* parent,
                                    const QString& caption) override;
  std::optional<QString> PickFile(QWidget* parent) override;
};

}  // namespace dornis

#endif  // DORNIS_APP_DIALOGS_H_
