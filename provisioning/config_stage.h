// The configuration stage of a run: the new site's copy of the template's
// configuration file is made to name the site's database and domain.
#ifndef DORNIS_PROVISIONING_CONFIG_STAGE_H_
#define DORNIS_PROVISIONING_CONFIG_STAGE_H_

#include <string>

#include "provisioning/batch.h"
#include "provisioning/failure_log.h"
#include "provisioning/site_job.h"

namespace dornis {

// The configuration file of one site: the site directory followed by the
// part of `ConfigFile` below `TemplateDir`. A `ConfigFile` that does not
// start with `TemplateDir` and a separator comes back unchanged (the stage
// then refuses it, as it lies outside the site).
std::string ConfigPathFor(const TSiteJob& job, const TDomainNames& names,
                          CodePage code_page);

// Rewrites the site's configuration file: it becomes the template's file
// (`ConfigFile`, never the site's own copy, so the file is always one
// rewrite of the template's however often the stage runs) with every
// `DbNameField` made `DbName`, then every `DomainField` made "www." +
// `Domain`, with the replacement rule of text_replace.h. The file keeps
// its encoding and mark: 8-bit text (line breaks made the platform's own),
// UTF-8 or UTF-16 (line breaks kept). It is replaced in one step, keeping its mode and owner.
// A marked file with nothing after the mark is left alone.
//
// Nothing is written, and the domain gets a kMsgConfigFailed line in `log`
// with the reason in the detail log, when the file is not a regular file
// inside the site directory (compared as real paths; a link is never
// written through), when a marked file's content is not valid in its
// encoding, and when the file cannot be read or replaced (the old file then
// stays whole). A site file that already holds the rewrite is not
// written.

// How many times each field was replaced.
struct TReplaceCounts {
  size_t db_name = 0;  // DbNameField by DbName
  size_t domain = 0;   // DomainField by "www." + Domain
  size_t user = 0;      // Accounts.UserText by the account's name
  size_t password = 0;  // the text between the password marks
};

struct TSiteAccount;

// With `account` (the site's own, database_account.h), two more
// replacements: every Accounts.UserText becomes its name, and what lies
// between each Accounts.PasswordBefore and the next PasswordAfter on the
// same line (the template's password) becomes its password. The database
// name and the user text are replaced in one pass, neither searched again
// in the other's result; then the domain (in that result, as before); the
// password last, in the final text, so nothing replaces part of it. A file
// without the user text, or without a password between the marks, cannot
// be rewritten: the site would keep the template's account. The password
// is never part of a problem.
//
// The stage's rewrite of a configuration file's `content` (the rule of
// RewriteSiteConfig), without touching a file. False, with *problem, when
// the content cannot be rewritten; `counts` may be null.
bool RewriteConfigText(const std::string& content, const TSiteJob& job,
                       const TDomainNames& names, CodePage code_page,
                       std::string* rewritten, TReplaceCounts* counts,
                       std::string* problem, const TSiteAccount* account = nullptr);

// True when the site's file holds the rewrite afterwards.
bool RewriteSiteConfig(const TSiteJob& job, const TDomainNames& names,
                       const TRunContext& context, FailureLog* log,
                       const TSiteAccount* account = nullptr);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_CONFIG_STAGE_H_
