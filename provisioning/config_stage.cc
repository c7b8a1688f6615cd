#include "provisioning/config_stage.h"

#include "fileutil/text_format.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/reason.h"
#include "provisioning/database_account.h"
#include "provisioning/reasons.h"
#include "provisioning/text_replace.h"

namespace dornis {

namespace {

// The stage's replacements, patterns and values in one encoding. The
// account's (user and password) are empty when the site has none.
struct TFieldValues {
  std::string db_pattern;
  std::string db_value;
  std::string domain_pattern;
  std::string domain_value;
  std::string user_pattern;
  std::string user_value;
  std::string password_before;
  std::string password_after;
  std::string password;
};

// The database name and the account name in one pass, then the domain in
// the result, so a domain pattern that the database name brings in is
// replaced too; the password last, so nothing is replaced inside it.
std::string ReplaceFields(std::string_view text, const TFieldValues& fields,
                          CodePage code_page, TReplaceCounts* counts) {
  std::string named = ReplaceEach(
      text,
      {{fields.db_pattern, fields.db_value, &counts->db_name},
       {fields.user_pattern, fields.user_value, &counts->user}},
      code_page);
  std::string result = ReplaceAll(named, fields.domain_pattern, fields.domain_value,
                                  code_page, &counts->domain);
  if (fields.password.empty()) return result;
  return ReplaceBetween(result, fields.password_before, fields.password_after,
                        fields.password, code_page, &counts->password);
}

TFieldValues ToUtf8(const TFieldValues& fields, CodePage code_page) {
  return {code_page.ToUtf8(fields.db_pattern),      code_page.ToUtf8(fields.db_value),
          code_page.ToUtf8(fields.domain_pattern),  code_page.ToUtf8(fields.domain_value),
          code_page.ToUtf8(fields.user_pattern),    code_page.ToUtf8(fields.user_value),
          code_page.ToUtf8(fields.password_before), code_page.ToUtf8(fields.password_after),
          code_page.ToUtf8(fields.password)};
}

// 8-bit text with each line break (CR LF, a lone CR, a lone LF) made the
// platform's own: a file edited on another system must still work as the
// shell or environment file a configuration may be. LF CR is two breaks.
// A lead byte goes out together with the byte after it, so a second byte
// is never taken for a break.
std::string UniformLineBreaks(std::string_view text, CodePage code_page) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (code_page.IsLeadByte(static_cast<unsigned char>(c)) &&
        i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
    } else if (c == '\r' || c == '\n') {
      out += kLineBreak;
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

bool RewriteWith(const std::string& content, const TFieldValues& fields, CodePage code_page,
                 std::string* rewritten, TReplaceCounts* counts, std::string* problem) {
  const CodePage utf8(CodePage::kUtf8);
  TReplaceCounts ignored;
  TReplaceCounts* n = counts != nullptr ? counts : &ignored;

  // Marked files are rewritten in their own encoding, on their UTF-8 form,
  // so that no character is lost to the code page and line breaks stay as
  // they are. A content that is not what its mark says cannot be rewritten;
  // it is left alone and reported, or the site would silently keep the
  // template's database and domain.
  const TTextFormat format = TextFormatOf(content);
  switch (format) {
    case TTextFormat::tfANSI:
      // Zero bytes are kept: the whole file is the text.
      *rewritten = ReplaceFields(UniformLineBreaks(content, code_page), fields,
                                 code_page, n);
      return true;
    case TTextFormat::tfUtf8: {
      std::string_view body = content;
      if (!body.starts_with(kUtf8Mark) ||
          !IsValidUtf8(body.substr(kUtf8Mark.size()))) {
        *problem = Compose(code_page, kReasonBadUtf8);
        return false;
      }
      body.remove_prefix(kUtf8Mark.size());
      if (body.empty()) {
        *rewritten = content;
        return true;
      }
      *rewritten = std::string(kUtf8Mark) +
                   ReplaceFields(body, ToUtf8(fields, code_page), utf8, n);
      return true;
    }
    case TTextFormat::tfUnicode:
    case TTextFormat::tfUnicodeBigEndian: {
      bool big_endian = format == TTextFormat::tfUnicodeBigEndian;
      std::string_view mark = std::string_view(content).substr(0, 2);
      std::string_view body = std::string_view(content).substr(2);
      std::string text;
      if (!Utf16ToUtf8(body, big_endian, &text)) {
        *problem = Compose(code_page, kReasonBadUtf16);
        return false;
      }
      if (body.empty()) {
        *rewritten = content;
        return true;
      }
      *rewritten =
          std::string(mark) +
          Utf8ToUtf16(ReplaceFields(text, ToUtf8(fields, code_page), utf8, n),
                      big_endian);
      return true;
    }
  }
  *problem = Compose(code_page, kReasonUnknownFormat);
  return false;
}

}  // namespace

bool RewriteConfigText(const std::string& content, const TSiteJob& job,
                       const TDomainNames& names, CodePage code_page,
                       std::string* rewritten, TReplaceCounts* counts,
                       std::string* problem, const TSiteAccount* account) {
  if (account != nullptr) {
    // The texts the account's replace come from the settings, the values
    // from the run: a file without them would keep the template's account.
    TReplaceCounts n;
    const TFieldValues fields{job.DbNameField,          names.DbName,
                              job.DomainField,          "www." + names.Domain,
                              job.Accounts.UserText,    account->name,
                              job.Accounts.PasswordBefore, job.Accounts.PasswordAfter,
                              account->password};
    if (!RewriteWith(content, fields, code_page, rewritten, &n, problem)) return false;
    if (counts != nullptr) *counts = n;
    if (n.user == 0) {
      *problem = Compose(code_page, kReasonAccountTextMissing, {job.Accounts.UserText});
      return false;
    }
    if (n.password == 0) {
      *problem = Compose(code_page, kReasonPasswordMissing,
                         {job.Accounts.PasswordBefore, job.Accounts.PasswordAfter});
      return false;
    }
    return true;
  }
  const TFieldValues fields{job.DbNameField, names.DbName, job.DomainField,
                            "www." + names.Domain, {}, {}, {}, {}, {}};
  return RewriteWith(content, fields, code_page, rewritten, counts, problem);
}

std::string ConfigPathFor(const TSiteJob& job, const TDomainNames& names,
                          CodePage code_page) {
  std::string_view file = job.ConfigFile;
  std::string_view dir = job.TemplateDir;
  if (dir.empty() || !PathIsSameOrInside(file, dir, code_page)) {
    return job.ConfigFile;
  }
  std::string_view rest = file.substr(dir.size());
  while (!rest.empty() && IsPathSeparator(rest.front())) rest.remove_prefix(1);
  return JoinPath(names.SiteDir, rest, code_page);
}

bool RewriteSiteConfig(const TSiteJob& job, const TDomainNames& names,
                       const TRunContext& context, FailureLog* log,
                       const TSiteAccount* account) {
  const CodePage code_page = context.code_page;
  Env* env = context.env;
  const std::string path = ConfigPathFor(job, names, code_page);
  // The failure line, with the file and what is wrong with it.
  auto fail = [&](const std::string& what) {
    log->Add(names.Domain, kMsgConfigFailed, {}, path + ": " + what);
  };
  auto fail_io = [&](const IOError& e) {  // names the file itself
    log->Add(names.Domain, kMsgConfigFailed, {}, e.what());
  };

  // Only the site's own file is written: not one outside it (a field that
  // names another file, a link on the way), and never through a link.
  // A path that cannot be resolved says why in the system's words.
  std::string real_path, real_site, why;
  if (!env->RealPath(path, &real_path, &why) || !env->RealPath(names.SiteDir, &real_site, &why)) {
    log->Add(names.Domain, kMsgConfigFailed, {}, why);
    return false;
  }
  if (!real_path.starts_with(WithTrailingSeparator(real_site))) {
    fail(Compose(code_page, kReasonOutsideSiteDir, {names.SiteDir}));
    return false;
  }
  switch (env->KindOf(path, &why)) {
    case FileKind::kFile:
      break;
    case FileKind::kMissing:
      fail(IOError::TextFor(2));
      return false;
    case FileKind::kUnreadable:
      fail(why);
      return false;
    case FileKind::kSymlink:
      fail(Compose(code_page, kReasonLinkNotWritten));
      return false;
    default:
      fail(Compose(code_page, kReasonNotRegularFile));
      return false;
  }
  // The new content is made from the template's file, never from the
  // site's copy: a copy rewritten before (a run cut short after this stage,
  // a file kept by the copy) would be rewritten a second time, its
  // database name becoming "a_com_com".
  std::string content;
  try {
    content = env->ReadFile(job.ConfigFile);
  } catch (const IOError& e) {
    fail_io(e);
    return false;
  }
  std::string rewritten, problem;
  if (!RewriteConfigText(content, job, names, code_page, &rewritten, nullptr,
                         &problem, account)) {
    fail(problem);
    return false;
  }
  // A site file that already is the rewrite (a marked file with nothing
  // after the mark, a rerun) is not written.
  std::string current;
  try {
    current = env->ReadFile(path);
  } catch (const IOError&) {
    current.clear();  // replaced below, or the replacement says why not
  }
  if (rewritten == current) return true;
  try {
    // With the site's own user (pools on) the file holding its password is
    // only that user's: until the files are given to it, root's alone, so
    // no other site's PHP reads it meanwhile, nor ever when that step fails.
    if (account != nullptr && context.nginx.pooling()) {
      env->ReplacePrivateFile(path, rewritten);
    } else {
      env->ReplaceFile(path, rewritten);
    }
  } catch (const IOError& e) {
    fail_io(e);
    return false;
  }
  return true;
}

}  // namespace dornis
