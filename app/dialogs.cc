#include "app/dialogs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTranslator>
#include <QVBoxLayout>

namespace dornis {

namespace {

// The core's texts break lines with CR LF; Qt's text boxes want LF alone.
QString WithoutCarriageReturns(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

QScreen* ScreenOf(QWidget* parent) {
  QScreen* screen = parent != nullptr ? parent->screen() : nullptr;
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// Places `dialog` at the centre of its screen rather than over its parent
// (the main window sits at the screen's top).
void CentreOnScreen(QWidget* dialog, QWidget* parent) {
  QScreen* screen = ScreenOf(parent);
  if (screen == nullptr) return;
  QRect frame(QPoint(0, 0), dialog->size());
  frame.moveCenter(screen->availableGeometry().center());
  dialog->move(frame.topLeft());
}

// The few texts of Qt's file dialogs that Qt's own Chinese translations
// lack: the type column's names of folders, drives and links, which Qt asks
// for under a context its translation files do not have yet.
class TFileTypeTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* source, const char*,
                    int) const override {
    if (context == nullptr || source == nullptr ||
        std::strcmp(context, "QAbstractFileIconProvider") != 0) {
      return QString();
    }
    static const std::pair<const char*, const char*> kTexts[] = {
        {"Folder", "文件夹"},   {"File Folder", "文件夹"}, {"Drive", "驱动器"},
        {"Alias", "替身"},      {"Shortcut", "快捷方式"},  {"File", "文件"},
        {"Unknown", "未知"},
    };
    for (const auto& [english, chinese] : kTexts) {
      if (std::strcmp(source, english) == 0) return QString::fromUtf8(chinese);
    }
    return QString();
  }
  bool isEmpty() const override { return false; }
};

}  // namespace

void TRealDialogs::ShowMessage(QWidget* parent, const QString& text) {
  // Like the simple message box of the original platform: the program's
  // title as caption, no icon, one OK button.
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                  WithoutCarriageReturns(text), QMessageBox::Ok, parent);
  box.exec();
}

void TRealDialogs::ShowLongMessage(QWidget* parent, const QString& text) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("LongMessage"));
  dialog.setWindowTitle(QGuiApplication::applicationDisplayName());
  auto* layout = new QVBoxLayout(&dialog);
  auto* box = new QPlainTextEdit(&dialog);
  box->setObjectName(QStringLiteral("LongMessageText"));
  box->setReadOnly(true);
  box->setPlainText(WithoutCarriageReturns(text));
  layout->addWidget(box);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  QPushButton* copy =
      buttons->addButton(QString::fromUtf8("复制"), QDialogButtonBox::ActionRole);
  copy->setObjectName(QStringLiteral("CopyButton"));
  QObject::connect(copy, &QPushButton::clicked, &dialog, [box] {
    QGuiApplication::clipboard()->setText(box->toPlainText());
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);

  // Wide enough for a failure line, never taller or wider than the screen.
  QSize size(640, 480);
  if (QScreen* screen = ScreenOf(parent)) {
    const QRect avail = screen->availableGeometry();
    size = size.boundedTo(QSize(avail.width() * 9 / 10, avail.height() * 8 / 10));
  }
  dialog.resize(size);
  CentreOnScreen(&dialog, parent);
  dialog.exec();
}

bool TRealDialogs::Ask(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(),
                  WithoutCarriageReturns(question),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> TRealDialogs::PickFolder(QWidget* parent,
                                                const QString& caption) {
  // Qt's own dialog, so that it speaks Chinese and its New Folder button can
  // go: the picker chooses among folders, it does not make them. Only
  // directories are listed; none is preselected.
  QFileDialog dialog(parent, caption, DesktopDir());
  dialog.setObjectName(QStringLiteral("FolderPicker"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (auto* new_folder = dialog.findChild<QWidget*>(QStringLiteral("newFolderButton"))) {
    // Hidden, it is also left out of the list's context menu.
    new_folder->hide();
  }
  dialog.adjustSize();
  CentreOnScreen(&dialog, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen.front());
}

std::optional<QString> TRealDialogs::PickFile(QWidget* parent,
                                              const QString& start_dir) {
  QFileDialog dialog(parent, QString(), start_dir);
  dialog.setObjectName(QStringLiteral("FilePicker"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen.front());
}

QString DesktopDir() {
  const QString desktop =
      QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QDir(desktop).exists()) return desktop;
  return QDir::homePath();
}

bool LoadTranslations(QCoreApplication* app) {
  // The file dialogs' dates and the types of files (from the MIME
  // database's comments) in Chinese too, whatever the system's locale.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  app->installTranslator(new TFileTypeTranslator(app));
  auto* translator = new QTranslator(app);
  // Qt's translations directory, or one next to the program where Qt is
  // shipped with it.
  const QString dirs[] = {
      QLibraryInfo::path(QLibraryInfo::TranslationsPath),
      QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
  };
  for (const QString& dir : dirs) {
    if (translator->load(QStringLiteral("qtbase_zh_CN"), dir)) {
      app->installTranslator(translator);
      return true;
    }
  }
  delete translator;
  return false;
}

}  // namespace dornis
