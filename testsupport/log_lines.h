#pragma once

#include <string>

#include "sdk/core/MVLog.h"

namespace testsupport {

// Whether a line of the SDK's log holds the text.
inline bool logHas(const std::string& text) {
  for (const auto& line : MVLog::sharedManager().logs())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace testsupport
