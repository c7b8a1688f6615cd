#include "app/Unit1.h"

#include <utility>

#include <QCheckBox>
#include <QDir>
#include <QScrollBar>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

#include "mysql/MySQLClasses.h"
#include "settings/settings.h"

namespace dornis {

namespace {

// The window's client area.
constexpr int kClientWidth = 537;
constexpr int kClientHeight = 523;
// Where the window first appears on the screen.
constexpr int kLeft = 237;
constexpr int kTop = 0;

// Memo1's text at every start: two example domains, one per line.
const char kExampleDomains[] = "a.example.com\nb.example.com";

// `family` at `pixel_size`, or the system's default family at that size
// when `family` is not installed (Tahoma and the other Windows fonts are
// not, on most other systems).
QFont PixelFont(const QString& family, int pixel_size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (QFontDatabase::hasFamily(family)) font.setFamily(family);
  font.setPixelSize(pixel_size);
  return font;
}

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width,
        int height) {
  W* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(left, top, width, height);
  return w;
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

// Marks a command as running for its scope.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  ~BusyScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

TForm1::TForm1(std::string settings_path, std::shared_ptr<IDialogs> dialogs,
               Env* env, QWidget* parent)
    : QWidget(parent),
      settings_path_(std::move(settings_path)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<TRealDialogs>()),
      env_(env),
      code_page_(CodePage::System()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kProgramTitle));
  // A fixed-size dialog frame (title and close button only) that stays on
  // top of other windows.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                 Qt::WindowStaysOnTopHint);
  setFixedSize(kClientWidth, kClientHeight);
  move(kLeft, kTop);
  // The window's background is the button face colour.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  setFont(PixelFont(QStringLiteral("Tahoma"), 11));

  CreateControls();
  SetTabOrder();
  Guarded([this] { FormCreate(); });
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

  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { Guarded([this] { Button4Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { StartClicked(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Guarded([this] { Button7Click(); }); });
  // Button6 has no action.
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

template <typename F>
bool TForm1::Guarded(F&& command) {
  try {
    command();
    return true;
  } catch (const std::exception& e) {
    dialogs_->ShowMessage(this, FromCore(e.what()));
    return false;
  }
}

void TForm1::FormCreate() {
  mysql_ = TMySQL::Create();
  TSettings s = LoadSettings(settings_path_);
  Edit1->setText(FromCore(s.edit1));
  Edit2->setText(FromCore(s.edit2));
  Edit3->setText(FromCore(s.edit3));
  Edit4->setText(FromCore(s.edit4));
  Edit5->setText(FromCore(s.edit5));
  Edit6->setText(FromCore(s.edit6));
  Edit7->setText(FromCore(s.edit7));
  Edit8->setText(FromCore(s.edit8));
  Edit9->setText(FromCore(s.edit9));
  Edit10->setText(FromCore(s.edit10));
  Edit11->setText(FromCore(s.edit11));
  if (!s.check) CheckBox1->setChecked(false);
  if (s.radio) {
    // Database-directory mode.
    Button7->setVisible(true);
    Button6->setText(QString::fromUtf8("DATA目录"));
  }
  Memo1->setPlainText(QString::fromUtf8(kExampleDomains));
  Memo2->clear();
  Memo4->setPlainText(QString::fromUtf8("程序日志"));
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run holds this thread: the window closes once it has ended, if
    // the operator wants it stopped.
    event->ignore();
    if (close_after_run_) return;
    if (dialogs_->Ask(this, QString::fromUtf8(
                                "正在执行。是否在当前域名完成后停止并关闭?"))) {
      stop_requested_ = true;
      close_after_run_ = true;
      AppendLog(QString::fromUtf8("当前域名完成后停止"));
    }
    return;
  }
  // A refused write keeps the window open; the next close tries again.
  if (Guarded([this] { FormClose(); })) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TForm1::FormClose() { SaveSettings(settings_path_, SettingsFromFields()); }

TSettings TForm1::SettingsFromFields() const {
  TSettings s;
  s.edit1 = ToCore(Edit1->text());
  s.edit2 = ToCore(Edit2->text());
  s.edit3 = ToCore(Edit3->text());
  s.edit4 = ToCore(Edit4->text());
  s.edit5 = ToCore(Edit5->text());
  s.edit6 = ToCore(Edit6->text());
  s.edit7 = ToCore(Edit7->text());
  s.edit8 = ToCore(Edit8->text());
  s.edit9 = ToCore(Edit9->text());
  s.edit10 = ToCore(Edit10->text());
  s.edit11 = ToCore(Edit11->text());
  s.check = CheckBox1->isChecked();
  return s;
}

TSiteJob TForm1::JobFromFields() const {
  TSiteJob job = JobFromSettings(SettingsFromFields());
  job.Domains = ToCore(Memo1->toPlainText());
  job.Statements = ToCore(Memo2->toPlainText());
  return job;
}

void TForm1::PickFolderInto(QLineEdit* field) {
  std::optional<QString> dir =
      dialogs_->PickFolder(this, QString::fromUtf8("选择路径"));
  if (dir) field->setText(*dir);
}

void TForm1::Button1Click() { PickFolderInto(Edit1); }

void TForm1::Button2Click() { PickFolderInto(Edit2); }

void TForm1::Button7Click() { PickFolderInto(Edit10); }

void TForm1::Button4Click() {
  // The configuration file lies inside the template: the picker starts
  // there when it exists.
  QString start = Edit2->text();
  if (start.isEmpty() || !QDir(start).exists()) start = DesktopDir();
  std::optional<QString> file = dialogs_->PickFile(this, start);
  if (file) Edit11->setText(*file);
}

void TForm1::Button3Click() {
  if (busy_) return;
  BusyScope busy(busy_);
  mysql_->SetHost("localhost");
  mysql_->SetPort(3306);
  mysql_->SetUser(ToCore(Edit3->text()));
  mysql_->SetPassword(ToCore(Edit4->text()));
  if (mysql_->Open()) {
    // The connection stays open while the message is on screen.
    dialogs_->ShowMessage(this, QString::fromUtf8("信息正确,连接成功!"));
    mysql_->Close();
  } else {
    dialogs_->ShowMessage(this, QString::fromUtf8("信息错误,连接失败"));
  }
}

void TForm1::StartClicked() {
  if (busy_) return;
  Guarded([this] { Button5Click(); });
  if (close_after_run_) {
    close_after_run_ = false;
    close();
  }
}

void TForm1::Button5Click() {
  BusyScope busy(busy_);
  BusyScope running(running_);
  stop_requested_ = false;
  run_start_ = std::chrono::steady_clock::now();
  done_ = failed_ = 0;
  TRunContext context;
  context.env = env_;
  context.code_page = code_page_;
  context.host = this;
  context.mysql = mysql_;
  try {
    RunBatch(JobFromFields(), context);
  } catch (...) {
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    throw;
  }
}

void TForm1::ProcessMessages() {
  // Repaints, clicks, keys and close requests, all handled on this thread.
  QCoreApplication::processEvents();
}

double TForm1::SecondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start_)
      .count();
}

void TForm1::BeginDomain(size_t index, size_t count, const std::string& domain) {
  current_index_ = index;
  domain_count_ = count;
  current_domain_ = FromCore(domain);
  const QString where =
      QStringLiteral("[%1/%2] %3").arg(index + 1).arg(count).arg(current_domain_);
  setWindowTitle(where + QStringLiteral(" - ") + QString::fromUtf8(kProgramTitle));
  AppendLog(where + QString::fromUtf8(" 开始 (%1秒)").arg(SecondsSinceStart(), 0, 'f', 1));
}

void TForm1::EndDomain(bool failed) {
  ++(failed ? failed_ : done_);
  AppendLog(QStringLiteral("[%1/%2] %3 ")
                .arg(current_index_ + 1)
                .arg(domain_count_)
                .arg(current_domain_) +
            QString::fromUtf8(failed ? "失败 (%1秒)" : "完成 (%1秒)")
                .arg(SecondsSinceStart(), 0, 'f', 1));
}

void TForm1::LogDetail(const std::string& entry) { AppendLog(FromCore(entry)); }

void TForm1::AppendLog(const QString& line) {
  Memo4->appendPlainText(line);
  Memo4->verticalScrollBar()->setValue(Memo4->verticalScrollBar()->maximum());
}

void TForm1::ShowMessage(const std::string& text) {
  if (running_) {
    // The run's closing message: the log says how it went first.
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    AppendLog(QString::fromUtf8("执行结束: %1个完成, %2个失败, 用时%3秒")
                  .arg(done_)
                  .arg(failed_)
                  .arg(SecondsSinceStart(), 0, 'f', 1));
  }
  const QString message = FromCore(text);
  qsizetype lines = message.count(QLatin1Char('\n'));
  if (!message.endsWith(QLatin1Char('\n'))) ++lines;
  if (lines > kMaxMessageLines) {
    dialogs_->ShowLongMessage(this, message);
  } else {
    dialogs_->ShowMessage(this, message);
  }
}

std::string TForm1::ToCore(const QString& text) const {
  return code_page_.FromUtf8(text.toUtf8().toStdString());
}

QString TForm1::FromCore(const std::string& text) const {
  return QString::fromStdString(code_page_.ToUtf8(text));
}

}  // namespace dornis
