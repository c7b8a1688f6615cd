#include "provisioning/site_job.h"

#include <unordered_map>

#include "platform/env.h"
#include "platform/idna.h"
#include "platform/reason.h"
#include "provisioning/reasons.h"
#include "provisioning/text_replace.h"
#include "webserver/host_name.h"

namespace dornis {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string TrimBlanks(std::string_view line) {
  const char kBlanks[] = " \t\v\f";
  size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = line.find_last_not_of(kBlanks);
  return std::string(line.substr(first, last - first + 1));
}

std::string LowerAscii(std::string_view text, CodePage code_page) {
  std::string lower(text);
  for (size_t i = 0; i < lower.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(lower[i]);
    if (code_page.IsLeadByte(c)) {
      ++i;  // its second byte may be a letter's value
    } else if (c >= 'A' && c <= 'Z') {
      lower[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

TDomainNames DeriveNames(const TSiteJob& job, const std::string& line,
                         CodePage code_page) {
  TDomainNames names;
  names.Domain = LowerAscii(line, code_page);
  if (names.Domain.starts_with("www.")) names.Domain.erase(0, 4);
  names.SiteDir = job.SiteRoot + kPathSeparator + names.Domain + kPathSeparator;
  names.DbName = ReplaceAll(names.Domain, ".", "_", code_page);
  return names;
}

std::vector<TListedDomain> ListDomains(const std::string& domains,
                                       CodePage code_page) {
  std::vector<TListedDomain> listed;
  std::unordered_map<std::string, size_t> seen;  // a domain's key: its first line
  const TSiteJob no_job;
  const std::vector<std::string> lines = SplitLines(domains);
  for (size_t i = 0; i < lines.size(); ++i) {
    TListedDomain entry;
    entry.line = TrimBlanks(lines[i]);
    if (entry.line.empty()) continue;  // a blank line names nothing
    entry.number = i + 1;
    // The host name in its ASCII form when it has one; otherwise (a line
    // the run refuses) the derived domain itself.
    std::string key = DeriveNames(no_job, entry.line, code_page).Domain;
    std::string ascii;
    if (DomainProblem(key, code_page).empty() &&
        HostNameToAscii(code_page.ToUtf8(key), &ascii)) {
      key = "\x01" + ascii;  // never equal to a derived domain
    }
    auto [at, added] = seen.try_emplace(std::move(key), listed.size());
    if (!added) entry.repeat_of = at->second;
    listed.push_back(std::move(entry));
  }
  return listed;
}

std::string RepeatNote(const TListedDomain& repeat, const TListedDomain& first,
                       CodePage code_page) {
  return Compose(code_page, kReasonRepeat,
                 {repeat.line, first.line, std::to_string(first.number)});
}

bool IsSafeDomain(std::string_view domain) {
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos) {
    return false;
  }
  for (char ch : domain) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string DomainProblem(std::string_view domain, CodePage code_page) {
  if (domain.empty()) return Compose(code_page, kReasonEmptyDomain);
  // Round trip through UTF-8: a byte that is not text of the code page
  // comes back as the default character.
  const std::string utf8 = code_page.ToUtf8(domain);
  if (code_page.FromUtf8(utf8) != domain) {
    return Compose(code_page, kReasonNotCodePageText, {std::to_string(code_page.id())});
  }
  // Characters, not bytes: the second byte of a two-byte character may be
  // that of an ASCII one ('\' in 936's 81 5C, 乗). In UTF-8 every byte of
  // a character beyond ASCII is 0x80 or above.
  if (utf8.find('?') != std::string::npos) {
    return Compose(code_page, kReasonQuestionMark, {std::to_string(code_page.id())});
  }
  if (!IsSafeDomain(utf8)) return Compose(code_page, kReasonNotHostName);
  if (domain.size() > kMaxDomainBytes) {
    return Compose(code_page, kReasonDomainTooLong, {std::to_string(kMaxDomainBytes)});
  }
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (dot - start > kMaxLabelBytes) {
      return Compose(code_page, kReasonLabelTooLong, {std::to_string(kMaxLabelBytes)});
    }
    start = dot + 1;
  }
  if (!IsAcceptedHostName(domain)) return Compose(code_page, kReasonNotIdna);
  return {};
}

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> OtherSpellings(const std::string& domain, CodePage code_page) {
  std::vector<std::string> others;
  if (!DomainProblem(domain, code_page).empty()) return others;
  std::string ascii, utf8;
  if (!HostNameToAscii(code_page.ToUtf8(domain), &ascii) || !IsSafeDomain(ascii) ||
      !IsAscii(ascii)) {
    return others;
  }
  if (ascii != domain) others.push_back(ascii);
  if (ascii.find("xn--") == std::string::npos || !IdnaToUnicode(ascii, &utf8, nullptr)) {
    return others;
  }
  // Only a spelling the code page holds names a site directory of its own.
  const std::string spelt = LowerAscii(code_page.FromUtf8(utf8), code_page);
  if (spelt != domain && code_page.ToUtf8(spelt) == utf8 &&
      DomainProblem(spelt, code_page).empty()) {
    others.push_back(spelt);
  }
  return others;
}

std::string DomainLockName(const std::string& domain, CodePage code_page) {
  if (IsAscii(domain) || !DomainProblem(domain, code_page).empty()) return domain;
  std::string ascii;
  if (!HostNameToAscii(code_page.ToUtf8(domain), &ascii) || !IsSafeDomain(ascii) ||
      !IsAscii(ascii)) {
    return domain;
  }
  return ascii;
}

}  // namespace dornis
