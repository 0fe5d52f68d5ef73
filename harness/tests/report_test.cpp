/*
 * Checks the reporter's outputs: each finished record becomes one line on a fake screen and one in
 * the shared log, and the exported workbook is read back by an external Python script. SetUp
 * routes the test manager's viewer to screen_, and record builds a login record with fixed times.
 * checkWorkbook spawns the script with the workbook path, the expected row count and the summary,
 * and returns the script's exit status.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "device/foundation/app_home.h"
#include "fake_screen.h"
#include "harness/MVTestReporter.h"
#include "sdk/core/MVLog.h"
#include "testsupport/temp_home.h"

// Passed to posix_spawn so the script inherits the test's environment.
extern char** environ;

namespace {

class ReportTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    MVLog::setEchoEnabled(false);
    MVTestManager::sharedInstance().viewTestViewer = screen_;
  }

  std::shared_ptr<MVTestBaseActor> record(const char* index, const char* result, const char* code,
                                          const char* message) {
    auto a = std::make_shared<MVTestActorLogin>();
    a->type = "FT-A1";
    a->index = index;
    a->result = result;
    a->responseCode = code;
    a->responseMessage = message;
    a->startDates = "2026-12-14 10:00:00.000";
    a->endDates = "2026-12-14 10:00:00.250";
    a->latency = "250.000000";
    return a;
  }

  // Runs the workbook check with a standard reader (openpyxl).
  int checkWorkbook(int rows, const std::string& summary) {
    const std::string script = std::string(RIDOR_SOURCE_DIR) + "/harness/tests/check_workbook.py";
    const std::string path = (device::AppHome::documents() / "Report.xlsx").string();
    const std::string rowText = std::to_string(rows);
    const char* argv[] = {"/usr/bin/python3", script.c_str(),  path.c_str(),
                          rowText.c_str(),    summary.c_str(), nullptr};
    pid_t pid;
    // posix_spawn takes a non-const argument array but does not change it; a failed spawn reports
    // -1.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A script killed by a signal also gives -1, so only a normal exit with status 0 passes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::shared_ptr<FakeTestScreen> screen_ = std::make_shared<FakeTestScreen>();
};

TEST_F(ReportTest, EachFinishedRunIsOneLineInTheLogAndOnTheScreen) {
  MVTestReporter::pushLog(record("0", "Passed", "0", ""));
  MVTestReporter::pushLog(record("3", "Failed", "-1002", "response message is none."));
  // A null record adds no entry and no log line: two of each are expected.
  MVTestReporter::pushLog(nullptr);
  EXPECT_EQ(screen_->entries,
            (std::vector<std::string>{"[0] FT-A1 : Passed", "[3] FT-A1 : Failed(code : -1002)"}));
  const auto log = MVLog::sharedManager().logs();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].ends_with("[MVLOG] [3] FT-A1 : Failed(code : -1002)"));
  // record() leaves dates empty, so the reporter fills it when the record is pushed.
  EXPECT_FALSE(MVTestReporter::sharedInstance().testActors->front()->dates.empty());
}

TEST_F(ReportTest, WorkbookHasHeaderRowsBlankAndBoldSummary) {
  MVTestReporter::pushLog(record("2", "Passed", "0", ""));
  MVTestReporter::pushLog(record("0", "Failed", "-1002", "response message is none."));
  // Two of three passing gives 66.67%; the workbook summary has no space after the colon.
  MVTestReporter::pushLog(record("1", "Passed", "", ""));  // no code counts as passed
  ASSERT_EQ(MVTestReporter::exportReport(), "Report.xlsx");
  EXPECT_EQ(checkWorkbook(3, "Result :(2/3) - 66.67%"), 0);
  // Exporting again writes the same rows.
  ASSERT_EQ(MVTestReporter::exportReport(), "Report.xlsx");
  EXPECT_EQ(checkWorkbook(3, "Result :(2/3) - 66.67%"), 0);
}

TEST_F(ReportTest, EmptyReportShowsZeroPercent) {
  MVTestReporter::clearLogs();
  ASSERT_EQ(MVTestReporter::exportReport(), "Report.xlsx");
  // With no records the percentage still reads 0.00%.
  EXPECT_EQ(checkWorkbook(0, "Result :(0/0) - 0.00%"), 0);
}

TEST_F(ReportTest, UnwritableDocumentsFolderGivesNoFileName) {
  // A plain file at the documents path keeps the folder from being made, so the export must fail
  // with an empty name.
  std::filesystem::remove_all(device::AppHome::documents());
  std::ofstream(device::AppHome::documents()) << "a file where the folder should be";
  EXPECT_EQ(MVTestReporter::exportReport(), "");
}

}  // namespace
