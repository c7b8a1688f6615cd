// A batch run on a template in a temporary directory: code page 936 pinned,
// a recording host, web sites registered in a metabase of the test's own,
// no database stage, the records of what runs made in "records". Tests
// fill in the job and call Run().
#ifndef DORNIS_TESTS_RUN_FIXTURE_H_
#define DORNIS_TESTS_RUN_FIXTURE_H_

#include <string>

#include <gtest/gtest.h>

#include "platform/automation.h"
#include "webserver/iis_provider.h"
#include "provisioning/batch.h"
#include "tests/test_util.h"

namespace dornis::test {

class RunFixture : public ::testing::Test {
 protected:
  RunFixture() {
    job_.SiteRoot = dir_ / "sites";
    job_.TemplateDir = dir_ / "tpl";
    job_.CopyDatabase = false;
    RegisterIisProvider(&iis_, dir_ / "metabase.txt");
    context_.automation = &iis_;
    context_.code_page = CodePage(CodePage::kGbk);
    context_.host = &host_;
    context_.record_dir = dir_ / "records";
  }

  TempDir dir_;
  TSiteJob job_;
  ClassRegistry iis_;
  RecordingHost host_;
  TRunContext context_;
};

}  // namespace dornis::test

#endif  // DORNIS_TESTS_RUN_FIXTURE_H_
