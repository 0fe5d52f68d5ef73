/*
 * Collects finished records in a shared list and turns them into log lines, a pass-rate summary
 * and an xlsx workbook. Each record enters through `pushLog`, which stamps its date and echoes it
 * to the test screen. `exportReport` later writes every collected record as one row.
 */
#include "harness/MVTestReporter.h"

#include <xlsxwriter.h>

#include "device/foundation/app_home.h"
#include "harness/MVTestManager.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"

MVTestReporter& MVTestReporter::sharedInstance() {
  static MVTestReporter reporter;
  return reporter;
}

// A failing record with index "3", type "FT-A1" and code "-1002" logs "[3] FT-A1 : Failed(code :
// -1002)". Any result other than "Passed" counts as failed.
void MVTestReporter::pushLog(const std::shared_ptr<MVTestBaseActor>& actor) {
  if (!actor) return;
  const std::string line =
      actor->result == "Passed"
          ? MVFormat("[%@] %@ : Passed", actor->index, actor->type)
          : MVFormat("[%@] %@ : Failed(code : %@)", actor->index, actor->type, actor->responseCode);
  MVLog::pushLog("%@", line);
  actor->dates = MVUtil::getDateAndTime(MVTestBaseActor::realNow());
  auto& list = sharedInstance().testActors;
  // The list is created on first use.
  if (!list) list.emplace();
  list->push_back(actor);
  if (auto screen = MVTestManager::sharedInstance().viewTestViewer) screen->pushLog(line);
}

// Empties the list but keeps it engaged; before any record is pushed there is nothing to clear.
void MVTestReporter::clearLogs() {
  auto& list = sharedInstance().testActors;
  if (list) list->clear();
}

std::string MVTestReporter::summary(const std::vector<std::shared_ptr<MVTestBaseActor>>& actors,
                                    bool blankAfterColon) {
  int passed = 0;
  for (const auto& a : actors)
    if (a->isPassed()) ++passed;
  const int total = static_cast<int>(actors.size());
  // The zero-total case avoids a division by zero. For example, 3 passed of 4 gives 75.00.
  const float rate =
      total == 0 ? 0.0f : static_cast<float>(passed) / static_cast<float>(total) * 100.0f;
  return MVFormat(blankAfterColon ? "Result : (%d/%d) - %.2f%c" : "Result :(%d/%d) - %.2f%c",
                  passed, total, static_cast<double>(rate), std::string("%"));
}

std::string MVTestReporter::exportReport() {
  const std::string path = (device::AppHome::documents() / "Report.xlsx").string();
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (!workbook) {
    MVLog::pushLog("[exportReport] cannot create %@", path);
    return {};
  }
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Report");
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);

  static const char* const kHeaders[] = {
      "Dates",     "Index",         "Thread-ID",        "Type",
      "Result",    "Response Code", "Response Message", "Start Dates",
      "End Dates", "Latency(ms)"};
  static const double kWidths[] = {25, 10, 10, 10, 10, 20, 100, 25, 25, 20};
  for (lxw_col_t c = 0; c < 10; ++c) worksheet_write_string(sheet, 0, c, kHeaders[c], bold);
  for (lxw_col_t c = 0; c < 10; ++c) worksheet_set_column(sheet, c, c, kWidths[c], nullptr);

  const auto actors =
      sharedInstance().testActors.value_or(std::vector<std::shared_ptr<MVTestBaseActor>>{});
  lxw_row_t row = 1;
  for (const auto& a : actors) {
    // The Index column is the record's row position, counting from 1. Thread-ID carries the run
    // index, so runs that finish out of order show different numbers in the two columns.
    const std::string cells[] = {a->dates,
                                 MVFormat("%d", static_cast<int>(row)),
                                 MVFormat("thread-%@", a->index),
                                 a->type,
                                 a->result,
                                 a->responseCode,
                                 a->responseMessage,
                                 a->startDates,
                                 a->endDates,
                                 a->latency};
    for (lxw_col_t c = 0; c < 10; ++c)
      worksheet_write_string(sheet, row, c, cells[c].c_str(), nullptr);
    ++row;
  }
  const std::string line = summary(actors, false);
  // Zero-based rows: five records fill rows 1 to 5, row 6 stays blank, and the bold summary goes
  // on row 7.
  worksheet_write_string(sheet, static_cast<lxw_row_t>(actors.size() + 2), 0, line.c_str(), bold);
  // The file is written only at close, so write errors surface here, not on the calls above.
  const lxw_error closed = workbook_close(workbook);
  if (closed != LXW_NO_ERROR) {
    MVLog::pushLog("[exportReport] cannot write %@ : %@", path, lxw_strerror(closed));
    return {};
  }
  return "Report.xlsx";
}
