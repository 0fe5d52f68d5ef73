#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Service modes (EServiceMode): which server set the SDK talks to. Any other
// value is accepted and stored; it has no base addresses.
enum : int {
  EServiceModeAlpha = -1,
  EServiceModeBeta = 0,
  EServiceModeReal = 1,
  EServiceModeTest = 100,
};

// Platform types (EPlatformType).
enum : int {
  EPlatformTypeNone = -1,
  EPlatformTypeFacebook = 0,
  EPlatformTypeGooglePlus = 1,
  EPlatformTypeApple = 2,
  EPlatformTypeGuest = 1000,
  EPlatformTypeGameCenter = 1002,
  EPlatformTypeAuto = 10000,  // the type used last
};

// Completion types.
using MVResultHandler = std::function<void(bool)>;
using MVAnswerHandler = std::function<void(const std::optional<nlohmann::json>&)>;
using MVCodeHandler = std::function<void(int)>;
