#include "app/Unit1.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QWindow>

#include "settings/nginx_settings.h"
#include "settings/tls_settings.h"

namespace dornis {

namespace {

// `family` at `pixel_size`, or the system's default family at that size
// when `family` is not installed (Tahoma and the other Windows fonts are
// not, on most other systems).
QFont PixelFont(const QString& family, int pixel_size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (QFontDatabase::hasFamily(family)) font.setFamily(family);
  font.setPixelSize(pixel_size);
  return font;
}

int Scaled(int px, double factor) {
  return std::max(1, static_cast<int>(std::lround(px * factor)));
}

// A font of the layout, its size scaled by `factor`.
QFont PixelFont(TFont font, double factor = 1.0) {
  const TFontDef& def = FontDef(font);
  return PixelFont(QString::fromUtf8(def.face), Scaled(def.pixel_size, factor));
}

// The widget of one control of the layout, in `parent`, at full size.
QWidget* MakeControl(const TControlDef& def, QWidget* parent) {
  const QString text = QString::fromUtf8(def.text);
  QWidget* w = nullptr;
  switch (def.kind) {
    case TControlKind::kGroupBox: {
      auto* g = new QGroupBox(parent);
      g->setTitle(text);
      w = g;
      break;
    }
    case TControlKind::kEdit:
    case TControlKind::kPassword: {
      auto* e = new QLineEdit(parent);
      e->setText(text);
      if (def.kind == TControlKind::kPassword) {
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
      }
      w = e;
      break;
    }
    case TControlKind::kMemo:
    case TControlKind::kLog: {
      // No scroll bars, long lines wrapped; Tab moves to the next control
      // instead of being typed.
      auto* m = new QPlainTextEdit(parent);
      m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      m->setTabChangesFocus(true);
      m->setPlainText(text);
      m->setReadOnly(def.kind == TControlKind::kLog);
      w = m;
      break;
    }
    case TControlKind::kButton: {
      auto* b = new QPushButton(text, parent);
      // Enter in an edit must not click a button.
      b->setAutoDefault(false);
      w = b;
      break;
    }
    case TControlKind::kCheckBox:
      w = new QCheckBox(text, parent);
      break;
    case TControlKind::kLabel: {
      auto* l = new QLabel(text, parent);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = l;
      break;
    }
  }
  w->setObjectName(QString::fromLatin1(def.name));
  w->setGeometry(def.rect.left, def.rect.top, def.rect.width, def.rect.height);
  if (def.font != TFont::kForm) w->setFont(PixelFont(def.font));
  if (def.font == TFont::kStart) {
    QPalette red = w->palette();
    red.setColor(QPalette::ButtonText, Qt::red);
    w->setPalette(red);
  }
  if (!def.visible) w->setVisible(false);
  return w;
}

}  // namespace

TForm1::TForm1(std::string settings_path, std::shared_ptr<IDialogs> dialogs,
               Env* env, CodePage code_page, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<TRealDialogs>()),
      code_page_(code_page) {
  TRunContext run;
  run.env = env;
  run.code_page = code_page_;
  run.record_dir = RecordDirBeside(settings_path);
  run.nginx = LoadNginxSettings(settings_path);
  run.tls = LoadTlsSettings(settings_path);
  presenter_ = std::make_unique<TMainPresenter>(static_cast<IMainView*>(this),
                                                std::move(settings_path), run);

  setObjectName(QString::fromLatin1(kFormName));
  setWindowTitle(QString::fromUtf8(kProgramTitle));
  // A fixed-size dialog frame (title and close button only) that stays on
  // top of other windows.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                 Qt::WindowStaysOnTopHint);
  setFixedSize(kFormClientWidth, kFormClientHeight);
  // The window's background is the button face colour.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(PixelFont(TFont::kForm));

  CreateControls();
  FitToScreen(QMargins());
  presenter_->FormCreate();
}

void TForm1::FitToScreen(QMargins frame) {
  QScreen* s = screen();
  if (s == nullptr) s = QGuiApplication::primaryScreen();
  if (s == nullptr) return;
  const QRect area = s->availableGeometry();
  if (frame.isNull()) {
    // Not yet framed: room for a title bar and borders.
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    frame = QMargins(border, title + border, border, border);
  }
  // The window keeps its size where the screen has room; otherwise every
  // control and font shrinks by one factor, so that 开始 and the pickers
  // stay on the screen.
  const double factor = std::min(
      {1.0,
       static_cast<double>(area.width() - frame.left() - frame.right()) / kFormClientWidth,
       static_cast<double>(area.height() - frame.top() - frame.bottom()) / kFormClientHeight});
  if (factor != scale_) {
    scale_ = factor;
    setFont(PixelFont(TFont::kForm, factor));
    for (const TControlDef& def : Controls()) {
      QWidget* w = Control(def.name);
      w->setGeometry(static_cast<int>(std::lround(def.rect.left * factor)),
                     static_cast<int>(std::lround(def.rect.top * factor)),
                     Scaled(def.rect.width, factor), Scaled(def.rect.height, factor));
      if (def.font != TFont::kForm) w->setFont(PixelFont(def.font, factor));
    }
    setFixedSize(Scaled(kFormClientWidth, factor), Scaled(kFormClientHeight, factor));
  }
  // Its first place, moved as little as needed to lie on the screen.
  QPoint at = placed_ ? pos() : QPoint(kFormLeft, kFormTop);
  const int outer_width = width() + frame.left() + frame.right();
  const int outer_height = height() + frame.top() + frame.bottom();
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer_width)));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer_height)));
  move(at);
  placed_ = true;
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!screen_watched_ && windowHandle() != nullptr) {
    // Another screen (or its resolution) may leave less room.
    screen_watched_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this,
            [this] { FitToScreen(FrameMargins()); });
  }
  FitToScreen(FrameMargins());
}

QMargins TForm1::FrameMargins() const {
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  // In the keyboard's order, which Qt's focus chain follows: each control is
  // made after the one Tab leaves.
  for (const TControlDef* def : KeyboardOrder()) {
    QWidget* parent = def->parent != nullptr ? Control(def->parent) : this;
    QWidget* w = MakeControl(*def, parent);
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      if (TMainPresenter::TClick click = TMainPresenter::ClickOf(def->name)) {
        connect(button, &QPushButton::clicked, this,
                [this, click] { (presenter_.get()->*click)(); });
      }
    }
  }
  // A group box lies beneath the window's other controls, so that those it
  // frames (GroupBox1's) or overlaps (Memo2 over GroupBox3) are drawn and
  // clicked above it.
  for (const TControlDef& def : Controls()) {
    if (def.kind == TControlKind::kGroupBox) Control(def.name)->lower();
  }

  // The preview of Start: a right click on 开始, or Ctrl+P anywhere in the
  // window. No control of its own is added.
  QWidget* start = Control("Button5");
  PreviewAction = new QAction(QString::fromUtf8("预览(不做任何更改)"), start);
  PreviewAction->setObjectName(QStringLiteral("PreviewAction"));
  PreviewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  PreviewAction->setShortcutContext(Qt::WindowShortcut);
  start->addAction(PreviewAction);
  start->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(PreviewAction, &QAction::triggered, this, [this] { presenter_->PreviewClick(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (presenter_->CloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

QWidget* TForm1::Control(const char* name) const {
  auto* w = findChild<QWidget*>(QString::fromLatin1(name));
  if (w == nullptr) throw std::logic_error(std::string("no control ") + name);
  return w;
}

std::string TForm1::Text(TControl control) const {
  QWidget* w = Control(control);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return ToCore(edit->text());
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) return ToCore(memo->toPlainText());
  if (auto* button = qobject_cast<QPushButton*>(w)) return ToCore(button->text());
  return {};
}

void TForm1::SetText(TControl control, const std::string& text) {
  QWidget* w = Control(control);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(FromCore(text));
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) memo->setPlainText(FromCore(text));
  if (auto* button = qobject_cast<QPushButton*>(w)) button->setText(FromCore(text));
}

void TForm1::SetVisible(TControl control, bool visible) {
  Control(control)->setVisible(visible);
}

bool TForm1::Checked() const {
  return static_cast<QCheckBox*>(Control("CheckBox1"))->isChecked();
}

void TForm1::SetChecked(bool checked) {
  static_cast<QCheckBox*>(Control("CheckBox1"))->setChecked(checked);
}

void TForm1::SetCaption(const std::string& text) { setWindowTitle(FromCore(text)); }

void TForm1::AppendLog(const std::string& line) {
  auto* log = static_cast<QPlainTextEdit*>(Control(TControl::Memo4));
  log->appendPlainText(FromCore(line));
  log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

void TForm1::ShowMessage(const std::string& text) {
  dialogs_->ShowMessage(this, FromCore(text));
}

void TForm1::ShowLongMessage(const std::string& text) {
  dialogs_->ShowLongMessage(this, FromCore(text));
}

bool TForm1::Ask(const std::string& question) {
  return dialogs_->Ask(this, FromCore(question));
}

std::optional<std::string> TForm1::PickFolder(const std::string& caption) {
  std::optional<QString> dir = dialogs_->PickFolder(this, FromCore(caption));
  if (!dir) return std::nullopt;
  return dir->toUtf8().toStdString();
}

std::optional<std::string> TForm1::PickFile(const std::string& start_dir) {
  std::optional<QString> file = dialogs_->PickFile(this, FromCore(start_dir));
  if (!file) return std::nullopt;
  return file->toUtf8().toStdString();
}

std::string TForm1::DesktopDir() const { return dornis::DesktopDir().toUtf8().toStdString(); }

void TForm1::ProcessMessages() {
  // Repaints, clicks, keys and close requests, all handled on this thread.
  QCoreApplication::processEvents();
}

void TForm1::Close() { close(); }

std::string TForm1::ToCore(const QString& text) const {
  return code_page_.FromUtf8(text.toUtf8().toStdString());
}

QString TForm1::FromCore(const std::string& text) const {
  return QString::fromStdString(code_page_.ToUtf8(text));
}

}  // namespace dornis
