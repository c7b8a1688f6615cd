// The main window with real Qt widgets on the offscreen platform: its
// controls, the settings it loads and saves, its pickers and commands. The
// dialogs are answered by a script instead of a user.
//
// Cases named *Mysql* need the private server (scripts/test-mariadb.sh
// start); ctest runs them under the labels "gui" and "mysql".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "app/Unit1.h"
#include "app/dialogs.h"
#include "app/layout.h"
#include "platform/env.h"
#include "platform/error.h"
#include "webserver/iis_provider.h"
#include "provisioning/batch.h"
#include "mysql/MySQLClasses.h"
#include "settings/settings.h"
#include "tests/mysql_server.h"
#include "tests/test_util.h"

// Failures print QStrings as text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::TempDir;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Records every message and answers the pickers from queues filled by the
// test. A picker asked with nothing queued fails the test.
class ScriptedDialogs : public IDialogs {
 public:
  void ShowMessage(QWidget*, const QString& text) override {
    messages.push_back(text);
    if (on_message) {
      auto hook = std::move(on_message);
      on_message = nullptr;
      hook(text);
    }
  }
  std::optional<QString> PickFolder(QWidget*, const QString& caption) override {
    folder_captions.push_back(caption);
    return Next(&folder_answers, "folder");
  }
  void ShowLongMessage(QWidget*, const QString& text) override {
    long_messages.push_back(text);
  }
  bool Ask(QWidget*, const QString& question) override {
    questions.push_back(question);
    bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    if (on_ask) on_ask(question);
    return yes;
  }
  std::optional<QString> PickFile(QWidget*, const QString& start_dir) override {
    ++file_requests;
    file_start_dirs.push_back(start_dir);
    return Next(&file_answers, "file");
  }

  std::vector<QString> messages;
  std::vector<QString> long_messages;
  std::vector<QString> questions;
  std::deque<bool> answers;  // for Ask; No when empty
  std::function<void(const QString&)> on_ask;
  std::vector<QString> folder_captions;
  std::vector<QString> file_start_dirs;
  int file_requests = 0;
  // nullopt answers Cancel.
  std::deque<std::optional<QString>> folder_answers;
  std::deque<std::optional<QString>> file_answers;
  // Called (once) with the next message, while its box would be on screen.
  std::function<void(const QString&)> on_message;

 private:
  static std::optional<QString> Next(std::deque<std::optional<QString>>* queue,
                                     const char* what) {
    if (queue->empty()) {
      ADD_FAILURE() << "a " << what << " picker was opened with no answer queued";
      return std::nullopt;
    }
    std::optional<QString> answer = queue->front();
    queue->pop_front();
    return answer;
  }
};

// The lines of a text file, without their line breaks.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(GetFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class WindowTest : public ::testing::Test {
 protected:
  // A window on the settings file `settings_path_`, answered by dialogs_.
  std::unique_ptr<TForm1> MakeForm() {
    return std::make_unique<TForm1>(settings_path_, dialogs_);
  }

  template <typename W>
  static W* Find(const QWidget& form, const char* name) {
    W* w = form.findChild<W*>(QString::fromLatin1(name));
    if (w == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return w;
  }
  static QLineEdit* Edit(const QWidget& form, const char* name) {
    return Find<QLineEdit>(form, name);
  }
  static QPushButton* Button(const QWidget& form, const char* name) {
    return Find<QPushButton>(form, name);
  }
  static QPlainTextEdit* Memo(const QWidget& form, const char* name) {
    return Find<QPlainTextEdit>(form, name);
  }
  static QCheckBox* Check(const QWidget& form) {
    return Find<QCheckBox>(form, "CheckBox1");
  }

  TempDir dir_;
  std::string settings_path_ = dir_ / "dornis.ini";
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

// The Qt class that shows each kind of control of the layout.
const char* QtClassOf(TControlKind kind) {
  switch (kind) {
    case TControlKind::kGroupBox: return "QGroupBox";
    case TControlKind::kEdit:
    case TControlKind::kPassword: return "QLineEdit";
    case TControlKind::kMemo:
    case TControlKind::kLog: return "QPlainTextEdit";
    case TControlKind::kButton: return "QPushButton";
    case TControlKind::kCheckBox: return "QCheckBox";
    case TControlKind::kLabel: return "QLabel";
  }
  return "";
}

// Every control of the layout (app/layout.h) and nothing else: kind,
// parent, place, tab order, visibility, text and font. The tab order is
// checked as the chain Tab walks: the window's controls by their tab
// place, a group box's controls at the group box's place.
TEST_F(WindowTest, EveryControlHasItsKindParentPlaceTabOrderAndText) {
  auto form = MakeForm();
  form->show();
  EXPECT_EQ(form->objectName(), kFormName);
  EXPECT_EQ(form->windowTitle(), "Dornis");
  EXPECT_EQ(form->pos(), QPoint(kFormLeft, kFormTop));
  EXPECT_EQ(form->minimumSize(), QSize(kFormClientWidth, kFormClientHeight));
  EXPECT_EQ(form->maximumSize(), QSize(kFormClientWidth, kFormClientHeight));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->palette().color(QPalette::Window),
            form->palette().color(QPalette::Button));
  EXPECT_EQ(form->font().pixelSize(), FontDef(TFont::kForm).pixel_size);

  QStringList named;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) {
      named.push_back(w->objectName());
    }
  }
  EXPECT_EQ(named.size(), static_cast<qsizetype>(Controls().size())) << named.join(' ').toStdString();

  for (const TControlDef& c : Controls()) {
    SCOPED_TRACE(c.name);
    QWidget* w = Find<QWidget>(*form, c.name);
    EXPECT_STREQ(w->metaObject()->className(), QtClassOf(c.kind));
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), c.parent != nullptr ? c.parent : kFormName);
    EXPECT_EQ(w->geometry(), QRect(c.rect.left, c.rect.top, c.rect.width, c.rect.height));
    EXPECT_EQ(w->isVisible(), c.visible);
    EXPECT_EQ(bool(w->focusPolicy() & Qt::TabFocus), TakesFocus(c.kind));
    EXPECT_EQ(w->font().pixelSize(), FontDef(c.font).pixel_size);
    QString text;
    if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
      // Memo1, Memo2 and Memo4 get their texts from the presenter.
      if (c.text[0] != '\0') text = m->toPlainText();
      // No scroll bars, long lines wrapped; Tab leaves them; only the log
      // is read-only.
      EXPECT_EQ(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      EXPECT_EQ(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
      EXPECT_EQ(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
      EXPECT_TRUE(m->tabChangesFocus());
      EXPECT_EQ(m->isReadOnly(), c.kind == TControlKind::kLog);
    }
    EXPECT_EQ(text, U(c.text));
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      EXPECT_EQ(e->echoMode(),
                c.kind == TControlKind::kPassword ? QLineEdit::Password : QLineEdit::Normal);
    }
    if (c.font == TFont::kStart) {
      EXPECT_EQ(w->palette().color(QPalette::ButtonText), QColor(Qt::red));
    }
    // What lies at its centre is this control (or a part of it): nothing
    // covers it, not even a group box that frames it. Memo3 lies below the
    // client area by design.
    if (c.visible && w->isVisibleTo(form.get()) && form->rect().contains(
            QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()))) {
      QWidget* at = form->childAt(w->mapTo(form.get(), w->rect().center()));
      EXPECT_TRUE(at == w || w->isAncestorOf(at))
          << "covered by " << (at ? at->objectName().toStdString() : "nothing");
    }
  }

  EXPECT_TRUE(form->grab().save(QCoreApplication::applicationDirPath() +
                                QStringLiteral("/dornis-window.png")));

  // Tab order: the layout's keyboard order, the controls that take focus.
  std::vector<QString> expected;
  for (const TControlDef* c : KeyboardOrder()) {
    if (TakesFocus(c->kind)) expected.push_back(c->name);
  }
  std::vector<QString> chain;
  for (QWidget* w = form->nextInFocusChain(); w != form.get(); w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w->objectName());
  }
  EXPECT_EQ(chain, expected);

  QLineEdit* password = Edit(*form, "Edit4");
  EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                         nullptr, password),
            '*');
}

// Whatever the screen and its scale (ctest runs this case again with
// QT_SCALE_FACTOR=2 on a 1280x1024 screen, and on a small one): the window
// and every shown control lie on the screen's available area, at the full
// size where it has room, else shrunk no more than needed.
TEST_F(WindowTest, TheWindowFitsTheScreensAvailableArea) {
  auto form = MakeForm();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QApplication::processEvents();
  const QRect area = form->screen()->availableGeometry();
  const QRect outer = form->frameGeometry();
  SCOPED_TRACE(QStringLiteral("screen %1x%2 at scale %3, window %4x%5 at %6,%7")
                   .arg(area.width()).arg(area.height())
                   .arg(form->screen()->devicePixelRatio())
                   .arg(outer.width()).arg(outer.height()).arg(outer.x()).arg(outer.y())
                   .toStdString());
  EXPECT_TRUE(area.contains(outer));
  const int frame_width = outer.width() - form->width();
  const int frame_height = outer.height() - form->height();
  const bool room = 537 + frame_width <= area.width() && 523 + frame_height <= area.height();
  if (room) {
    EXPECT_EQ(form->size(), QSize(537, 523));
  } else {
    EXPECT_LT(form->width(), 537);
    EXPECT_TRUE(area.width() - outer.width() <= 2 || area.height() - outer.height() <= 2)
        << "shrunk more than needed";
    // The fonts shrink with the controls.
    const double factor = form->width() / 537.0;
    EXPECT_NEAR(Button(*form, "Button5")->font().pixelSize(), 13 * factor, 0.5);
    EXPECT_NEAR(form->font().pixelSize(), 11 * factor, 0.5);
    EXPECT_NEAR(Button(*form, "Button5")->y(), 479 * factor, 1.0);
  }
  for (QWidget* w : form->findChildren<QWidget*>()) {
    // The named controls; Memo3 lies below the client area by design.
    if (w->objectName().isEmpty() || w->objectName().startsWith("qt_") ||
        w->objectName() == "Memo3" || !w->isVisibleTo(form.get())) {
      continue;
    }
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(area.contains(global)) << w->objectName().toStdString();
    EXPECT_TRUE(form->rect().contains(QRect(form->mapFromGlobal(global.topLeft()), w->size())))
        << w->objectName().toStdString();
  }
}

TEST_F(WindowTest, FirstStartShowsTheDefaultsAndTheExamples) {
  const std::string root = kRootDir;
  auto form = MakeForm();
  const std::pair<const char*, std::string> fields[] = {
      {"Edit1", root},   {"Edit2", root},  {"Edit3", "root"},
      {"Edit4", ""},     {"Edit5", "root"}, {"Edit6", ""},
      {"Edit7", "test"}, {"Edit8", "www.example.com"},
      {"Edit9", ""},     {"Edit10", ""},   {"Edit11", root + "conn.php"},
  };
  for (const auto& [name, value] : fields) {
    EXPECT_EQ(Edit(*form, name)->text().toStdString(), value) << name;
  }
  EXPECT_TRUE(Check(*form)->isChecked());
  EXPECT_FALSE(Button(*form, "Button7")->isVisibleTo(form.get()));
  EXPECT_EQ(Button(*form, "Button6")->text(), U("脚本地址"));
  EXPECT_EQ(Memo(*form, "Memo1")->toPlainText(), "a.example.com\nb.example.com");
  EXPECT_EQ(Memo(*form, "Memo2")->toPlainText(), "");
  EXPECT_EQ(Memo(*form, "Memo4")->toPlainText(), U("程序日志"));
  EXPECT_TRUE(dialogs_->messages.empty());
  // Loading writes nothing.
  EXPECT_FALSE(fs::exists(settings_path_));
}

TEST_F(WindowTest, StartLoadsEveryKeyAndTheCheckAndRadioSwitches) {
  struct Case {
    const char* check;
    const char* radio;
    bool ticked;
    bool directory_mode;
  } cases[] = {
      {"0", "1", false, true},
      {"no", "2", true, false},
      {"1", "0", true, false},
      {"00", "11", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("check=") + c.check + " radio=" + c.radio);
    PutFile(settings_path_,
            "[quillon]\nedit1=/srv/www\nedit2=/srv/tpl\nedit3=admin\n"
            "edit4=old secret\nedit5=dbuser\nedit6=dbpass\nedit7=mydb\n"
            "edit8=www.tpl.test\nedit9=/var/lib/mysql\nedit10=/var/lib/mysql/tpl\n"
            "edit11=/srv/tpl/conn.php\ncheck=" +
                std::string(c.check) + "\nradio=" + c.radio + "\n");
    auto form = MakeForm();
    const std::pair<const char*, const char*> fields[] = {
        {"Edit1", "/srv/www"},        {"Edit2", "/srv/tpl"},
        {"Edit3", "admin"},           {"Edit4", "old secret"},
        {"Edit5", "dbuser"},          {"Edit6", "dbpass"},
        {"Edit7", "mydb"},            {"Edit8", "www.tpl.test"},
        {"Edit9", "/var/lib/mysql"},  {"Edit10", "/var/lib/mysql/tpl"},
        {"Edit11", "/srv/tpl/conn.php"},
    };
    for (const auto& [name, value] : fields) {
      EXPECT_EQ(Edit(*form, name)->text(), value) << name;
    }
    EXPECT_EQ(Check(*form)->isChecked(), c.ticked);
    EXPECT_EQ(Button(*form, "Button7")->isVisibleTo(form.get()), c.directory_mode);
    EXPECT_EQ(Button(*form, "Button6")->text(),
              U(c.directory_mode ? "DATA目录" : "脚本地址"));
  }
}

TEST_F(WindowTest, CloseSavesTheTenKeysInOrderAndNoPassword) {
  auto form = MakeForm();
  form->show();
  Edit(*form, "Edit1")->setText(U("/srv/网站"));
  Edit(*form, "Edit3")->clear();
  QTest::keyClicks(Edit(*form, "Edit3"), "admin");
  QTest::keyClicks(Edit(*form, "Edit4"), "hunter2");
  Edit(*form, "Edit6")->setText("hidden-secret");
  Edit(*form, "Edit9")->setText("/var/lib/mysql/");
  QTest::mouseClick(Check(*form), Qt::LeftButton);
  ASSERT_FALSE(Check(*form)->isChecked());

  EXPECT_TRUE(form->close());
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(dialogs_->messages.empty());
  const std::string root = kRootDir;
  const std::vector<std::string> expected = {
      "[quillon]",
      "edit1=/srv/网站",
      "edit2=" + root,
      "edit3=admin",
      "edit5=root",
      "edit7=test",
      "edit8=www.example.com",
      "edit9=/var/lib/mysql/",
      "edit10=",
      "edit11=" + root + "conn.php",
      "check=0",
  };
  EXPECT_EQ(FileLines(settings_path_), expected);
  std::string file = GetFile(settings_path_);
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("hidden-secret"), std::string::npos);

  // The next start shows what was saved; the password field starts empty.
  auto again = MakeForm();
  EXPECT_EQ(Edit(*again, "Edit1")->text(), U("/srv/网站"));
  EXPECT_EQ(Edit(*again, "Edit3")->text(), "admin");
  EXPECT_EQ(Edit(*again, "Edit4")->text(), "");
  EXPECT_FALSE(Check(*again)->isChecked());
}

TEST_F(WindowTest, RefusedSaveShowsTheErrorAndKeepsTheWindowOpen) {
  // A directory where the file should be: no write can succeed.
  fs::create_directory(settings_path_);
  auto form = MakeForm();
  form->show();
  const QString error = QString::fromStdString("Unable to write to " + settings_path_);

  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(dialogs_->messages, std::vector<QString>{error});

  // Every further close tries again; once the file can be written it closes.
  EXPECT_FALSE(form->close());
  EXPECT_EQ(dialogs_->messages, (std::vector<QString>{error, error}));
  fs::remove(settings_path_);
  EXPECT_TRUE(form->close());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(dialogs_->messages.size(), 2u);
  EXPECT_EQ(FileLines(settings_path_).front(), "[quillon]");
}

TEST_F(WindowTest, PickersFillTheirFieldOnOkAndLeaveItOnCancel) {
  PutFile(settings_path_, "[quillon]\nradio=1\n");
  auto form = MakeForm();
  form->show();
  struct Case {
    const char* button;
    const char* field;
    bool folder;
  } cases[] = {
      {"Button1", "Edit1", true},
      {"Button2", "Edit2", true},
      {"Button7", "Edit10", true},
      {"Button4", "Edit11", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QLineEdit* field = Edit(*form, c.field);
    field->setText("before");
    auto& answers = c.folder ? dialogs_->folder_answers : dialogs_->file_answers;
    const QString chosen = U("/srv/选择/") + c.field;

    answers.push_back(std::nullopt);
    QTest::mouseClick(Button(*form, c.button), Qt::LeftButton);
    EXPECT_EQ(field->text(), "before");

    answers.push_back(chosen);
    QTest::mouseClick(Button(*form, c.button), Qt::LeftButton);
    EXPECT_EQ(field->text(), chosen);
    EXPECT_TRUE(answers.empty());
  }
  EXPECT_EQ(dialogs_->folder_captions, std::vector<QString>(6, U("选择路径")));
  EXPECT_EQ(dialogs_->file_requests, 2);
  EXPECT_TRUE(dialogs_->messages.empty());
}

// A window whose program texts are in code page 936: a picked path that
// code page cannot spell is refused with a message, as on Windows; one it
// can spell reaches the field.
TEST_F(WindowTest, PickersRefuseAPathTheCodePageCannotSpell) {
  auto form = std::make_unique<TForm1>(settings_path_, dialogs_, Env::Default(),
                                       CodePage(CodePage::kGbk));
  form->show();
  const CodePage gbk(CodePage::kGbk);
  for (const char* button : {"Button1", "Button4"}) {
    SCOPED_TRACE(button);
    QLineEdit* field = Edit(*form, button == std::string("Button1") ? "Edit1" : "Edit11");
    auto& answers = button == std::string("Button1") ? dialogs_->folder_answers
                                                     : dialogs_->file_answers;
    dialogs_->messages.clear();
    field->setText("before");
    answers.push_back(U("/srv/網站/한국"));
    QTest::mouseClick(Button(*form, button), Qt::LeftButton);
    EXPECT_EQ(field->text(), "before");
    EXPECT_EQ(dialogs_->messages,
              std::vector<QString>{QString::fromStdString(
                  gbk.ToUtf8(gbk.FromUtf8("路径含有系统代码页无法表示的字符: /srv/網站/한국")))});
    answers.push_back(U("/srv/網站/乗"));
    QTest::mouseClick(Button(*form, button), Qt::LeftButton);
    EXPECT_EQ(field->text(), U("/srv/網站/乗"));
    EXPECT_EQ(dialogs_->messages.size(), 1u);
  }
}

TEST_F(WindowTest, Button6DoesNothingInEitherMode) {
  for (const char* radio : {"2", "1"}) {
    SCOPED_TRACE(std::string("radio=") + radio);
    PutFile(settings_path_, std::string("[quillon]\nradio=") + radio + "\n");
    auto form = MakeForm();
    form->show();
    std::vector<QString> before;
    for (QLineEdit* e : form->findChildren<QLineEdit*>()) before.push_back(e->text());
    QTest::mouseClick(Button(*form, "Button6"), Qt::LeftButton);
    std::vector<QString> after;
    for (QLineEdit* e : form->findChildren<QLineEdit*>()) after.push_back(e->text());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(dialogs_->messages.empty());
    EXPECT_TRUE(dialogs_->folder_captions.empty());
    EXPECT_EQ(dialogs_->file_requests, 0);
  }
}

class StartTest : public WindowTest {
 protected:
  void SetUp() override {
    // The runs' last stage registers the sites with a metabase of the test's
    // own.
    RegisterIisProvider(InProcessClasses(), dir_ / "metabase.txt");
    PutFile(dir_ / "tpl/index.php", "<?php");
    PutFile(dir_ / "tpl/conn.php", "db=test;host=www.example.com");
    fs::create_directory(dir_ / "sites");
    form_ = MakeForm();
    form_->show();
    Edit(*form_, "Edit1")->setText(QString::fromStdString(dir_ / "sites"));
    Edit(*form_, "Edit2")->setText(QString::fromStdString(dir_ / "tpl"));
    Edit(*form_, "Edit11")->setText(QString::fromStdString(dir_ / "tpl/conn.php"));
    Check(*form_)->setChecked(false);
  }
  void TearDown() override { InProcessClasses()->Unregister(kIisProgId); }
  void ClickStart() { QTest::mouseClick(Button(*form_, "Button5"), Qt::LeftButton); }

  std::unique_ptr<TForm1> form_;
};

TEST_F(StartTest, RunsTheJobFromTheFieldsAndShowsTheCompletion) {
  ClickStart();
  EXPECT_EQ(dialogs_->messages, std::vector<QString>{U("执行完成")});
  // Memo1's examples, each copied, its configuration rewritten with the
  // fields' patterns (Edit7, Edit8) and its site registered.
  const std::pair<std::string, std::string> sites[] = {
      {"a.example.com", "db=a_example_com;host=www.a.example.com"},
      {"b.example.com", "db=b_example_com;host=www.b.example.com"},
  };
  const std::string metabase = GetFile(dir_ / "metabase.txt");
  for (const auto& [domain, config] : sites) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(GetFile(dir_ / "sites/" + domain + "/index.php"), "<?php");
    EXPECT_EQ(GetFile(dir_ / "sites/" + domain + "/conn.php"), config);
    EXPECT_NE(metabase.find("ServerComment=text:" + domain), std::string::npos);
  }
}

// The preview: Ctrl+P and 开始's context menu, no control of its own; it
// shows in the long-text dialog and changes nothing.
TEST_F(StartTest, CtrlPAndTheStartButtonsMenuPreviewAndChangeNothing) {
  QPushButton* start = Button(*form_, "Button5");
  EXPECT_EQ(start->contextMenuPolicy(), Qt::ActionsContextMenu);
  ASSERT_EQ(start->actions().size(), 1);
  EXPECT_EQ(start->actions()[0]->text(), U("预览(不做任何更改)"));

  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  QTest::keyClick(Memo(*form_, "Memo1"), Qt::Key_P, Qt::ControlModifier);
  ASSERT_EQ(dialogs_->long_messages.size(), 1u);
  EXPECT_TRUE(dialogs_->long_messages[0].startsWith(
      U("预览(未做任何更改)\r\na.example.com\r\n  站点目录: ")))
      << dialogs_->long_messages[0].toStdString();
  EXPECT_TRUE(dialogs_->messages.empty());
  start->actions()[0]->trigger();
  EXPECT_EQ(dialogs_->long_messages.size(), 2u);
  EXPECT_FALSE(fs::exists(dir_ / "sites/a.example.com"));
  EXPECT_FALSE(fs::exists(dir_ / "metabase.txt"));
}

TEST_F(StartTest, AnErrorEndingTheRunIsShownAndTheWindowStaysUsable) {
  // A template that cannot be entered ends the run with an I/O error,
  // named after its field.
  const std::string missing = dir_ / "no-such-template";
  std::string expected;
  try {
    Env::Default()->SetCurrentDir(missing);
  } catch (const IOError& e) {
    expected = "选择原始文件目录: " + std::string(e.what());
  }
  ASSERT_FALSE(expected.empty());
  Edit(*form_, "Edit2")->setText(QString::fromStdString(missing));
  ClickStart();
  EXPECT_EQ(dialogs_->messages, std::vector<QString>{QString::fromStdString(expected)});
  EXPECT_TRUE(form_->isVisible());

  // The next Start is not refused as if the failed one still ran.
  Edit(*form_, "Edit2")->setText(QString::fromStdString(dir_ / "tpl"));
  ClickStart();
  ASSERT_EQ(dialogs_->messages.size(), 2u);
  EXPECT_EQ(dialogs_->messages[1], U("执行完成"));
}

TEST_F(StartTest, CommandsClickedDuringARunAreRefused) {
  // The invalid line makes the run log a failure and process pending
  // events; the queued clicks are handled there, inside the run.
  Memo(*form_, "Memo1")->setPlainText("not a domain\nc.example.com");
  bool clicked_inside_run = false;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        clicked_inside_run = dialogs_->messages.empty();
        Button(*form_, "Button5")->click();
        Button(*form_, "Button3")->click();
      },
      Qt::QueuedConnection);
  // While the closing message is on screen the run is still active.
  dialogs_->on_message = [&](const QString&) {
    Button(*form_, "Button5")->click();
    Button(*form_, "Button3")->click();
  };
  ClickStart();
  EXPECT_TRUE(clicked_inside_run);
  // One run, one message: neither a second run's closing message nor a
  // connection test's.
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_TRUE(dialogs_->messages[0].startsWith("not a domain"))
      << dialogs_->messages[0].toStdString();
  EXPECT_TRUE(fs::exists(dir_ / "sites/c.example.com/index.php"));

  // Once the run is over, Start works again.
  Memo(*form_, "Memo1")->setPlainText("d.example.com");
  ClickStart();
  ASSERT_EQ(dialogs_->messages.size(), 2u);
  EXPECT_EQ(dialogs_->messages[1], U("执行完成"));
}

// The lines of the 程序日志 box, each time in seconds written as "t".
std::vector<QString> LogLines(const QPlainTextEdit& memo) {
  static const QRegularExpression seconds(QStringLiteral("[0-9]+\\.[0-9]秒"));
  std::vector<QString> lines;
  for (QString line : memo.toPlainText().split(QLatin1Char('\n'))) {
    lines.push_back(line.replace(seconds, QStringLiteral("t秒")));
  }
  return lines;
}

TEST_F(StartTest, TheLogBoxAndTheCaptionFollowTheRun) {
  QPlainTextEdit* log = Memo(*form_, "Memo4");
  EXPECT_TRUE(log->isReadOnly());
  // The second a.example.com finds its site registered: a failure with a
  // reason, which the detail log carries.
  Memo(*form_, "Memo1")->setPlainText("a.example.com\na.example.com\nb.example.com");
  QString caption_in_run;
  QMetaObject::invokeMethod(
      qApp, [&] { caption_in_run = form_->windowTitle(); }, Qt::QueuedConnection);
  std::vector<QString> log_at_message;
  dialogs_->on_message = [&](const QString&) { log_at_message = LogLines(*log); };
  ClickStart();

  EXPECT_TRUE(caption_in_run.startsWith("[1/3] a.example.com")) << caption_in_run.toStdString();
  EXPECT_EQ(form_->windowTitle(), "Dornis");
  ASSERT_EQ(dialogs_->messages.size(), 1u);
  EXPECT_TRUE(dialogs_->messages[0].startsWith(U("a.example.com站点已存在!")));
  const std::vector<QString> expected = {
      U("程序日志"),
      U("[1/3] a.example.com 开始 (t秒)"),
      U("[1/3] a.example.com 完成 (t秒)"),
      U("[2/3] a.example.com 开始 (t秒)"),
      U("detail"),  // checked below
      U("[2/3] a.example.com 失败 (t秒)"),
      U("[3/3] b.example.com 开始 (t秒)"),
      U("[3/3] b.example.com 完成 (t秒)"),
      U("执行结束: 2个完成, 1个失败, 用时t秒"),
  };
  // Everything is in the box before the closing message is shown.
  ASSERT_EQ(log_at_message.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == "detail") {
      EXPECT_TRUE(log_at_message[i].startsWith(U("a.example.com站点已存在! (")))
          << log_at_message[i].toStdString();
      continue;
    }
    EXPECT_EQ(log_at_message[i], expected[i]) << i;
  }
  EXPECT_EQ(LogLines(*log), log_at_message);
}

// A run that logs more than the box keeps: the 程序日志 box holds the newest
// lines, whole, within the presenter's limit, and ends with the closing line.
TEST_F(StartTest, TheLogBoxKeepsTheNewestLinesWithinItsLimit) {
  QPlainTextEdit* log = Memo(*form_, "Memo4");
  QString list;
  // Three lines of about 30 bytes for each domain, until twice the limit.
  const int domains = static_cast<int>(2 * TMainPresenter::kLogLimit / 90);
  for (int i = 0; i < domains; ++i) list += QStringLiteral("bad/%1\n").arg(i);
  Memo(*form_, "Memo1")->setPlainText(list);
  ClickStart();
  ASSERT_EQ(dialogs_->long_messages.size(), 1u);
  const QString text = log->toPlainText();
  EXPECT_LE(static_cast<size_t>(text.toUtf8().size()), TMainPresenter::kLogLimit);
  EXPECT_GE(static_cast<size_t>(text.toUtf8().size()), TMainPresenter::kLogLimit / 2 - 100);
  const QStringList lines = text.split(QLatin1Char('\n'));
  const QString last = QStringLiteral("[%1/%1] bad/%2").arg(domains).arg(domains - 1);
  ASSERT_GE(lines.size(), 3);
  EXPECT_NE(lines.front(), U("程序日志")) << "nothing was dropped";
  EXPECT_TRUE(lines[lines.size() - 2].startsWith(last + U(" 失败"))) << lines[lines.size() - 2].toStdString();
  EXPECT_TRUE(lines.back().startsWith(U("执行结束: 0个完成, %1个失败").arg(domains)))
      << lines.back().toStdString();
  // The first line kept is whole: a domain's start, failure or reason.
  static const QRegularExpression whole(
      U("^(\\[[0-9]+/[0-9]+\\] bad/[0-9]+ (开始|失败) \\(|bad/[0-9]+域名无效!)"));
  EXPECT_TRUE(whole.match(lines.front()).hasMatch()) << lines.front().toStdString();
  // The lines are one run's, in order: the domain numbers never go back.
  static const QRegularExpression number(QStringLiteral("bad/([0-9]+)"));
  int previous = -1;
  for (const QString& line : lines) {
    QRegularExpressionMatch m = number.match(line);
    if (!m.hasMatch()) continue;
    EXPECT_GE(m.captured(1).toInt(), previous) << line.toStdString();
    previous = m.captured(1).toInt();
  }
}

// Copies files through the real file system, but each copy into the site of
// `held_domain` waits until the test releases it: a long copy. A copy still
// held after ten seconds goes on and is counted, so a window that does not
// process events during copies fails instead of hanging.
class HeldCopyEnv : public test::EnvWrapper {
 public:
  explicit HeldCopyEnv(std::string held_domain) : held_("/" + held_domain + "/") {}
  CopyResult CopyFile(const std::string& from, const std::string& to, bool x,
                      std::string* reason) override {
    if (to.find(held_) != std::string::npos) {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; })) {
        ++timed_out;
      }
    }
    return EnvWrapper::CopyFile(from, to, x, reason);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::atomic<int> timed_out{0};

 private:
  std::string held_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(StartTest, CloseDuringARunAsksAndYesStopsAfterTheCurrentDomain) {
  // Each case has domains of its own: the sites share one metabase.
  struct Case {
    bool yes;
    std::string first, second;
    QString message;
  } cases[] = {
      {true, "a.example.com", "b.example.com", U("已停止,1个域名未执行\r\n")},
      {false, "c.example.com", "d.example.com", U("执行完成")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yes ? "yes" : "no");
    TempDir sites;
    HeldCopyEnv env(c.first);
    dialogs_->messages.clear();
    dialogs_->questions.clear();
    dialogs_->answers = {c.yes};
    dialogs_->on_ask = [&](const QString&) { env.Release(); };
    fs::remove(settings_path_);
    auto form = std::make_unique<TForm1>(settings_path_, dialogs_, &env);
    form->show();
    Edit(*form, "Edit1")->setText(QString::fromStdString(sites.path()));
    Edit(*form, "Edit2")->setText(QString::fromStdString(dir_ / "tpl"));
    Edit(*form, "Edit11")->setText(QString::fromStdString(dir_ / "tpl/conn.php"));
    Check(*form)->setChecked(false);
    Memo(*form, "Memo1")->setPlainText(QString::fromStdString(c.first + "\n" + c.second));
    // The close request waits in the queue until the run processes events:
    // during the held copy of the first domain.
    QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
    QTest::mouseClick(Button(*form, "Button5"), Qt::LeftButton);

    EXPECT_EQ(env.timed_out, 0) << "no events were processed during the copy";
    EXPECT_EQ(dialogs_->questions,
              std::vector<QString>{U("正在执行。是否在当前域名完成后停止并关闭?")});
    EXPECT_EQ(dialogs_->messages, std::vector<QString>{c.message});
    EXPECT_EQ(GetFile(sites / c.first + "/index.php"), "<?php");
    // Yes: the second domain was not started, the window closed after the
    // run and saved the settings. No: the run went on.
    EXPECT_EQ(fs::exists(sites / c.second), !c.yes);
    EXPECT_EQ(form->isVisible(), !c.yes);
    EXPECT_EQ(fs::exists(settings_path_), c.yes);
    EXPECT_TRUE(dialogs_->long_messages.empty());
  }
}

TEST_F(StartTest, ALongFailureLogGoesToTheScrollableDialog) {
  for (int lines : {TMainPresenter::kMaxMessageLines, TMainPresenter::kMaxMessageLines + 1}) {
    SCOPED_TRACE(lines);
    dialogs_->messages.clear();
    dialogs_->long_messages.clear();
    QString list, log;
    for (int i = 0; i < lines; ++i) {
      list += QStringLiteral("bad/%1\n").arg(i);
      log += QStringLiteral("bad/%1").arg(i) + U("域名无效!\r\n");
    }
    Memo(*form_, "Memo1")->setPlainText(list);
    ClickStart();
    const bool long_form = lines > TMainPresenter::kMaxMessageLines;
    EXPECT_EQ(dialogs_->long_messages, long_form ? std::vector<QString>{log}
                                                 : std::vector<QString>{});
    EXPECT_EQ(dialogs_->messages, long_form ? std::vector<QString>{}
                                            : std::vector<QString>{log});
  }
}

// Calls `inspect` with the modal dialog that the code under test opens next,
// from inside that dialog's event loop. A dialog still open after `inspect`
// (or none found within ten seconds) is rejected, so the test cannot hang.
void WithNextDialog(std::function<void(QDialog*)> inspect) {
  auto deadline = std::make_shared<QDeadlineTimer>(10000);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [inspect, deadline, poll] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      if (deadline->hasExpired()) {
        ADD_FAILURE() << "no dialog opened";
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        }
        *poll = nullptr;
        return;
      }
      QTimer::singleShot(10, *poll);
      return;
    }
    inspect(dialog);
    if (dialog->isVisible()) dialog->reject();
    *poll = nullptr;  // breaks the cycle
  };
  QTimer::singleShot(0, *poll);
}

TEST(RealDialogsTest, StandardButtonsSpeakChinese) {
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), U("确定"));
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), U("是(&Y)"));
  EXPECT_EQ(box.button(QMessageBox::No)->text(), U("否(&N)"));
}

TEST(RealDialogsTest, ALongMessageFitsTheScreenScrollsAndCopies) {
  QString text;
  for (int i = 0; i < 100; ++i) text += QStringLiteral("site%1.com").arg(i) + U("网站程序复制失败!\r\n");
  QString expected = text;
  expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  bool inspected = false;
  WithNextDialog([&](QDialog* dialog) {
    inspected = true;
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(dialog->frameGeometry()))
        << dialog->frameGeometry().height() << " in " << screen.height();
    auto* box = dialog->findChild<QPlainTextEdit*>("LongMessageText");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->toPlainText(), expected);
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_NE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    auto* copy = dialog->findChild<QPushButton*>("CopyButton");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), U("复制"));
    QApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    EXPECT_EQ(ok->text(), U("确定"));
    ok->click();
    EXPECT_FALSE(dialog->isVisible());
  });
  TRealDialogs().ShowLongMessage(nullptr, text);
  EXPECT_TRUE(inspected);
}

TEST(RealDialogsTest, TheFolderPickerStartsAtTheDesktopAndMakesNoFolders) {
  TempDir home;
  const QByteArray old_home = qgetenv("HOME");
  qputenv("HOME", home.path().c_str());
  fs::create_directory(home / "sub");
  struct Case {
    bool with_desktop;
    std::string start;
  } cases[] = {{false, home.path()}, {true, home / "Desktop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    if (c.with_desktop) fs::create_directory(home / "Desktop");
    // Cancel, then choose a folder.
    for (bool choose : {false, true}) {
      WithNextDialog([&](QDialog* dialog) {
        auto* picker = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->windowTitle(), U("选择路径"));
        EXPECT_EQ(picker->directory().absolutePath(), QString::fromStdString(c.start));
        EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(picker->testOption(QFileDialog::ShowDirsOnly));
        auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "");  // nothing preselected
        auto* new_folder = picker->findChild<QWidget*>("newFolderButton");
        ASSERT_NE(new_folder, nullptr);
        EXPECT_FALSE(new_folder->isVisible());
        auto* buttons = picker->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), U("选择(&C)"));
        const QPoint centre = picker->screen()->availableGeometry().center();
        EXPECT_LE((picker->geometry().center() - centre).manhattanLength(), 8);
        if (choose) {
          picker->selectFile(QString::fromStdString(home / "sub"));
          QMetaObject::invokeMethod(picker, "accept");
        }
      });
      std::optional<QString> chosen = TRealDialogs().PickFolder(nullptr, U("选择路径"));
      EXPECT_EQ(chosen, choose ? std::optional<QString>(QString::fromStdString(home / "sub"))
                               : std::nullopt);
    }
  }
  qputenv("HOME", old_home);
}

// The file picker speaks Chinese in its list too: the column titles and
// each entry's type, a folder's and a file's, whatever the system's locale.
TEST(RealDialogsTest, TheFilePickersListNamesTypesInChinese) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  PutFile(dir / "notes.txt", "text");
  struct Row {
    const char* name;
    QString type;
  };
  std::vector<Row> rows;
  QStringList titles;
  WithNextDialog([&](QDialog* dialog) {
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // The model lists the directory on a thread of its own.
    const QModelIndex parent = model->index(QString::fromStdString(dir.path()));
    QDeadlineTimer deadline(10000);
    while (model->rowCount(parent) < 2 && !deadline.hasExpired()) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (int column = 0; column < model->columnCount(parent); ++column) {
      titles.push_back(model->headerData(column, Qt::Horizontal).toString());
    }
    for (const char* name : {"sub", "notes.txt"}) {
      const QModelIndex entry = model->index(QString::fromStdString(dir / name));
      rows.push_back({name, model->data(entry.siblingAtColumn(2)).toString()});
    }
    // For whoever changes the dialogs: what the operator sees, next to the
    // test program.
    QApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QCoreApplication::applicationDirPath() +
                                    QStringLiteral("/dornis-file-picker.png")));
  });
  TRealDialogs().PickFile(nullptr, QString::fromStdString(dir.path()));
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  ASSERT_EQ(titles.size(), 4);
  EXPECT_EQ(titles[0], U("名称"));
  EXPECT_EQ(titles[2], U("类型"));
  for (const QString& title : titles) EXPECT_FALSE(title.contains(latin)) << title.toStdString();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, U("文件夹"));
  // The MIME database's own name of the type, in Chinese: no Latin letter.
  EXPECT_FALSE(rows[1].type.isEmpty());
  EXPECT_FALSE(rows[1].type.contains(latin))
      << rows[1].type.toStdString();
}

// Test connection against the private server, as the test user ("localhost"
// reaches it through the client library's default socket).
TEST_F(WindowTest, MysqlTestConnectionReportsBothWaysAndClosesAfterwards) {
  test::MySQLServer server;
  DORNIS_REQUIRE_MYSQL_SERVER(server);
  struct Case {
    std::string user, password;
    const char* message;
    bool connected_while_shown;
  } cases[] = {
      {server.test_user, server.test_password, "信息正确,连接成功!", true},
      {server.test_user, server.test_password + "x", "信息错误,连接失败", false},
      {server.test_user + "-nobody", server.test_password, "信息错误,连接失败", false},
      // After a failure the same connection object still connects.
      {server.test_user, server.test_password, "信息正确,连接成功!", true},
  };
  auto form = MakeForm();
  form->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.message);
    dialogs_->messages.clear();
    Edit(*form, "Edit3")->setText(QString::fromStdString(c.user));
    Edit(*form, "Edit4")->setText(QString::fromStdString(c.password));
    std::optional<bool> connected_while_shown;
    dialogs_->on_message = [&](const QString&) {
      connected_while_shown = form->Connection()->Connected();
    };
    QTest::mouseClick(Button(*form, "Button3"), Qt::LeftButton);
    EXPECT_EQ(dialogs_->messages, std::vector<QString>{U(c.message)});
    EXPECT_EQ(connected_while_shown, c.connected_while_shown);
    EXPECT_FALSE(form->Connection()->Connected());
    EXPECT_EQ(form->Connection()->ConnectCount(), 0);
    EXPECT_EQ(form->Connection()->Host(), "localhost");
    EXPECT_EQ(form->Connection()->Port(), 3306);
  }
}

}  // namespace
}  // namespace dornis

// Qt needs its application object before any widget; the offscreen platform
// keeps the tests off any display.
int main(int argc, char** argv) {
  // Offscreen, with the screens a ctest entry may give it.
  if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith("offscreen")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  if (!dornis::LoadTranslations(&app)) {
    std::fprintf(stderr, "Qt's Chinese translations are missing (qt6-translations-l10n)\n");
  }
  return RUN_ALL_TESTS();
}
