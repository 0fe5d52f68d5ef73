#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/MVTestBaseActor.h"

// Collects the finished records of the last test and writes them to the
// workbook "Report.xlsx" in the documents folder.
class MVTestReporter {
 public:
  static MVTestReporter& sharedInstance();

  std::optional<std::vector<std::shared_ptr<MVTestBaseActor>>> testActors;

  static void pushLog(const std::shared_ptr<MVTestBaseActor>& actor);
  static void clearLogs();
  // Writes the workbook; answers its file name, or empty text when the file
  // could not be written.
  static std::string exportReport();

  // "Result :(%d/%d) - %.2f%c" for the workbook, or the test screen's form
  // with a blank after the colon. An empty list gives 0.00%.
  static std::string summary(const std::vector<std::shared_ptr<MVTestBaseActor>>& actors,
                             bool blankAfterColon);
};
