#include "app/run_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "platform/reason.h"
#include "provisioning/batch.h"
#include "provisioning/reasons.h"
#include "provisioning/removal.h"
#include "provisioning/site_job.h"

namespace dornis {

namespace {

// `text` as a JSON string: UTF-8, its quotes, backslashes and control
// characters escaped, a byte that starts no valid sequence as U+FFFD.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const size_t n = Utf8SequenceLength(text);
    if (n == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out + "\"";
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += Quote(items[i]);
  }
  return out + "]";
}

// The listed domain a line belongs to: the longest one the line starts
// with, followed by `separator` or one of `messages`. Empty when none.
std::string OwnerOf(const std::string& line, const std::vector<std::string>& domains,
                    const std::vector<std::string>& messages) {
  std::string owner;
  for (const std::string& domain : domains) {
    if (domain.size() <= owner.size() || !line.starts_with(domain)) continue;
    const std::string_view rest = std::string_view(line).substr(domain.size());
    for (const std::string& message : messages) {
      if (rest.starts_with(message)) {
        owner = domain;
        break;
      }
    }
  }
  return owner;
}

}  // namespace

std::string RunReportJson(const TRunReportInput& in) {
  const CodePage& cp = in.code_page;
  std::vector<std::string> domains;
  std::set<std::string> seen;
  for (const std::string& d : in.domains) {
    // A line with no domain at all ("www.") has its lines under "".
    if (!d.empty() && seen.insert(d).second) domains.push_back(d);
  }
  const std::string exists = cp.FromUtf8(kMsgSiteExists);
  const std::string statement = cp.FromUtf8(kMsgStatementFailed);
  std::vector<std::string> messages;
  for (const char* m : {kMsgSiteCopyFailed, kMsgDbCopyFailed, kMsgStatementFailed,
                        kMsgSiteCreateFailed, kMsgInvalidDomain, kMsgConfigFailed,
                        kMsgSiteExists, kMsgDomainBusy, kMsgRemoveFailed, kMsgLeftAlone}) {
    messages.push_back(cp.FromUtf8(m));
  }

  std::map<std::string, std::vector<std::string>> lines;  // by domain
  for (const std::string& line : SplitLines(in.log)) {
    if (line.empty()) continue;
    lines[OwnerOf(line, domains, messages)].push_back(line);
  }
  // What a removal removed, by domain: "<domain>: ..." lines other than
  // what is said of a domain with nothing to remove.
  std::set<std::string> removed_some;
  const std::string nothing = ": " + Compose(cp, kReportNothing);
  if (in.mode == ReportMode::kRemoval) {
    for (const std::string& line : SplitLines(in.report)) {
      const std::string owner = OwnerOf(line, domains, {": "});
      if (!owner.empty() && line.substr(owner.size()) != nothing) {
        removed_some.insert(owner);
      }
    }
  }

  std::vector<std::string> changed, untouched;
  std::string failed;
  auto add_failed = [&](const std::string& domain, const std::vector<std::string>& own) {
    failed += failed.empty() ? "" : ", ";
    std::vector<std::string> utf8;
    for (const std::string& line : own) utf8.push_back(cp.ToUtf8(line));
    failed += Quote(cp.ToUtf8(domain)) + ": " + List(utf8);
  };
  for (const std::string& domain : domains) {
    const auto it = lines.find(domain);
    std::vector<std::string> own = it == lines.end() ? std::vector<std::string>() : it->second;
    if (in.mode == ReportMode::kRemoval) {
      if (removed_some.count(domain) != 0) {
        changed.push_back(cp.ToUtf8(domain));
      } else if (own.empty()) {
        untouched.push_back(cp.ToUtf8(domain));
      }
      if (!own.empty()) add_failed(domain, own);
      continue;
    }
    // 站点已存在! comes once for each line of the domain that found its site
    // registered: a later line after the first made it, or every line when
    // the site was there before.
    const size_t exist_lines = std::erase(own, domain + exists);
    const size_t listed = std::count(in.domains.begin(), in.domains.end(), domain);
    const bool all_statements = std::all_of(own.begin(), own.end(), [&](auto& l) {
      return l.starts_with(domain + statement);
    });
    if (own.empty() && exist_lines != 0 && exist_lines >= listed) {
      untouched.push_back(cp.ToUtf8(domain));
    } else if (all_statements) {
      changed.push_back(cp.ToUtf8(domain));
    }
    if (!own.empty()) add_failed(domain, own);
  }
  if (lines.count("") != 0) add_failed("", lines[""]);

  const char* mode = in.mode == ReportMode::kRun       ? "run"
                     : in.mode == ReportMode::kPreview ? "preview"
                                                       : "removal";
  std::string out = "{\"mode\": \"";
  out += mode;
  out += "\", \"exit\": " + std::to_string(in.exit_status);
  out += ", \"error\": " + (in.error.empty() ? std::string("null") : Quote(cp.ToUtf8(in.error)));
  out += in.mode == ReportMode::kRemoval ? ", \"removed\": " : ", \"made\": ";
  out += List(changed);
  out += ", \"untouched\": " + List(untouched);
  out += ", \"failed\": {" + failed + "}}\n";
  return out;
}

}  // namespace dornis
