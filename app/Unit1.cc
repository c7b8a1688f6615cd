#include "app/Unit1.h"

#include <algorithm>
#include <cmath>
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

namespace dornis {

namespace {

// The window's client area.
constexpr int kClientWidth = 537;
constexpr int kClientHeight = 523;
// Where the window first appears on the screen.
constexpr int kLeft = 237;
constexpr int kTop = 0;

// `family` at `pixel_size`, or the system's default family at that size
// when `family` is not installed (Tahoma and the other Windows fonts are
// not, on most other systems).
QFont PixelFont(const QString& family, int pixel_size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (QFontDatabase::hasFamily(family)) font.setFamily(family);
  font.setPixelSize(pixel_size);
  return font;
}

// The property that holds a control's place at the window's full size.
constexpr char kDesignRect[] = "dornisDesignRect";
// The property that holds the pixel size of a font set on the control
// itself, at the window's full size.
constexpr char kDesignFont[] = "dornisDesignFont";

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width,
        int height) {
  W* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(left, top, width, height);
  w->setProperty(kDesignRect, QRect(left, top, width, height));
  return w;
}

int Scaled(int px, double factor) {
  return std::max(1, static_cast<int>(std::lround(px * factor)));
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top,
                    int width, int height) {
  return Make<QLineEdit>(parent, name, left, top, width, height);
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top,
                        int width, int height, const char* text) {
  QPushButton* b = Make<QPushButton>(parent, name, left, top, width, height);
  b->setText(QString::fromUtf8(text));
  // Enter in an edit must not click a button.
  b->setAutoDefault(false);
  return b;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, int left, int top,
                        int width, int height, const char* title) {
  QGroupBox* g = Make<QGroupBox>(parent, name, left, top, width, height);
  g->setTitle(QString::fromUtf8(title));
  return g;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top,
                  int width, int height, const char* text) {
  QLabel* l = Make<QLabel>(parent, name, left, top, width, height);
  l->setText(QString::fromUtf8(text));
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

// A multi-line edit without scroll bars that wraps long lines; Tab moves to
// the next control instead of being typed.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, int left, int top,
                         int width, int height) {
  QPlainTextEdit* m = Make<QPlainTextEdit>(parent, name, left, top, width, height);
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m->setTabChangesFocus(true);
  return m;
}

}  // namespace

TForm1::TForm1(std::string settings_path, std::shared_ptr<IDialogs> dialogs,
               Env* env, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<TRealDialogs>()),
      code_page_(CodePage::System()) {
  TRunContext run;
  run.env = env;
  run.code_page = code_page_;
  run.record_dir = RecordDirBeside(settings_path);
  run.nginx = LoadNginxSettings(settings_path);
  presenter_ = std::make_unique<TMainPresenter>(static_cast<IMainView*>(this),
                                                std::move(settings_path), run);

  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kProgramTitle));
  // A fixed-size dialog frame (title and close button only) that stays on
  // top of other windows.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                 Qt::WindowStaysOnTopHint);
  setFixedSize(kClientWidth, kClientHeight);
  // The window's background is the button face colour.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(PixelFont(QStringLiteral("Tahoma"), 11));

  CreateControls();
  SetTabOrder();
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w->testAttribute(Qt::WA_SetFont) && w->property(kDesignRect).isValid()) {
      w->setProperty(kDesignFont, w->font().pixelSize());
    }
  }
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
       static_cast<double>(area.width() - frame.left() - frame.right()) / kClientWidth,
       static_cast<double>(area.height() - frame.top() - frame.bottom()) / kClientHeight});
  if (factor != scale_) {
    scale_ = factor;
    QFont form_font = font();
    form_font.setPixelSize(Scaled(11, factor));
    setFont(form_font);
    for (QWidget* w : findChildren<QWidget*>()) {
      QVariant rect = w->property(kDesignRect);
      if (!rect.isValid()) continue;
      const QRect r = rect.toRect();
      w->setGeometry(static_cast<int>(std::lround(r.left() * factor)),
                     static_cast<int>(std::lround(r.top() * factor)),
                     Scaled(r.width(), factor), Scaled(r.height(), factor));
      QVariant px = w->property(kDesignFont);
      if (px.isValid()) {
        QFont f = w->font();
        f.setPixelSize(Scaled(px.toInt(), factor));
        w->setFont(f);
      }
    }
    setFixedSize(Scaled(kClientWidth, factor), Scaled(kClientHeight, factor));
  }
  // Its first place, moved as little as needed to lie on the screen.
  QPoint at = placed_ ? pos() : QPoint(kLeft, kTop);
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
  const QString ms_sans_serif = QStringLiteral("MS Sans Serif");

  GroupBox2 = MakeGroupBox(this, "GroupBox2", 200, 8, 329, 49, "数据库连接信息");
  Edit3 = MakeEdit(GroupBox2, "Edit3", 16, 16, 105, 21);
  Edit4 = MakeEdit(GroupBox2, "Edit4", 136, 16, 105, 21);
  Edit4->setEchoMode(QLineEdit::Password);
  Edit4->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  Button3 = MakeButton(GroupBox2, "Button3", 248, 16, 65, 20, "测试连接");
  Button3->setFont(PixelFont(ms_sans_serif, 11));

  // GroupBox1 only frames the four controls after it, which belong to the
  // window.
  GroupBox1 = MakeGroupBox(this, "GroupBox1", 200, 64, 329, 97, "网站程序复制");
  Edit1 = MakeEdit(this, "Edit1", 208, 88, 193, 21);
  Button1 = MakeButton(this, "Button1", 408, 88, 113, 20, "站点根目录");
  Button1->setFont(PixelFont(ms_sans_serif, 11));
  Edit2 = MakeEdit(this, "Edit2", 208, 128, 193, 21);
  Button2 = MakeButton(this, "Button2", 408, 128, 113, 20, "选择原始文件目录");

  GroupBox3 = MakeGroupBox(this, "GroupBox3", 200, 168, 329, 185, "数据库复制");
  CheckBox1 = Make<QCheckBox>(GroupBox3, "CheckBox1", 16, 16, 121, 17);
  CheckBox1->setText(QString::fromUtf8("是否复制数据库    "));
  CheckBox1->setChecked(true);
  Edit9 = MakeEdit(GroupBox3, "Edit9", 16, 40, 201, 21);
  Button6 = MakeButton(GroupBox3, "Button6", 240, 40, 73, 20, "脚本地址");
  Edit10 = MakeEdit(GroupBox3, "Edit10", 16, 64, 201, 21);
  Button7 = MakeButton(GroupBox3, "Button7", 240, 64, 73, 20, "原始目录");
  Button7->setVisible(false);
  Label5 = MakeLabel(GroupBox3, "Label5", 12, 88, 186, 13,
                     "自定义执行sql语句(一行一句)           ");
  Label6 = MakeLabel(GroupBox3, "Label6", 16, 165, 149, 13,
                     "可用标签:^domain^=域名     ");

  GroupBox4 = MakeGroupBox(this, "GroupBox4", 200, 360, 329, 113, "配置文件修改");
  Edit11 = MakeEdit(GroupBox4, "Edit11", 16, 16, 169, 21);
  Button4 = MakeButton(GroupBox4, "Button4", 192, 16, 129, 20, "选择(原始文件目录)");
  Edit7 = MakeEdit(GroupBox4, "Edit7", 16, 48, 177, 21);
  Label3 = MakeLabel(GroupBox4, "Label3", 200, 52, 99, 13, "数据库名字段         ");
  Edit8 = MakeEdit(GroupBox4, "Edit8", 16, 80, 177, 21);
  Label4 = MakeLabel(GroupBox4, "Label4", 200, 80, 96, 13, "网站域名字段        ");
  // Fields of the settings file that the window does not show.
  Edit5 = MakeEdit(GroupBox4, "Edit5", 24, 152, 177, 21);
  Edit5->setVisible(false);
  Edit6 = MakeEdit(GroupBox4, "Edit6", 24, 152, 177, 21);
  Edit6->setVisible(false);
  Label1 = MakeLabel(GroupBox4, "Label1", 208, 155, 120, 13, "数据库用户名字段        ");
  Label1->setVisible(false);
  Label2 = MakeLabel(GroupBox4, "Label2", 216, 156, 105, 13, "数据库密码字段       ");
  Label2->setVisible(false);

  GroupBox5 = MakeGroupBox(this, "GroupBox5", 8, 8, 185, 465, "域名列表(一行一个)");
  Memo1 = MakeMemo(GroupBox5, "Memo1", 8, 16, 169, 441);

  // Memo2 lies over GroupBox3 but belongs to the window; made after the
  // group box so that it is drawn above it.
  Memo2 = MakeMemo(this, "Memo2", 216, 272, 297, 57);

  Button5 = MakeButton(this, "Button5", 407, 479, 121, 42, "开始");
  QFont start_font = PixelFont(QString::fromUtf8("微软雅黑"), 13);
  Button5->setFont(start_font);
  QPalette start_palette = Button5->palette();
  start_palette.setColor(QPalette::ButtonText, Qt::red);
  Button5->setPalette(start_palette);

  // The program log: progress and the reasons behind failures, newest
  // last. Only the program writes it.
  Memo4 = MakeMemo(this, "Memo4", 8, 480, 385, 41);
  Memo4->setReadOnly(true);
  Memo4->setMaximumBlockCount(10000);
  // Below the client area: never seen.
  Memo3 = MakeMemo(this, "Memo3", 144, 568, 385, 41);
  Memo3->setPlainText(QStringLiteral("Memo3"));

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });

  // The preview of Start: a right click on 开始, or Ctrl+P anywhere in the
  // window. No control of its own is added.
  PreviewAction = new QAction(QString::fromUtf8("预览(不做任何更改)"), Button5);
  PreviewAction->setObjectName(QStringLiteral("PreviewAction"));
  PreviewAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  PreviewAction->setShortcutContext(Qt::WindowShortcut);
  Button5->addAction(PreviewAction);
  Button5->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(PreviewAction, &QAction::triggered, this, [this] { presenter_->PreviewClick(); });
}

void TForm1::SetTabOrder() {
  // The window's controls in tab order, each group box's controls in their
  // own order at the group box's place. Labels and group boxes take no
  // focus.
  QWidget* order[] = {
      Edit1, Button1, Edit2, Button2,            // then GroupBox1 (empty)
      Edit3, Edit4, Button3,                     // GroupBox2
      CheckBox1, Edit9, Edit10, Button6, Button7,  // GroupBox3
      Edit5, Edit6, Edit7, Edit8, Edit11, Button4,  // GroupBox4
      Memo1,                                     // GroupBox5
      Button5, Memo2, Memo3, Memo4,
  };
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    setTabOrder(order[i], order[i + 1]);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (presenter_->CloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

QWidget* TForm1::Control(TControl control) const {
  switch (control) {
    case TControl::Edit1: return Edit1;
    case TControl::Edit2: return Edit2;
    case TControl::Edit3: return Edit3;
    case TControl::Edit4: return Edit4;
    case TControl::Edit5: return Edit5;
    case TControl::Edit6: return Edit6;
    case TControl::Edit7: return Edit7;
    case TControl::Edit8: return Edit8;
    case TControl::Edit9: return Edit9;
    case TControl::Edit10: return Edit10;
    case TControl::Edit11: return Edit11;
    case TControl::Memo1: return Memo1;
    case TControl::Memo2: return Memo2;
    case TControl::Memo4: return Memo4;
    case TControl::Button6: return Button6;
    case TControl::Button7: return Button7;
  }
  return nullptr;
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

bool TForm1::Checked() const { return CheckBox1->isChecked(); }

void TForm1::SetChecked(bool checked) { CheckBox1->setChecked(checked); }

void TForm1::SetCaption(const std::string& text) { setWindowTitle(FromCore(text)); }

void TForm1::AppendLog(const std::string& line) {
  Memo4->appendPlainText(FromCore(line));
  Memo4->verticalScrollBar()->setValue(Memo4->verticalScrollBar()->maximum());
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
  return ToCore(*dir);
}

std::optional<std::string> TForm1::PickFile(const std::string& start_dir) {
  std::optional<QString> file =
      dialogs_->PickFile(this, start_dir.empty() ? DesktopDir() : FromCore(start_dir));
  if (!file) return std::nullopt;
  return ToCore(*file);
}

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
