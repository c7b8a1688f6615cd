// The window's logic without a window: the presenter against a scripted view
// that records what it is asked to show and answers its dialogs. Builds
// without any toolkit.
//
// Cases named *Mysql* need the private server (scripts/test-mariadb.sh
// start); ctest runs them under the label "mysql".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/presenter.h"
#include "mysql/MySQLClasses.h"
#include "platform/automation.h"
#include "platform/env.h"
#include "platform/error.h"
#include "webserver/iis_provider.h"
#include "provisioning/batch.h"
#include "settings/settings.h"
#include "tests/mysql_server.h"
#include "tests/test_util.h"

namespace dornis {
namespace {

namespace fs = std::filesystem;
using test::GetFile;
using test::PutFile;
using test::TempDir;

// The presenter's texts are in the run's code page; GBK here, so that a
// text that skips the conversion shows.
const CodePage kGbk(CodePage::kGbk);
std::string G(const char* utf8) { return kGbk.FromUtf8(utf8); }

// A window as the presenter sees it: its fields, and a record of what it was
// asked to show. Dialogs are answered from queues; a picker opened with
// nothing queued fails the test.
class ScriptedView : public IMainView {
 public:
  ScriptedView() {
    // What the window shows before the settings are loaded.
    texts[TControl::Button6] = G("脚本地址");
    visible[TControl::Button7] = false;
  }

  std::string Text(TControl control) const override {
    auto it = texts.find(control);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetText(TControl control, const std::string& text) override {
    ++changes;
    texts[control] = text;
  }
  void SetVisible(TControl control, bool v) override {
    ++changes;
    visible[control] = v;
  }
  bool Checked() const override { return checked; }
  void SetChecked(bool c) override {
    ++changes;
    checked = c;
  }
  void SetCaption(const std::string& text) override {
    ++changes;
    captions.push_back(text);
  }
  void AppendLog(const std::string& line) override {
    ++changes;
    std::string& log = texts[TControl::Memo4];
    log += (log.empty() ? "" : "\n") + line;
  }
  void ShowMessage(const std::string& text) override {
    ++changes;
    messages.push_back(text);
    if (on_message) on_message(text);
  }
  void ShowLongMessage(const std::string& text) override {
    ++changes;
    long_messages.push_back(text);
  }
  bool Ask(const std::string& question) override {
    questions.push_back(question);
    if (answers.empty()) return false;
    bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  std::optional<std::string> PickFolder(const std::string& caption) override {
    folder_captions.push_back(caption);
    return Next(&folder_answers, "folder");
  }
  std::optional<std::string> PickFile(const std::string& start_dir) override {
    file_start_dirs.push_back(start_dir);
    return Next(&file_answers, "file");
  }
  std::string DesktopDir() const override { return desktop; }
  void ProcessMessages() override {
    ++process_calls;
    if (on_process) on_process();
  }
  // As a window does: the presenter decides whether it closes.
  void Close() override {
    ++close_calls;
    RequestClose();
  }
  // The operator's close request.
  void RequestClose() {
    if (presenter->CloseQuery()) closed = true;
  }

  // The program log's lines after its title.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text(TControl::Memo4));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TMainPresenter* presenter = nullptr;
  std::map<TControl, std::string> texts;
  std::map<TControl, bool> visible;
  bool checked = true;
  bool closed = false;
  int changes = 0;  // calls that change what the window shows
  int process_calls = 0;
  int close_calls = 0;
  std::vector<std::string> captions;
  std::vector<std::string> messages;
  std::vector<std::string> long_messages;
  std::vector<std::string> questions;
  std::deque<bool> answers;  // for Ask; No when empty
  std::vector<std::string> folder_captions;
  std::vector<std::string> file_start_dirs;
  // The pickers' answers, in UTF-8 as the system gives them; nullopt:
  // Cancel.
  std::deque<std::optional<std::string>> folder_answers;
  std::deque<std::optional<std::string>> file_answers;
  std::string desktop = "/home/op/Desktop";  // UTF-8
  std::function<void()> on_process;
  std::function<void(const std::string&)> on_message;

 private:
  static std::optional<std::string> Next(std::deque<std::optional<std::string>>* queue,
                                         const char* what) {
    if (queue->empty()) {
      ADD_FAILURE() << "a " << what << " picker was opened with no answer queued";
      return std::nullopt;
    }
    std::optional<std::string> answer = queue->front();
    queue->pop_front();
    return answer;
  }
};

// Time for the runs' log lines: every file copied takes 1.5 s.
class TimedCopyEnv : public test::EnvWrapper {
 public:
  CopyResult CopyFile(const std::string& from, const std::string& to, bool x,
                      std::string* reason) override {
    ms += 1500;
    return EnvWrapper::CopyFile(from, to, x, reason);
  }
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
  }
  std::atomic<long long> ms{1000000};
};

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(GetFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class PresenterTest : public ::testing::Test {
 protected:
  PresenterTest() {
    RegisterIisProvider(&iis_, dir_ / "metabase.txt");
    run_.env = &env_;
    run_.automation = &iis_;
    run_.code_page = kGbk;
  }

  // A presenter on `settings_path_`, its window created.
  void Create() {
    presenter_ = std::make_unique<TMainPresenter>(&view_, settings_path_, run_,
                                                  [this] { return env_.Now(); });
    view_.presenter = presenter_.get();
    presenter_->FormCreate();
  }

  // A template with two files, the fields pointing at it and at a site
  // root, database copying off.
  void SetUpJob() {
    PutFile(dir_ / "tpl/index.php", "<?php");
    PutFile(dir_ / "tpl/conn.php", "db=test;host=www.example.com");
    fs::create_directory(dir_ / "sites");
    view_.texts[TControl::Edit1] = dir_ / "sites";
    view_.texts[TControl::Edit2] = dir_ / "tpl";
    view_.texts[TControl::Edit11] = dir_ / "tpl/conn.php";
    view_.checked = false;
  }

  TempDir dir_;
  std::string settings_path_ = dir_ / "dornis.ini";
  ClassRegistry iis_;
  TimedCopyEnv env_;
  TRunContext run_;
  ScriptedView view_;
  std::unique_ptr<TMainPresenter> presenter_;
};

TEST_F(PresenterTest, FormCreateLoadsTheSettingsTheExamplesAndTheLogTitle) {
  const std::string root = kRootDir;
  struct Case {
    const char* file;  // nullptr: none
    std::map<TControl, std::string> fields;
    bool checked;
    bool directory_mode;
  } cases[] = {
      {nullptr,
       {{TControl::Edit1, root}, {TControl::Edit2, root}, {TControl::Edit3, "root"},
        {TControl::Edit4, ""}, {TControl::Edit5, "root"}, {TControl::Edit6, ""},
        {TControl::Edit7, "test"}, {TControl::Edit8, "www.example.com"},
        {TControl::Edit9, ""}, {TControl::Edit10, ""}, {TControl::Edit11, root + "conn.php"}},
       true, false},
      {"[quillon]\nedit1=/srv/www\nedit2=/srv/tpl\nedit3=admin\nedit4=old secret\n"
       "edit5=dbuser\nedit6=dbpass\nedit7=mydb\nedit8=www.tpl.test\n"
       "edit9=/var/lib/mysql\nedit10=/var/lib/mysql/tpl\nedit11=/srv/tpl/conn.php\n"
       "check=0\nradio=1\n",
       {{TControl::Edit1, "/srv/www"}, {TControl::Edit2, "/srv/tpl"},
        {TControl::Edit3, "admin"}, {TControl::Edit4, "old secret"},
        {TControl::Edit5, "dbuser"}, {TControl::Edit6, "dbpass"},
        {TControl::Edit7, "mydb"}, {TControl::Edit8, "www.tpl.test"},
        {TControl::Edit9, "/var/lib/mysql"}, {TControl::Edit10, "/var/lib/mysql/tpl"},
        {TControl::Edit11, "/srv/tpl/conn.php"}},
       false, true},
      {"[quillon]\ncheck=no\nradio=2\n", {}, true, false},
      {"[quillon]\ncheck=00\nradio=11\n", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    view_ = ScriptedView();
    fs::remove(settings_path_);
    if (c.file) PutFile(settings_path_, c.file);
    Create();
    for (const auto& [control, value] : c.fields) {
      EXPECT_EQ(view_.Text(control), value) << static_cast<int>(control);
    }
    EXPECT_EQ(view_.checked, c.checked);
    EXPECT_EQ(view_.visible[TControl::Button7], c.directory_mode);
    EXPECT_EQ(view_.Text(TControl::Button6), G(c.directory_mode ? "DATA目录" : "脚本地址"));
    EXPECT_EQ(view_.Text(TControl::Memo1), "a.example.com\nb.example.com");
    EXPECT_EQ(view_.Text(TControl::Memo2), "");
    EXPECT_EQ(view_.Text(TControl::Memo4), G("程序日志"));
    EXPECT_TRUE(view_.messages.empty());
    ASSERT_NE(presenter_->Connection(), nullptr);
    EXPECT_FALSE(presenter_->Connection()->Connected());
  }
  // Loading writes nothing.
  fs::remove(settings_path_);
  view_ = ScriptedView();
  Create();
  EXPECT_FALSE(fs::exists(settings_path_));
}

TEST_F(PresenterTest, CloseSavesTheTenKeysInOrderAndNoPassword) {
  Create();
  view_.texts[TControl::Edit1] = G("/srv/网站");
  view_.texts[TControl::Edit3] = "admin";
  view_.texts[TControl::Edit4] = "hunter2";
  view_.texts[TControl::Edit6] = "hidden-secret";
  view_.texts[TControl::Edit9] = "/var/lib/mysql/";
  view_.checked = false;
  EXPECT_TRUE(presenter_->CloseQuery());
  EXPECT_TRUE(view_.messages.empty());
  const std::string root = kRootDir;
  const std::vector<std::string> expected = {
      "[quillon]",          "edit1=" + G("/srv/网站"),
      "edit2=" + root,      "edit3=admin",
      "edit5=root",         "edit7=test",
      "edit8=www.example.com", "edit9=/var/lib/mysql/",
      "edit10=",            "edit11=" + root + "conn.php",
      "check=0",
  };
  EXPECT_EQ(FileLines(settings_path_), expected);
}

// A password a file holds (written by hand or by an older version) is still
// read into its field, and the save removes its line; every other line stays.
TEST_F(PresenterTest, CloseRemovesThePasswordsAFileHolds) {
  const std::string root = kRootDir;
  const std::vector<std::string> saved = {
      "edit1=" + root, "edit2=" + root, "edit3=root", "edit5=root", "edit7=test",
      "edit8=www.example.com", "edit9=", "edit10=", "edit11=" + root + "conn.php",
      "check=1"};
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), saved.begin(), saved.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string edit4, edit6;  // as loaded
    std::vector<std::string> after;
  } cases[] = {
      {"both keys", "[quillon]\nedit4=hunter2\nedit6=dbpass\n", "hunter2", "dbpass",
       with({"[quillon]"}, {})},
      {"any case, blanks, quotes, CR LF",
       "[Quillon]\r\n  EDIT4 = 'hunter2'\r\nEdit6=\"dbpass\"\r\n", "hunter2", "dbpass",
       with({"[Quillon]"}, {})},
      {"twice, among other keys, other sections kept",
       "; mine\n[other]\nedit4=not ours\n[quillon]\nedit1=" + root +
           "\nedit4=hunter2\nedit4=hunter3\nradio=1\n[last]\nk=v\n",
       "hunter2", "",
       {"; mine", "[other]", "edit4=not ours", "[quillon]", "edit1=" + root, "radio=1",
        "edit2=" + root, "edit3=root", "edit5=root", "edit7=test", "edit8=www.example.com",
        "edit9=", "edit10=", "edit11=" + root + "conn.php", "check=1", "[last]", "k=v"}},
      {"an empty value", "[quillon]\nedit4=\n", "", "", with({"[quillon]"}, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_ = ScriptedView();
    PutFile(settings_path_, c.file);
    Create();
    EXPECT_EQ(view_.Text(TControl::Edit4), c.edit4);
    EXPECT_EQ(view_.Text(TControl::Edit6), c.edit6);
    view_.texts[TControl::Edit6] = "typed";
    EXPECT_TRUE(presenter_->CloseQuery());
    EXPECT_TRUE(view_.messages.empty());
    EXPECT_EQ(FileLines(settings_path_), c.after);
    const std::string file = GetFile(settings_path_);
    for (const char* secret : {"hunter", "dbpass", "typed"}) {
      EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    }
    // The next start finds no password.
    view_ = ScriptedView();
    Create();
    EXPECT_EQ(view_.Text(TControl::Edit4), "");
    EXPECT_EQ(view_.Text(TControl::Edit6), "");
  }
}

TEST_F(PresenterTest, RefusedSaveShowsTheErrorAndKeepsTheWindowOpenUntilItWorks) {
  fs::create_directory(settings_path_);  // no write can succeed
  Create();
  const std::string error = "Unable to write to " + settings_path_;
  EXPECT_FALSE(presenter_->CloseQuery());
  EXPECT_FALSE(presenter_->CloseQuery());
  EXPECT_EQ(view_.messages, (std::vector<std::string>{error, error}));
  fs::remove(settings_path_);
  EXPECT_TRUE(presenter_->CloseQuery());
  EXPECT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(FileLines(settings_path_).front(), "[quillon]");
}

TEST_F(PresenterTest, PickersFillTheirFieldOnOkAndLeaveItOnCancel) {
  PutFile(settings_path_, "[quillon]\nradio=1\n");
  Create();
  struct Case {
    void (TMainPresenter::*click)();
    TControl field;
    bool folder;
  } cases[] = {
      {&TMainPresenter::Button1Click, TControl::Edit1, true},
      {&TMainPresenter::Button2Click, TControl::Edit2, true},
      {&TMainPresenter::Button7Click, TControl::Edit10, true},
      {&TMainPresenter::Button4Click, TControl::Edit11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field));
    view_.texts[c.field] = "before";
    auto& answers = c.folder ? view_.folder_answers : view_.file_answers;
    const std::string chosen = "/srv/选择/" + std::to_string(static_cast<int>(c.field));
    answers.push_back(std::nullopt);
    (presenter_.get()->*c.click)();
    EXPECT_EQ(view_.Text(c.field), "before");
    answers.push_back(chosen);
    (presenter_.get()->*c.click)();
    EXPECT_EQ(view_.Text(c.field), G(chosen.c_str()));
    EXPECT_TRUE(answers.empty());
  }
  EXPECT_EQ(view_.folder_captions, std::vector<std::string>(6, G("选择路径")));
  EXPECT_TRUE(view_.messages.empty());
}

// Every picker hands its path on only when the run's code page can spell
// it: spelt with '?' it would name another file or none.
TEST_F(PresenterTest, PickersRefuseAPathTheCodePageCannotSpell) {
  PutFile(settings_path_, "[quillon]\nradio=1\n");
  struct Picker {
    void (TMainPresenter::*click)();
    TControl field;
    bool folder;
  } pickers[] = {
      {&TMainPresenter::Button1Click, TControl::Edit1, true},
      {&TMainPresenter::Button2Click, TControl::Edit2, true},
      {&TMainPresenter::Button7Click, TControl::Edit10, true},
      {&TMainPresenter::Button4Click, TControl::Edit11, false},
  };
  struct Case {
    CodePage code_page;
    std::string path;  // UTF-8
    bool taken;
  } cases[] = {
      {kGbk, "/srv/網站/한국", false},    // Hangul: not in 936
      {kGbk, "/srv/😀", false},           // nor beyond the BMP
      {kGbk, "/srv/網站/乗", true},       // traditional and Japanese forms are
      {CodePage(CodePage::kUtf8), "/srv/網站/한국", true},  // UTF-8 holds all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page.id()) + " " + c.path);
    run_.code_page = c.code_page;
    view_ = ScriptedView();
    Create();
    for (const Picker& p : pickers) {
      SCOPED_TRACE(static_cast<int>(p.field));
      view_.messages.clear();
      view_.texts[p.field] = "before";
      (p.folder ? view_.folder_answers : view_.file_answers).push_back(c.path);
      (presenter_.get()->*p.click)();
      if (c.taken) {
        EXPECT_EQ(view_.Text(p.field), c.code_page.FromUtf8(c.path));
        EXPECT_TRUE(view_.messages.empty());
      } else {
        EXPECT_EQ(view_.Text(p.field), "before");
        EXPECT_EQ(view_.messages,
                  std::vector<std::string>{G("路径含有系统代码页无法表示的字符: ") +
                                           c.code_page.FromUtf8(c.path)});
      }
    }
  }
}

// The configuration file lies in the template: the picker starts there when
// it exists, else at the desktop when the code page can spell it, else
// where the system chooses (an empty start).
TEST_F(PresenterTest, TheFilePickerStartsInTheTemplateDirectoryElseAtTheDesktop) {
  Create();
  fs::create_directory(dir_ / "tpl");
  struct Case {
    std::string template_dir;
    std::string desktop;  // UTF-8
    std::string start;
  } cases[] = {
      {dir_ / "tpl", "/home/op/Desktop", dir_ / "tpl"},
      {dir_ / "none", "/home/op/Desktop", "/home/op/Desktop"},
      {"", "/home/op/Desktop", "/home/op/Desktop"},
      {dir_ / "none", "/home/用户/桌面", G("/home/用户/桌面")},
      {dir_ / "none", "/home/한국/Desktop", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.template_dir + " / " + c.desktop);
    view_.texts[TControl::Edit2] = c.template_dir;
    view_.desktop = c.desktop;
    view_.file_answers.push_back(std::nullopt);
    presenter_->Button4Click();
    EXPECT_EQ(view_.file_start_dirs.back(), c.start);
  }
}

// The program log keeps its newest entries within kLogLimit bytes: past it,
// the oldest whole entries go until at most half is left, at once (the box
// is rewritten rarely, not at every line).
TEST_F(PresenterTest, TheLogKeepsItsNewestEntriesWithinItsLimit) {
  Create();
  const size_t limit = TMainPresenter::kLogLimit;
  int memo4_rewrites = 0;
  std::vector<std::string> entries = {G("程序日志")};
  auto entry = [](size_t i, size_t size) {
    std::string e = "entry " + std::to_string(i) + " ";
    return e + std::string(size - e.size(), 'x');
  };
  // Entries of two sizes, some 3 times the limit in all; one longer than
  // half the limit, which stays on its own, then more.
  const size_t count = 3 * limit / 1000;
  for (size_t i = 0; i < count + 20; ++i) {
    const size_t size = i == count ? limit / 2 + 100 : (i % 3 == 0 ? 2000 : 500);
    entries.push_back(entry(i, size));
    const std::string before = view_.Text(TControl::Memo4);
    const int changes = view_.changes;
    presenter_->LogDetail(entries.back());
    const std::string shown = view_.Text(TControl::Memo4);
    if (view_.changes - changes > 1) ++memo4_rewrites;
    ASSERT_LE(shown.size(), limit) << i;
    // The newest entries, whole, in order, the last one last.
    std::vector<std::string> lines;
    std::istringstream in(shown);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    ASSERT_LE(lines.size(), entries.size());
    const std::vector<std::string> newest(entries.end() - static_cast<long>(lines.size()),
                                          entries.end());
    ASSERT_EQ(lines, newest) << i;
    if (i == count) {
      EXPECT_EQ(lines.size(), 1u) << "the long entry alone";
    }
    if (shown.size() < before.size()) {
      // A cut leaves no more than half.
      EXPECT_LE(shown.size(), limit / 2 + 1 + entries.back().size()) << i;
    }
  }
  // Three times the limit: a few rewrites, not one per line.
  EXPECT_GE(memo4_rewrites, 3);
  EXPECT_LE(memo4_rewrites, 8);
}

TEST_F(PresenterTest, Button6DoesNothingInEitherMode) {
  for (const char* radio : {"2", "1"}) {
    SCOPED_TRACE(radio);
    PutFile(settings_path_, std::string("[quillon]\nradio=") + radio + "\n");
    view_ = ScriptedView();
    Create();
    const int changes = view_.changes;
    presenter_->Button6Click();
    EXPECT_EQ(view_.changes, changes);
    EXPECT_TRUE(view_.folder_captions.empty());
    EXPECT_TRUE(view_.file_start_dirs.empty());
    EXPECT_TRUE(view_.questions.empty());
  }
}

TEST_F(PresenterTest, StartRunsTheJobFromTheFieldsAndLogsItsProgress) {
  Create();
  SetUpJob();
  // The second a.com finds its site registered: a failure with a reason.
  view_.texts[TControl::Memo1] = "a.com\r\na.com\r\n\r\nb.com";
  std::vector<std::string> log_at_message;
  view_.on_message = [&](const std::string&) { log_at_message = view_.LogLines(); };
  presenter_->Button5Click();

  ASSERT_EQ(view_.messages.size(), 1u);
  const std::string failure = "a.com" + G("站点已存在!");
  EXPECT_EQ(view_.messages[0], failure + "\r\n");
  // Each copy takes 3 s (two files); the second a.com is skipped whole.
  std::vector<std::string> expected = {
      G("程序日志"),
      "[1/3] a.com" + G(" 开始 (0.0秒)"),
      "[1/3] a.com" + G(" 完成 (3.0秒)"),
      "[2/3] a.com" + G(" 开始 (3.0秒)"),
      "",  // the detail entry, checked below
      "[2/3] a.com" + G(" 失败 (3.0秒)"),
      "[3/3] b.com" + G(" 开始 (3.0秒)"),
      "[3/3] b.com" + G(" 完成 (6.0秒)"),
      G("执行结束: 2个完成, 1个失败, 用时6.0秒"),
  };
  ASSERT_EQ(log_at_message.size(), expected.size());
  EXPECT_TRUE(log_at_message[4].starts_with(failure + " (")) << log_at_message[4];
  expected[4] = log_at_message[4];
  EXPECT_EQ(log_at_message, expected);
  EXPECT_EQ(view_.LogLines(), expected);
  const std::vector<std::string> captions = {
      "[1/3] a.com - Dornis", "[2/3] a.com - Dornis", "[3/3] b.com - Dornis",
      "Dornis",  // before the closing message
      "Dornis",  // after the run
  };
  EXPECT_EQ(view_.captions, captions);
  // The job came from the fields: the sites, their configuration rewritten
  // with Edit7 and Edit8's texts.
  EXPECT_EQ(GetFile(dir_ / "sites/a.com/conn.php"), "db=a_com;host=www.a.com");
  EXPECT_EQ(GetFile(dir_ / "sites/b.com/index.php"), "<?php");
  // Events were processed after every domain at least.
  EXPECT_GE(view_.process_calls, 3);
  EXPECT_FALSE(presenter_->Running());
}

TEST_F(PresenterTest, PreviewShowsEachDomainInTheLongTextDialogAndChangesNothing) {
  Create();
  SetUpJob();
  view_.texts[TControl::Memo1] = "a.com\r\nbad domain";
  const std::vector<std::string> log_before = view_.LogLines();
  presenter_->PreviewClick();

  ASSERT_EQ(view_.long_messages.size(), 1u);
  EXPECT_TRUE(view_.messages.empty());
  const std::string& text = view_.long_messages[0];
  EXPECT_TRUE(text.starts_with(G("预览(未做任何更改)") + "\r\na.com\r\n  " + G("站点目录: ") +
                               dir_ / "sites/a.com/" + G(" (新建)") + "\r\n"))
      << text;
  EXPECT_NE(text.find("conn.php (test -> a_com: 1, www.example.com -> www.a.com: 1)"),
            std::string::npos);
  EXPECT_NE(text.find("  " + G("日志: bad domain域名无效! (bad domain: 不是主机名)")),
            std::string::npos);
  // Nothing made, nothing registered, nothing in the program log.
  EXPECT_FALSE(fs::exists(dir_ / "sites/a.com"));
  EXPECT_EQ(GetFile(dir_ / "metabase.txt"), "<missing>");
  EXPECT_EQ(view_.LogLines(), log_before);

  // A list the run takes whole says so.
  view_.texts[TControl::Memo1] = "a.com";
  presenter_->PreviewClick();
  ASSERT_EQ(view_.long_messages.size(), 2u);
  EXPECT_TRUE(view_.long_messages[1].ends_with(G("开始不会记录任何失败。") + "\r\n"));
}

TEST_F(PresenterTest, DuringARunStartAndTestConnectionAreRefusedAndFieldsStayUsable) {
  Create();
  SetUpJob();
  view_.texts[TControl::Memo1] = "a.com\nb.com";
  int inside = 0;
  view_.on_process = [&] {
    if (inside++ > 0) return;
    EXPECT_TRUE(presenter_->Running());
    presenter_->Button5Click();
    presenter_->Button3Click();
    // A picker works: the run has read its fields already.
    view_.folder_answers.push_back(dir_ / "elsewhere");
    presenter_->Button1Click();
  };
  // While the closing message is on screen the run is still active.
  view_.on_message = [&](const std::string&) {
    presenter_->Button5Click();
    presenter_->Button3Click();
  };
  presenter_->Button5Click();
  EXPECT_GT(inside, 0);
  // One run, one message: neither a second run's nor a connection test's.
  EXPECT_EQ(view_.messages, std::vector<std::string>{G("执行完成")});
  EXPECT_EQ(presenter_->Connection()->User(), "");  // never set up for a test
  EXPECT_EQ(view_.Text(TControl::Edit1), dir_ / "elsewhere");
  EXPECT_TRUE(fs::exists(dir_ / "sites/b.com/index.php"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));

  // Once the run is over, Start works again.
  view_.on_process = nullptr;
  view_.on_message = nullptr;
  view_.texts[TControl::Edit1] = dir_ / "sites";
  view_.texts[TControl::Memo1] = "c.com";
  presenter_->Button5Click();
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[1], G("执行完成"));
}

TEST_F(PresenterTest, CloseDuringARunAsksAndYesStopsAfterTheCurrentDomainThenCloses) {
  // Each case has domains of its own: the sites share one metabase.
  struct Case {
    bool yes;
    std::string list;
    std::string message;
    std::vector<std::string> made;
  } cases[] = {
      {true, "a.com\nb.com\nc.com\n", G("已停止,2个域名未执行") + "\r\n", {"a.com"}},
      {false, "d.com\ne.com\n", G("执行完成"), {"d.com", "e.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yes ? "yes" : "no");
    view_ = ScriptedView();
    fs::remove(settings_path_);
    Create();
    SetUpJob();
    view_.texts[TControl::Memo1] = c.list;
    view_.answers = {c.yes};
    // The operator closes the window twice when the run first processes
    // events; after a Yes the second request is not asked again.
    bool requested = false;
    view_.on_process = [&] {
      if (requested) return;
      requested = true;
      view_.RequestClose();
      view_.RequestClose();
      EXPECT_FALSE(view_.closed);
    };
    presenter_->Button5Click();

    const std::string question = G("正在执行。是否在当前域名完成后停止并关闭?");
    // After a No the next request asks again.
    EXPECT_EQ(view_.questions,
              std::vector<std::string>(c.yes ? 1 : 2, question));
    EXPECT_EQ(view_.messages, std::vector<std::string>{c.message});
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(dir_ / "sites")) {
      made.push_back(e.path().filename().string());
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, c.made);
    // Yes: after the closing message the window closed, saving the
    // settings. No: it stays.
    EXPECT_EQ(view_.close_calls, c.yes ? 1 : 0);
    EXPECT_EQ(view_.closed, c.yes);
    EXPECT_EQ(fs::exists(settings_path_), c.yes);
    if (c.yes) {
      // The log says so when asked, within the first domain or right after
      // it, and no other domain begins after that.
      const std::vector<std::string> lines = view_.LogLines();
      auto stop = std::find(lines.begin(), lines.end(), G("当前域名完成后停止"));
      ASSERT_NE(stop, lines.end());
      for (auto it = stop; it != lines.end(); ++it) {
        EXPECT_EQ(it->find("[2/3]"), std::string::npos) << *it;
      }
    }
    fs::remove_all(dir_ / "sites");
  }
}

TEST_F(PresenterTest, ALongClosingMessageGoesToTheLongTextDialog) {
  Create();
  SetUpJob();
  for (int lines : {TMainPresenter::kMaxMessageLines, TMainPresenter::kMaxMessageLines + 1}) {
    SCOPED_TRACE(lines);
    view_.messages.clear();
    view_.long_messages.clear();
    std::string list, log;
    for (int i = 0; i < lines; ++i) {
      list += "bad/" + std::to_string(i) + "\n";
      log += "bad/" + std::to_string(i) + G("域名无效!") + "\r\n";
    }
    view_.texts[TControl::Memo1] = list;
    presenter_->Button5Click();
    const bool long_form = lines > TMainPresenter::kMaxMessageLines;
    EXPECT_EQ(view_.long_messages,
              long_form ? std::vector<std::string>{log} : std::vector<std::string>{});
    EXPECT_EQ(view_.messages,
              long_form ? std::vector<std::string>{} : std::vector<std::string>{log});
  }
}

TEST_F(PresenterTest, AnErrorEndingTheRunIsShownAndStartWorksAgain) {
  Create();
  SetUpJob();
  const std::string missing = dir_ / "no-such-template";
  // The field by its label, the system's text and the path.
  const std::string expected = G("选择原始文件目录: ") + "File not found: " + missing;
  view_.texts[TControl::Edit2] = missing;
  presenter_->Button5Click();
  EXPECT_EQ(view_.messages, std::vector<std::string>{expected});
  EXPECT_EQ(view_.captions.back(), "Dornis");
  EXPECT_FALSE(presenter_->Running());

  view_.texts[TControl::Edit2] = dir_ / "tpl";
  presenter_->Button5Click();
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[1], G("执行完成"));
}

// Test connection against the private server, as the test user.
TEST_F(PresenterTest, MysqlTestConnectionReportsBothWaysAndClosesAfterwards) {
  test::MySQLServer server;
  DORNIS_REQUIRE_MYSQL_SERVER(server);
  struct Case {
    std::string user, password;
    const char* message;
    bool connected_while_shown;
  } cases[] = {
      {server.test_user, server.test_password, "信息正确,连接成功!", true},
      {server.test_user, server.test_password + "x", "信息错误,连接失败", false},
      // After a failure the same connection object still connects.
      {server.test_user, server.test_password, "信息正确,连接成功!", true},
  };
  Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    view_.messages.clear();
    view_.texts[TControl::Edit3] = c.user;
    view_.texts[TControl::Edit4] = c.password;
    std::optional<bool> connected_while_shown;
    view_.on_message = [&](const std::string&) {
      connected_while_shown = presenter_->Connection()->Connected();
    };
    presenter_->Button3Click();
    EXPECT_EQ(view_.messages, std::vector<std::string>{G(c.message)});
    EXPECT_EQ(connected_while_shown, c.connected_while_shown);
    EXPECT_FALSE(presenter_->Connection()->Connected());
    EXPECT_EQ(presenter_->Connection()->Host(), "localhost");
    EXPECT_EQ(presenter_->Connection()->Port(), 3306);
    if (!c.connected_while_shown) {
      // The reason goes to the program log.
      EXPECT_NE(view_.LogLines().back().find("Access denied"), std::string::npos)
          << view_.LogLines().back();
    }
  }
}

}  // namespace
}  // namespace dornis
