// Faults injected into the next requests of a path, for tests of the clients' failure handling.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ridor::server {

enum class FaultKind {
  kDelay,    // answer normally, held back for a while
  kDrop,     // close the connection before the answer's body (the client gets no answer)
  kHttp500,  // HTTP 500 with a JSON error body
  kNotJson,  // HTTP 200 with a body that is not JSON
};

std::optional<FaultKind> faultKindFromName(std::string_view name);
const char* faultKindName(FaultKind kind);

struct Fault {
  FaultKind kind = FaultKind::kDelay;
  int remaining = 1;  // requests still to hit
  int delayMs = 0;    // kDelay only
};

// Thread-safe. Faults armed for one path hit its next requests in the order they were armed.
class FaultInjector {
 public:
  static constexpr int kMaxDelayMs = 60000;
  static constexpr int kMaxCount = 10000;

  void arm(const std::string& path, const Fault& fault);
  void clear();
  // Takes one hit of the first fault armed for `path`, if any.
  std::optional<Fault> take(std::string_view path);
  nlohmann::json describe() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Fault>, std::less<>> faults_;
};

}  // namespace ridor::server
