// dornis-batch: runs a provisioning job without the window, for scripts and
// for trying a job out on a machine without a display.
//
//   dornis-batch [--settings FILE] [--dry-run] --domains FILE [--statements FILE]
//                [--report FILE]
//   dornis-batch [--settings FILE] --remove --domains FILE [--report FILE]
//
// --dry-run previews the run: per domain what it would make and the lines
// it would log, changing nothing (exit 0 when it would log nothing).
// --remove takes back what runs made for the listed domains (their web
// sites, databases and site directories, each only when a run made it for
// that domain), asking nothing, and prints what it removed.
//
// The job's fields come from the settings file as the window would load them
// (the file is never written; one named by --settings must exist and be
// readable); the two lists come from text files ("-" for standard input).
// The closing message goes to standard output, the run's detail log (the
// reason of every failure line) to standard error.
// Progress (domain i of n, the domain, the time so far) goes to standard
// error when it is a terminal; a summary line "N done, M failed" ends every
// run that is not ended by an error.
// --report FILE also writes, whole or not at all, a JSON account per domain
// (made, untouched, failed with its lines: app/run_report.h) for scripts;
// the output above is the same with or without it.
// Exit status: 0 every stage succeeded, 1 the failure log is not empty,
// 2 an error ended the run (a file that cannot be read, a field of the job
// that cannot be used; the text names it), 64 bad arguments.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run_report.h"
#include "fileutil/text_format.h"
#include "mysql/MySQLClasses.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/error.h"
#include "settings/database_settings.h"
#include "settings/nginx_settings.h"
#include "settings/tls_settings.h"
#include "webserver/iis_provider.h"
#include "provisioning/batch.h"
#include "provisioning/preview.h"
#include "provisioning/removal.h"
#include "settings/settings.h"

namespace {

constexpr int kExitFailures = 1;
constexpr int kExitError = 2;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: dornis-batch [--settings FILE] [--dry-run] --domains FILE [--statements FILE]\n"
    "                    [--report FILE]\n"
    "       dornis-batch [--settings FILE] --remove --domains FILE [--report FILE]\n"
    "  --settings FILE    the job's fields (default: dornis.ini next to the program)\n"
    "  --dry-run          show what the run would make and refuse; change nothing\n"
    "  --remove           remove the listed domains' sites, databases and directories\n"
    "  --domains FILE     the domain list, one per line (- for standard input)\n"
    "  --statements FILE  SQL statements, one per line (- for standard input)\n"
    "  --report FILE      also write per domain what was made, failed, untouched (JSON)\n";

// The closing message on standard output, with the platform's line breaks;
// progress and the summary on standard error.
class ConsoleHost final : public dornis::IRunHost {
 public:
  explicit ConsoleHost(bool show_progress) : show_progress_(show_progress) {}

  void ProcessMessages() override {}

  void ShowProgress(size_t index, size_t count, const std::string& domain) {
    if (!show_progress_) return;
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // One line, rewritten in place ("\33[K" clears what a longer domain
    // left behind).
    std::fprintf(stderr, "\r[%zu/%zu] %s  %.1fs\33[K", index + 1, count,
                 domain.c_str(), seconds);
    std::fflush(stderr);
  }

  void BeginDomain(size_t index, size_t count, const std::string& domain) override {
    current_ = domain;
    ShowProgress(index, count, domain);
  }
  void EndDomain(bool failed) override {
    ++(failed ? failed_ : done_);
    finished_.push_back(current_);
  }
  void DomainFailedLater() override {
    --done_;
    ++failed_;
  }

  // The detail log: one line each on standard error, under the progress.
  void LogDetail(const std::string& entry) override {
    if (show_progress_) std::fputs("\r\33[K", stderr);
    std::fprintf(stderr, "%s\n", entry.c_str());
    std::fflush(stderr);
  }

  void PrintSummary() const {
    std::fprintf(stderr, "%zu done, %zu failed\n", done_, failed_);
  }
  // The domains a run finished, in order; the closing message last shown.
  const std::vector<std::string>& finished() const { return finished_; }
  const std::string& shown() const { return shown_; }

  void ShowMessage(const std::string& text) override {
    shown_ = text;
    if (show_progress_) std::fputs("\r\33[K", stderr);  // the progress line goes
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (text[i] == '\n') {
        out += dornis::kLineBreak;
      } else {
        out += text[i];
      }
    }
    if (out.empty() || out.back() != '\n') out += dornis::kLineBreak;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool show_progress_;
  Clock::time_point start_ = Clock::now();
  size_t done_ = 0;
  size_t failed_ = 0;
  std::string current_;
  std::vector<std::string> finished_;
  std::string shown_;
};

// A list file's text in the program's code page, read as the operator's
// editor saved it (a byte-order mark, UTF-16, UTF-8 or the code page).
std::string ReadList(const std::string& path, dornis::Env* env) {
  std::string bytes;
  if (path != "-") {
    bytes = env->ReadFile(path);
  } else {
    dornis::SetBinaryMode(stdin);
    bytes.assign(std::istreambuf_iterator<char>(std::cin),
                 std::istreambuf_iterator<char>());
  }
  return dornis::DecodeListText(bytes, dornis::CodePage::System());
}

// Each line of the job's list as its failure lines name it: the derived
// domain, or the line itself when it has none.
std::vector<std::string> ListedDomains(const dornis::TSiteJob& job,
                                       const dornis::CodePage& code_page) {
  std::vector<std::string> domains;
  for (const dornis::TListedDomain& listed : dornis::ListDomains(job.Domains, code_page)) {
    std::string domain = dornis::DeriveNames(job, listed.line, code_page).Domain;
    domains.push_back(domain.empty() ? listed.line : domain);
  }
  return domains;
}

}  // namespace

int main(int argc, char** argv) {
  std::string settings_path, domains_path, statements_path, report_path;
  bool dry_run = false;
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dry-run" && !dry_run) {
      dry_run = true;
      continue;
    }
    if (arg == "--remove" && !remove) {
      remove = true;
      continue;
    }
    std::string* target = nullptr;
    if (arg == "--settings") target = &settings_path;
    else if (arg == "--domains") target = &domains_path;
    else if (arg == "--statements") target = &statements_path;
    else if (arg == "--report") target = &report_path;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (target == nullptr || i + 1 >= argc || !target->empty()) {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    *target = argv[++i];
  }
  if (domains_path.empty() || (domains_path == "-" && statements_path == "-") ||
      (remove && (dry_run || !statements_path.empty()))) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  // The web server's administration objects; on Linux Dornis's own.
  dornis::Env* env = dornis::Env::Default();
  const bool settings_named = !settings_path.empty();
  try {
    // A file named on the command line is the current directory's (a bare
    // name, too), whatever the platform's profile functions make of one.
    settings_path = settings_named ? dornis::AbsolutePath(settings_path, env)
                                   : dornis::DefaultSettingsPath(env);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dornis-batch: %s\n", e.what());
    return kExitError;
  }
  dornis::RegisterIisProvider(dornis::LoadNginxSettings(settings_path));
  // The closing message brings its own line breaks: a text-mode stream
  // would turn each CR LF into CR CR LF.
  dornis::SetBinaryMode(stdout);
  ConsoleHost host(dornis::IsProgressTerminal(stderr));
  dornis::TRunReportInput report;
  report.mode = remove    ? dornis::ReportMode::kRemoval
                : dry_run ? dornis::ReportMode::kPreview
                          : dornis::ReportMode::kRun;
  int status = 0;
  try {
    // The window's own file may be missing: every field has its default.
    // A file named on the command line must be there: a job run on the
    // defaults instead would copy into the wrong places.
    if (settings_named) env->ReadFile(settings_path);
    dornis::TSiteJob job = dornis::JobFromSettings(dornis::LoadSettings(settings_path));
    job.Accounts = dornis::LoadDatabaseAccounts(settings_path);
    job.Domains = ReadList(domains_path, env);
    if (!statements_path.empty()) job.Statements = ReadList(statements_path, env);
    // A run's report has the lines it finished, cut below.
    if (!report_path.empty()) report.domains = ListedDomains(job, report.code_page);

    dornis::TRunContext context;
    context.env = env;
    context.host = &host;
    context.mysql = dornis::TMySQL::Create();
    context.record_dir = dornis::DefaultRecordDir(env);
    context.nginx = dornis::LoadNginxSettings(settings_path);
    context.tls = dornis::LoadTlsSettings(settings_path);
    if (remove) {
      dornis::TRemoval removal = dornis::RemoveBatch(job, context);
      host.ShowMessage(removal.report + removal.log);
      host.PrintSummary();
      report.log = removal.log;
      report.report = removal.report;
      status = removal.log.empty() ? 0 : kExitFailures;
    } else if (dry_run) {
      dornis::TPreview preview = dornis::PreviewBatch(job, context);
      host.ShowMessage(preview.text);
      report.log = preview.log;
      status = preview.log.empty() ? 0 : kExitFailures;
    } else {
      report.log = dornis::RunBatch(job, context);
      host.PrintSummary();
      status = report.log.empty() ? 0 : kExitFailures;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dornis-batch: %s\n", e.what());
    status = kExitError;
    report.error = e.what();
    // A run shows the lines logged before its error.
    if (report.mode == dornis::ReportMode::kRun) report.log = host.shown();
  }
  // The run finishes the list's lines in order; a line without a domain
  // keeps its own spelling, as its failure line has it.
  if (report.mode == dornis::ReportMode::kRun &&
      report.domains.size() > host.finished().size()) {
    report.domains.resize(host.finished().size());
  }
  if (!report_path.empty()) {
    report.exit_status = status;
    try {
      env->ReplaceFile(report_path, dornis::RunReportJson(report));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dornis-batch: the report was not written: %s\n", e.what());
      return kExitError;
    }
  }
  return status;
}
