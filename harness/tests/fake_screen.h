#pragma once

#include <string>
#include <vector>

#include "harness/MVTestManager.h"

// Stands in for the test screen: keeps what the runner and reporter show.
struct FakeTestScreen : MVTestScreen {
  std::vector<std::string> entries;
  std::vector<std::string> plainLines;
  int stops = 0;
  void pushLog(const std::string& text) override { entries.push_back(text); }
  void pushLogWithNoLines(const std::string& text) override { plainLines.push_back(text); }
  void stopTest() override { ++stops; }
};
