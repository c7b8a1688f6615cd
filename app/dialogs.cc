#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

namespace dornis {

void TRealDialogs::ShowMessage(QWidget* parent, const QString& text) {
  // Like the simple message box of the original platform: the program's
  // title as caption, no icon, one OK button.
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                  text, QMessageBox::Ok, parent);
  box.exec();
}

std::optional<QString> TRealDialogs::PickFolder(QWidget* parent,
                                                const QString& caption) {
  // No folder preselected; only existing directories can be chosen.
  QString dir = QFileDialog::getExistingDirectory(parent, caption, QString(),
                                                  QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dir);
}

std::optional<QString> TRealDialogs::PickFile(QWidget* parent) {
  QString file = QFileDialog::getOpenFileName(parent);
  if (file.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(file);
}

}  // namespace dornis
