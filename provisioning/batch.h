// The Start command's body: for each line of the domain list, copy the site
// program, clone the database and run the statements, rewrite the site's
// configuration file and register the web site. Failures become lines of a
// log shown once at the end.
#ifndef DORNIS_PROVISIONING_BATCH_H_
#define DORNIS_PROVISIONING_BATCH_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "provisioning/site_job.h"
#include "webserver/nginx_site.h"
#include "webserver/tls.h"

namespace dornis {

class IMySQL;
class FailureLog;
class SiteRecordHold;

// What a run needs of the window: processing of pending events at the run's
// failure points, and the closing message box.
class IRunHost {
 public:
  virtual ~IRunHost() = default;
  virtual void ProcessMessages() = 0;
  // Called during long work (a copy, a database clone) at least every
  // 100 ms, so the window stays alive; by default it processes events.
  virtual void KeepAlive() { ProcessMessages(); }
  // `text` is in the run's code page.
  virtual void ShowMessage(const std::string& text) = 0;

  // Progress, for a host that shows it: domain `index` (from 0) of `count`
  // is about to be provisioned, then it is done, with or without failure
  // lines. Blank list lines are not domains. The window shows none of it.
  virtual void BeginDomain(size_t /*index*/, size_t /*count*/,
                           const std::string& /*domain*/) {}
  virtual void EndDomain(bool /*failed*/) {}
  // A domain EndDomain counted as done failed after all: the web server
  // refused its site at the run's end.
  virtual void DomainFailedLater() {}

  // One entry of the run's detail log, in the run's code page, without a
  // line break: the reason behind a failure line (the domain, the stage's
  // message, the file or statement, and what the system, the server or the
  // automation layer said), as it happens.
  virtual void LogDetail(const std::string& /*entry*/) {}

  // Asked after every domain, once its events have been processed: true
  // ends the run there (the operator asked to stop). The closing message is
  // then the failure log so far followed by a line saying how many domains
  // were not started.
  virtual bool StopRequested() { return false; }
};

// The failure messages, appended to the domain in the run's code page.
// (UTF-8 here; the run converts them.)
inline constexpr char kMsgSiteCopyFailed[] = "网站程序复制失败!";
inline constexpr char kMsgDbCopyFailed[] = "数据库复制失败!";
inline constexpr char kMsgStatementFailed[] = "数据库执行失败:";
inline constexpr char kMsgDbAccountFailed[] = "数据库账户创建失败!";
inline constexpr char kMsgSiteCreateFailed[] = "IIS新建站点失败!";
inline constexpr char kMsgInvalidDomain[] = "域名无效!";
inline constexpr char kMsgConfigFailed[] = "配置文件修改失败!";
inline constexpr char kMsgSiteExists[] = "站点已存在!";
inline constexpr char kMsgCertificateFailed[] = "证书申请失败!";
inline constexpr char kMsgHttpsFailed[] = "HTTPS启用失败!";
inline constexpr char kMsgDomainBusy[] = "正由另一进程处理!";
inline constexpr char kMsgFinished[] = "执行完成";
// The closing message's last line when the run was stopped: "已停止," then
// the number of domains not started, then this.
inline constexpr char kMsgStoppedPrefix[] = "已停止,";
inline constexpr char kMsgNotStarted[] = "个域名未执行";

// Everything a run reaches outside the job.
struct TRunContext {
  Env* env = Env::Default();
  CodePage code_page = CodePage::System();
  IRunHost* host = nullptr;        // required
  std::shared_ptr<IMySQL> mysql;   // the window's one connection; required
                                   // when the job copies databases
  Automation* automation = Automation::Default();  // reaches the web server
  // The directory of the records of what Dornis made for each domain and of
  // the per-domain locks (site_record.h), made when missing; the app puts
  // it beside the registry. Empty: no record is kept and no lock taken
  // (a caller of one stage alone); a removal then removes nothing.
  std::string record_dir;
  // How long a domain another process is working on is waited for.
  std::chrono::milliseconds domain_lock_wait{3000};
  // The [nginx] section: with `pools` set, each site gets a PHP-FPM pool
  // and a system user of its own (site_pool.h).
  NginxSettings nginx;
  // The [tls] section: HTTPS for the sites registered (IIS: bindings with
  // the certificate of `thumbprint`, checked before the first domain).
  TlsSettings tls;
};

// The job as a run uses it, checked before the first domain: relative paths
// are taken from the current directory, and `ConfigFile` is made the path
// below `TemplateDir` where the copies will have it (links resolved).
// Throws Error, its text naming the field by its label in the window, when
// the site root, the template directory or the configuration file is
// empty; when the template directory is not a directory; when the
// configuration file is not a regular file inside the template directory
// (compared as real paths); and, with database copying on, when the data
// directory or the template database directory is empty. Throws IOError
// ("File not found") when, with database copying on, the template database
// directory does not exist.
TSiteJob PrepareJob(const TSiteJob& job, Env* env, CodePage code_page);

// Throws Error (its text in the run's code page) when the [tls] settings
// cannot be used: with https on, a thumbprint that is not 40 hexadecimal
// digits or a store that is not a name (HttpsSettingsProblem). Called by a
// run and its preview before the first domain.
void CheckHttpsSettings(const TRunContext& context);

// The domain list's lines as a run takes them: blanks at either end
// dropped, blank lines skipped.
std::vector<std::string> DomainLines(const std::string& domains);

// The checks of one domain (`line` as trimmed, `names` derived from it)
// before anything is made for it, shared by a run and its preview. False,
// with the domain's line added to `log` (its reason in the detail log),
// when nothing may be made for it: the line is not a usable domain
// (kMsgInvalidDomain); its web site is registered already (kMsgSiteExists);
// the web server cannot be asked while the site directory exists
// (kMsgSiteCreateFailed); the site directory lies inside the template or
// is a link or a file (kMsgSiteCopyFailed). Reads only.
bool CheckDomain(const TSiteJob& job, const std::string& line,
                 const TDomainNames& names, const TRunContext& context,
                 FailureLog* log);

// Has the web server take what was registered and deleted (PublishPendingSites):
// each site it refused gets its kMsgSiteCreateFailed line with the reason;
// when the web server's objects fail, their text goes to the detail log.
// A site that loses only its HTTPS gets its kMsgHttpsFailed line and
// stays registered. Called before a run's first domain and after its last.
// Returns the domains whose sites (or HTTPS) were taken back.
std::vector<std::string> PublishPending(const TRunContext& context, FailureLog* log);

// Takes the domain's lock and reads its record (site_record.h) in
// context.record_dir. Null when the domain cannot be held: a line of
// `busy_message` when another process holds its lock (the lock file in the
// detail log), of `record_message` when the record or the lock cannot be
// made or read (the reason in the detail log). Nothing is then done for
// the domain.
std::unique_ptr<SiteRecordHold> HoldDomain(const TDomainNames& names,
                                           const TRunContext& context, FailureLog* log,
                                           const char* busy_message = kMsgDomainBusy,
                                           const char* record_message = kMsgSiteCopyFailed);

// False, with the domain's kMsgSiteCopyFailed line (the reason in the
// detail log), when this installation has no record of the domain (`hold`),
// or one that names nothing any more, and its site directory holds in the
// configuration file's place something other than the template's file (a
// rewritten file, a link, a directory): a site somebody provisioned
// (another installation sharing the site root, say), which a copy and a
// rewrite would break. Reads only.
bool CheckSiteNotAnothers(const TSiteJob& job, const TDomainNames& names,
                          const TRunContext& context, const SiteRecordHold& hold,
                          FailureLog* log);

// Runs the job (PrepareJob first: its error ends the run before anything
// is made). Returns the failure log (empty when every stage succeeded); the
// host has been shown it, or the completion text, before the return.
// A run the host stops ends after the domain in hand; its closing message
// says how many domains were not started. Before the first domain and after
// the last (stopped or not, or ended by an error) the web server takes what
// was registered (PublishPending). Then, with HTTPS on, the sites Dornis
// registered that lack it get it (SecureSites, site_tls.h).
// Blanks at either end of a list line are dropped, and blank lines
// skipped. A line naming a domain an earlier line names (ListDomains) is
// never provisioned again: it gets the lines of CheckDomain for the first
// line's spelling (kMsgSiteExists once that line registered the site), or,
// when the check passes (that line failed), a note in the detail log. A domain whose web site is registered already is skipped whole
// with a kMsgSiteExists line. Every failure line's reason goes to the
// host's detail log.
// An error raised by a stage (a copy source that cannot be entered) ends
// the run and leaves the call; nothing done before it is undone, and the
// host is shown the failure lines so far, if any, before it leaves.
std::string RunBatch(const TSiteJob& job, const TRunContext& context);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_BATCH_H_
