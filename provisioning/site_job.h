// The inputs of a provisioning run and the names derived from each line of
// its domain list.
#ifndef DORNIS_PROVISIONING_SITE_JOB_H_
#define DORNIS_PROVISIONING_SITE_JOB_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace dornis {

// The [database] section of the settings (never a field of the window): an
// account of its own on the MySQL server for each site, and the texts of
// the configuration file that its name and password replace. Off by
// default.
struct TDbAccounts {
  bool enabled = false;         // accounts: "1" turns it on
  std::string UserText;         // user-text: the template's account name
  // password-before / password-after: the texts around the template's
  // password in the configuration file; what lies between them is
  // replaced by the site's password. The password itself is never given.
  std::string PasswordBefore;
  std::string PasswordAfter;
};

// All texts are 8-bit text in the system code page. Each field comes from one
// field of the main window; all but the two lists are kept in the settings.
struct TSiteJob {
  std::string SiteRoot;       // Edit1: where each domain's site directory goes
  std::string TemplateDir;    // Edit2: the site program to copy
  std::string DbUser;         // Edit3
  std::string DbPassword;     // Edit4
  std::string DbNameField;    // Edit7: stands for the database name in ConfigFile
  std::string DomainField;    // Edit8: stands for the domain in ConfigFile
  std::string DataDir;        // Edit9: the MySQL server's data directory
  std::string TemplateDbDir;  // Edit10: the template database's directory
  std::string ConfigFile;     // Edit11: the configuration file in TemplateDir
  bool CopyDatabase = true;   // CheckBox1: whether the database stage runs
  std::string Domains;        // Memo1: one domain per line
  std::string Statements;     // Memo2: one SQL statement per line
  TDbAccounts Accounts;       // [database]: read from the settings file only
};

// The names every stage of one domain shares.
struct TDomainNames {
  std::string Domain;   // the line, ASCII letters lowered, less a leading "www."
  std::string SiteDir;  // SiteRoot + separator + Domain + separator
  std::string DbName;   // Domain with every "." made "_"
};

// The lines of a list box's text: the text between line breaks (CR LF, LF
// or CR). An empty last line is not counted; every other line is, empty or
// not.
std::vector<std::string> SplitLines(std::string_view text);

// A list line without the blanks (spaces, tabs) at either end: lists
// pasted from elsewhere carry them.
std::string TrimBlanks(std::string_view line);

// `text` of `code_page` with its ASCII letters lowered; the second byte
// of a two-byte character is left as it is.
std::string LowerAscii(std::string_view text, CodePage code_page);

// Derives the names of one list line (as trimmed): a domain has one
// spelling, its ASCII letters lowered (DNS and the web servers do not tell
// case apart), then a leading "www." removed.
TDomainNames DeriveNames(const TSiteJob& job, const std::string& line,
                         CodePage code_page);

// One line of the domain list as a run takes it.
struct TListedDomain {
  static constexpr size_t kFirst = static_cast<size_t>(-1);
  std::string line;       // blanks at either end dropped
  size_t number = 0;      // the line's number in the list, from 1
  size_t repeat_of = kFirst;  // index (in the result) of an earlier line
                              // naming the same domain, kFirst when none
};

// The domain list's lines (blank ones skipped), each marked with the first
// earlier line naming the same domain: the same derived domain, or the
// same host name in its ASCII form (U-label and A-label, full-width
// letters). A run provisions a domain once, for its first line.
std::vector<TListedDomain> ListDomains(const std::string& domains,
                                       CodePage code_page);

// The detail entry of a repeated line, `first` the line it repeats, in
// `code_page`.
std::string RepeatNote(const TListedDomain& repeat, const TListedDomain& first,
                       CodePage code_page);

// The longest domain and the longest label of one, in bytes.
inline constexpr size_t kMaxDomainBytes = 253;
inline constexpr size_t kMaxLabelBytes = 63;

// True when `domain` can name a site directory, a database and a binding:
// not empty, ASCII only letters, digits, '-', '.' and '_', and no empty
// label. Bytes of 0x80 and above (internationalised names) pass.
bool IsSafeDomain(std::string_view domain);

// Why `domain` cannot be provisioned, or empty when it can: it must be
// text of `code_page` (no byte that is not valid in it), a safe domain
// (IsSafeDomain) character by character (its UTF-8 form is checked, so the
// second byte of a two-byte character is never taken for ASCII; a '?' is
// what a list character the code page cannot hold became), at most
// kMaxDomainBytes long, with no label longer than kMaxLabelBytes, and a name
// IDNA accepts (IdnaToAscii).
std::string DomainProblem(std::string_view domain, CodePage code_page);

// The other spellings of a domain's host, in `code_page`: its ASCII form
// ("xn--bcher-kva.test" for "bücher.test" or "BÜcher.test") and its
// characters as the web server's mapping gives them ("bücher.test" for
// "xn--bcher-kva.test" or "bÜcher.test"), each when it differs from
// `domain` and the code page holds it. Empty for an ASCII name without
// A-labels and for a name that is not a usable domain.
std::vector<std::string> OtherSpellings(const std::string& domain, CodePage code_page);

// The name of the lock that keeps two runs off `domain` (site_record.h):
// its ASCII form when it has one, so that its two spellings are one
// domain; otherwise the domain itself.
std::string DomainLockName(const std::string& domain, CodePage code_page);

}  // namespace dornis

#endif  // DORNIS_PROVISIONING_SITE_JOB_H_
