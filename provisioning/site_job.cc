#include "provisioning/site_job.h"

#include "platform/env.h"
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

TDomainNames DeriveNames(const TSiteJob& job, const std::string& line,
                         CodePage code_page) {
  TDomainNames names;
  names.Domain = line.compare(0, 4, "www.") == 0 ? line.substr(4) : line;
  names.SiteDir = job.SiteRoot + kPathSeparator + names.Domain + kPathSeparator;
  names.DbName = ReplaceAll(names.Domain, ".", "_", code_page);
  return names;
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
  return IsAcceptedHostName(domain);
}

}  // namespace dornis
