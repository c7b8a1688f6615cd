// The report file of dornis-batch: which domains a run made, left
// untouched or failed, from its failure lines.

#include "app/run_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dornis {
namespace {

// Builds the input of one report. The error is left unset, which the JSON shows as null, and the
// report text is empty unless a removal passes one.
TRunReportInput Input(ReportMode mode, std::vector<std::string> domains, std::string log,
                      std::string report = {}) {
  TRunReportInput in;
  in.mode = mode;
  in.domains = std::move(domains);
  in.log = std::move(log);
  in.report = std::move(report);
  // Read from in.log because the parameter was moved from just above. Any failure line gives 1, an
  // empty log 0; a test that needs another status sets it afterwards.
  in.exit_status = in.log.empty() ? 0 : 1;
  in.code_page = CodePage(65001);
  return in;
}

// Repeated domains are settled by counting: a.com listed twice with one "站点已存在" line is made, with
// two such lines untouched. A refused statement alone leaves a domain in both made and failed,
// while a failed copy takes it out of made.
TEST(RunReportTest, SortsEachDomainByItsLines) {
  const ReportMode run = ReportMode::kRun, preview = ReportMode::kPreview;
  struct Case {
    const char* name;
    TRunReportInput in;
    // Spliced into the expected text as they are, so spacing and order must match the output
    // exactly.
    std::string made, untouched, failed;  // JSON of each part
  } cases[] = {
      {"no lines: every site made", Input(run, {"a.com", "b.com"}, ""),
       R"(["a.com", "b.com"])", "[]", "{}"},
      {"registered before: untouched",
       Input(run, {"a.com", "b.com"}, "a.com站点已存在!\r\n"), R"(["b.com"])", R"(["a.com"])",
       "{}"},
      {"a later line of a domain the first made is no failure",
       Input(run, {"a.com", "a.com"}, "a.com站点已存在!\r\n"), R"(["a.com"])", "[]", "{}"},
      {"both lines found it registered",
       Input(run, {"a.com", "a.com"}, "a.com站点已存在!\r\na.com站点已存在!\r\n"), "[]",
       R"(["a.com"])", "{}"},
      {"a refused statement: made, and failed with its line",
       Input(run, {"a.com"}, "a.com数据库执行失败:DROP x\r\n"), R"(["a.com"])", "[]",
       R"({"a.com": ["a.com数据库执行失败:DROP x"]})"},
      {"a failed stage: not made",
       Input(run, {"a.com", "b.com"}, "a.com数据库复制失败!\r\na.com数据库执行失败:X\r\n"),
       R"(["b.com"])", "[]", R"({"a.com": ["a.com数据库复制失败!", "a.com数据库执行失败:X"]})"},
      // A domain that is the start of another: the line goes to the one
      // it names whole.
      {"lines go to the whole domain they name",
       Input(run, {"a.com", "a.com.cn"}, "a.com.cn网站程序复制失败!\r\n"), R"(["a.com"])", "[]",
       R"({"a.com.cn": ["a.com.cn网站程序复制失败!"]})"},
      {"a line that is no domain",
       Input(run, {"a.com", "bad..x"}, "bad..x域名无效!\r\n"), R"(["a.com"])", "[]",
       R"({"bad..x": ["bad..x域名无效!"]})"},
      {"a line naming no listed domain is kept under the empty key",
       Input(run, {"a.com"}, "zz.com IIS新建站点失败!\r\n"), R"(["a.com"])", "[]",
       R"({"": ["zz.com IIS新建站点失败!"]})"},
      {"quotes, backslashes and control bytes escaped; bad bytes replaced",
       Input(run, {"q\"\\\x01\xff"}, "q\"\\\x01\xff域名无效!\n"), "[]", "[]",
       R"({"q\"\\\u0001\ufffd": ["q\"\\\u0001\ufffd域名无效!"]})"},
      {"a line with no domain, once under the empty key",
       Input(run, {"a.com", ""}, "www.域名无效!\r\n"), R"(["a.com"])", "[]",
       R"({"": ["www.域名无效!"]})"},
      {"a preview: what would be made",
       Input(preview, {"a.com", "b.com"}, "b.com正由另一进程处理!\r\n"), R"(["a.com"])", "[]",
       R"({"b.com": ["b.com正由另一进程处理!"]})"},
  };
  for (const Case& c : cases) {
    const std::string json = RunReportJson(c.in);
    // The key in front ties the value to its part, so an empty list elsewhere cannot satisfy the
    // check. A preview uses the key "made" too.
    EXPECT_NE(json.find("\"made\": " + c.made + ","), std::string::npos) << c.name << "\n" << json;
    EXPECT_NE(json.find("\"untouched\": " + c.untouched + ","), std::string::npos)
        << c.name << "\n" << json;
    // The extra brace closes the whole object: failed must be its last member.
    EXPECT_NE(json.find("\"failed\": " + c.failed + "}"), std::string::npos)
        << c.name << "\n" << json;
  }
}

// Here the report text decides between removed and untouched: a.com has two deletion lines but is
// listed once, b.com only the line that nothing was there to delete. c.com comes from the failure
// log.
TEST(RunReportTest, RemovalReportsWhatWasRemoved) {
  TRunReportInput in = Input(ReportMode::kRemoval, {"a.com", "b.com", "c.com"},
                             "c.com删除失败!\r\n",
                             "a.com: removed web site 1\r\na.com: deleted /srv/a.com/\r\n"
                             "b.com: 没有可删除的内容\r\n");
  // Compares the whole document, so key order, the null error and the final newline are fixed too.
  EXPECT_EQ(RunReportJson(in),
            "{\"mode\": \"removal\", \"exit\": 1, \"error\": null, \"removed\": [\"a.com\"], "
            "\"untouched\": [\"b.com\"], \"failed\": {\"c.com\": [\"c.com删除失败!\"]}}\n");
}

TEST(RunReportTest, AnErrorIsNamedWithWhatWasDoneBeforeIt) {
  TRunReportInput in = Input(ReportMode::kRun, {"a.com"}, "");
  // Replaces the 0 that Input derived from the empty log.
  in.exit_status = 2;
  in.error = "File not found: /srv/tpl/";
  // With no failure line against it, a.com still counts as made although the run ended in an
  // error.
  EXPECT_EQ(RunReportJson(in),
            "{\"mode\": \"run\", \"exit\": 2, \"error\": \"File not found: /srv/tpl/\", "
            "\"made\": [\"a.com\"], \"untouched\": [], \"failed\": {}}\n");
}

}  // namespace
}  // namespace dornis
