#include "app/presenter.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "mysql/MySQLClasses.h"
#include "provisioning/preview.h"
#include "settings/database_settings.h"

namespace dornis {

namespace {

// Memo1's text at every start: two example domains, one per line.
const char kExampleDomains[] = "a.example.com\nb.example.com";
const char kLogTitle[] = "程序日志";
const char kPickFolderCaption[] = "选择路径";
const char kDataDirCaption[] = "DATA目录";
const char kConnected[] = "信息正确,连接成功!";
const char kNotConnected[] = "信息错误,连接失败";
const char kStopQuestion[] = "正在执行。是否在当前域名完成后停止并关闭?";
const char kStopping[] = "当前域名完成后停止";
// The preview's first line, and its last when the run would log nothing.
const char kPreviewTitle[] = "预览(未做任何更改)";
const char kPreviewClean[] = "开始不会记录任何失败。";
const char kPathNotInCodePage[] = "路径含有系统代码页无法表示的字符: ";

// The preview's host: the window stays alive; the reasons are in the
// preview itself, not in the program log.
class PreviewHost final : public IRunHost {
 public:
  explicit PreviewHost(IMainView* view) : view_(view) {}
  void ProcessMessages() override { view_->ProcessMessages(); }
  void ShowMessage(const std::string&) override {}

 private:
  IMainView* view_;
};

// Marks a command as running for its scope.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  ~FlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

// The number of lines `text` shows: its line breaks, plus one for a last
// line without a break.
size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

}  // namespace

const char* ControlName(TControl control) {
  switch (control) {
    case TControl::Edit1: return "Edit1";
    case TControl::Edit2: return "Edit2";
    case TControl::Edit3: return "Edit3";
    case TControl::Edit4: return "Edit4";
    case TControl::Edit5: return "Edit5";
    case TControl::Edit6: return "Edit6";
    case TControl::Edit7: return "Edit7";
    case TControl::Edit8: return "Edit8";
    case TControl::Edit9: return "Edit9";
    case TControl::Edit10: return "Edit10";
    case TControl::Edit11: return "Edit11";
    case TControl::Memo1: return "Memo1";
    case TControl::Memo2: return "Memo2";
    case TControl::Memo4: return "Memo4";
    case TControl::Button6: return "Button6";
    case TControl::Button7: return "Button7";
  }
  return "";
}

TMainPresenter::TMainPresenter(IMainView* view, std::string settings_path,
                               const TRunContext& run, Clock now)
    : view_(view),
      settings_path_(std::move(settings_path)),
      run_(run),
      now_(std::move(now)) {}

TMainPresenter::~TMainPresenter() = default;

template <typename F>
bool TMainPresenter::Guarded(F&& command) {
  try {
    command();
    return true;
  } catch (const std::exception& e) {
    view_->ShowMessage(e.what());
    return false;
  }
}

std::string TMainPresenter::T(const char* utf8) const {
  return run_.code_page.FromUtf8(utf8);
}

void TMainPresenter::FormCreate() {
  Guarded([this] {
    mysql_ = TMySQL::Create();
    TSettings s = LoadSettings(settings_path_);
    const std::pair<TControl, const std::string*> fields[] = {
        {TControl::Edit1, &s.edit1}, {TControl::Edit2, &s.edit2},
        {TControl::Edit3, &s.edit3}, {TControl::Edit4, &s.edit4},
        {TControl::Edit5, &s.edit5}, {TControl::Edit6, &s.edit6},
        {TControl::Edit7, &s.edit7}, {TControl::Edit8, &s.edit8},
        {TControl::Edit9, &s.edit9}, {TControl::Edit10, &s.edit10},
        {TControl::Edit11, &s.edit11},
    };
    for (const auto& [control, value] : fields) view_->SetText(control, *value);
    view_->SetChecked(s.check);
    if (s.radio) {
      // Database-directory mode.
      view_->SetVisible(TControl::Button7, true);
      view_->SetText(TControl::Button6, T(kDataDirCaption));
    }
    view_->SetText(TControl::Memo1, kExampleDomains);
    view_->SetText(TControl::Memo2, "");
    log_.assign(1, T(kLogTitle));
    log_size_ = log_.front().size() + 1;
    view_->SetText(TControl::Memo4, log_.front());
  });
}

bool TMainPresenter::CloseQuery() {
  if (running_) {
    // The run holds the thread: the window closes once it has ended, if the
    // operator wants it stopped.
    if (!close_after_run_ && view_->Ask(T(kStopQuestion))) {
      stop_requested_ = true;
      close_after_run_ = true;
      Log(T(kStopping));
    }
    return false;
  }
  // A refused write keeps the window open; the next close tries again.
  return Guarded([this] { SaveSettings(settings_path_, SettingsFromFields()); });
}

TSettings TMainPresenter::SettingsFromFields() const {
  TSettings s;
  s.edit1 = view_->Text(TControl::Edit1);
  s.edit2 = view_->Text(TControl::Edit2);
  s.edit3 = view_->Text(TControl::Edit3);
  s.edit4 = view_->Text(TControl::Edit4);
  s.edit5 = view_->Text(TControl::Edit5);
  s.edit6 = view_->Text(TControl::Edit6);
  s.edit7 = view_->Text(TControl::Edit7);
  s.edit8 = view_->Text(TControl::Edit8);
  s.edit9 = view_->Text(TControl::Edit9);
  s.edit10 = view_->Text(TControl::Edit10);
  s.edit11 = view_->Text(TControl::Edit11);
  s.check = view_->Checked();
  return s;
}

TSiteJob TMainPresenter::JobFromFields() const {
  TSiteJob job = JobFromSettings(SettingsFromFields());
  job.Accounts = LoadDatabaseAccounts(settings_path_);  // not a field: read at each run
  job.Domains = view_->Text(TControl::Memo1);
  job.Statements = view_->Text(TControl::Memo2);
  return job;
}

void TMainPresenter::PickFolderInto(TControl field) {
  Guarded([this, field] {
    std::optional<std::string> dir = view_->PickFolder(T(kPickFolderCaption));
    if (dir) SetPickedPath(field, *dir);
  });
}

void TMainPresenter::SetPickedPath(TControl field, const std::string& utf8) {
  if (!run_.code_page.CanHold(utf8)) {
    // Spelt in the code page it would reach the runs as another name.
    view_->ShowMessage(T(kPathNotInCodePage) + run_.code_page.FromUtf8(utf8));
    return;
  }
  view_->SetText(field, run_.code_page.FromUtf8(utf8));
}

void TMainPresenter::Button1Click() { PickFolderInto(TControl::Edit1); }
void TMainPresenter::Button2Click() { PickFolderInto(TControl::Edit2); }
void TMainPresenter::Button7Click() { PickFolderInto(TControl::Edit10); }
void TMainPresenter::Button6Click() {}

TMainPresenter::TClick TMainPresenter::ClickOf(std::string_view name) {
  static constexpr std::pair<std::string_view, TClick> kClicks[] = {
      {"Button1", &TMainPresenter::Button1Click}, {"Button2", &TMainPresenter::Button2Click},
      {"Button3", &TMainPresenter::Button3Click}, {"Button4", &TMainPresenter::Button4Click},
      {"Button5", &TMainPresenter::Button5Click}, {"Button6", &TMainPresenter::Button6Click},
      {"Button7", &TMainPresenter::Button7Click},
  };
  for (const auto& [button, click] : kClicks) {
    if (button == name) return click;
  }
  return nullptr;
}

void TMainPresenter::Button4Click() {
  Guarded([this] {
    // The configuration file lies inside the template: the picker starts
    // there when it exists, else at the desktop (where the code page can
    // spell it; the system's choice otherwise).
    std::string start = view_->Text(TControl::Edit2);
    if (start.empty() || !run_.env->DirExists(start)) {
      const std::string desktop = view_->DesktopDir();
      start = run_.code_page.CanHold(desktop) ? run_.code_page.FromUtf8(desktop) : "";
    }
    std::optional<std::string> file = view_->PickFile(start);
    if (file) SetPickedPath(TControl::Edit11, *file);
  });
}

void TMainPresenter::Button3Click() {
  if (busy_) return;
  FlagScope busy(busy_);
  Guarded([this] { TestConnection(); });
}

void TMainPresenter::TestConnection() {
  mysql_->SetHost("localhost");
  mysql_->SetPort(3306);
  mysql_->SetUser(view_->Text(TControl::Edit3));
  mysql_->SetPassword(view_->Text(TControl::Edit4));
  if (mysql_->Open()) {
    // The connection stays open while the message is on screen.
    view_->ShowMessage(T(kConnected));
    mysql_->Close();
  } else {
    // The box keeps its fixed text; the log says why (the server's or the
    // client library's own words).
    Log(T(kNotConnected) + " (" + mysql_->Error() + ")");
    view_->ShowMessage(T(kNotConnected));
  }
}

void TMainPresenter::Button5Click() {
  if (busy_) return;
  {
    FlagScope busy(busy_);
    FlagScope running(running_);
    Guarded([this] { Run(); });
  }
  view_->SetCaption(kProgramTitle);
  if (close_after_run_) {
    close_after_run_ = false;
    view_->Close();
  }
}

void TMainPresenter::Run() {
  stop_requested_ = false;
  run_start_ = now_();
  done_ = failed_ = 0;
  TRunContext context = run_;
  context.host = this;
  context.mysql = mysql_;
  RunBatch(JobFromFields(), context);
}

void TMainPresenter::PreviewClick() {
  if (busy_) return;
  FlagScope busy(busy_);
  Guarded([this] {
    PreviewHost host(view_);
    TRunContext context = run_;
    context.host = &host;
    context.mysql = mysql_;
    TPreview preview = PreviewBatch(JobFromFields(), context);
    std::string text = T(kPreviewTitle) + "\r\n" + preview.text;
    if (preview.log.empty()) text += T(kPreviewClean) + "\r\n";
    view_->ShowLongMessage(text);
  });
}

void TMainPresenter::ProcessMessages() { view_->ProcessMessages(); }

std::string TMainPresenter::Elapsed() const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                std::chrono::duration<double>(now_() - run_start_).count());
  return seconds;
}

void TMainPresenter::BeginDomain(size_t index, size_t count,
                                 const std::string& domain) {
  where_ = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " + domain;
  view_->SetCaption(where_ + " - " + kProgramTitle);
  Log(where_ + T(" 开始 (") + Elapsed() + T("秒)"));
}

void TMainPresenter::EndDomain(bool failed) {
  ++(failed ? failed_ : done_);
  Log(where_ + T(failed ? " 失败 (" : " 完成 (") + Elapsed() + T("秒)"));
}

void TMainPresenter::DomainFailedLater() {
  --done_;
  ++failed_;
}

void TMainPresenter::LogDetail(const std::string& entry) { Log(entry); }

void TMainPresenter::Log(const std::string& line) {
  log_.push_back(line);
  log_size_ += line.size() + 1;
  if (log_size_ <= kLogLimit) {
    view_->AppendLog(line);
    return;
  }
  // Dropping a few entries at every line would redraw the whole box each
  // time: half of it goes at once.
  while (log_.size() > 1 && log_size_ > kLogLimit / 2) {
    log_size_ -= log_.front().size() + 1;
    log_.pop_front();
  }
  std::string kept;
  kept.reserve(log_size_);
  for (size_t i = 0; i + 1 < log_.size(); ++i) {
    if (i > 0) kept += '\n';
    kept += log_[i];
  }
  view_->SetText(TControl::Memo4, kept);
  view_->AppendLog(line);
}

void TMainPresenter::ShowMessage(const std::string& text) {
  if (running_) {
    // The run's closing message: the log says how it went first.
    view_->SetCaption(kProgramTitle);
    Log(T("执行结束: ") + std::to_string(done_) + T("个完成, ") +
                     std::to_string(failed_) + T("个失败, 用时") + Elapsed() + T("秒"));
  }
  Show(text);
}

void TMainPresenter::Show(const std::string& text) {
  if (LineCount(text) > static_cast<size_t>(kMaxMessageLines)) {
    view_->ShowLongMessage(text);
  } else {
    view_->ShowMessage(text);
  }
}

}  // namespace dornis
