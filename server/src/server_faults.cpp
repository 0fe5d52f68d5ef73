/*
 * Maps fault kinds to and from their names and keeps a queue of armed faults for each path,
 * guarded by one mutex. arm appends to a path's queue, take consumes one hit from its front, and
 * describe lists what is still armed. A queue that empties is removed along with its path.
 */
#include "server_faults.h"

namespace ridor::server {
namespace {

// One table serves both lookups; names match exactly, so "HTTP500" is not found.
constexpr std::pair<FaultKind, const char*> kNames[] = {
    {FaultKind::kDelay, "delay"},
    {FaultKind::kDrop, "drop"},
    {FaultKind::kHttp500, "http500"},
    {FaultKind::kNotJson, "notjson"},
};

}  // namespace

std::optional<FaultKind> faultKindFromName(std::string_view name) {
  for (const auto& [kind, text] : kNames) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

const char* faultKindName(FaultKind kind) {
  for (const auto& [candidate, text] : kNames) {
    if (candidate == kind) return text;
  }
  return "unknown";
}

void FaultInjector::arm(const std::string& path, const Fault& fault) {
  std::lock_guard lock(mutex_);
  faults_[path].push_back(fault);
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultInjector::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  Fault& first = it->second.front();
  Fault hit = first;
  // The copy is taken before the decrement, so the caller sees the count including this hit:
  // remaining 3 returns 3 and leaves 2. A fault armed with 0 or less still hits once.
  if (--first.remaining <= 0) it->second.pop_front();
  // Removing empty queues keeps front() valid, since the next take checks only that the path is
  // present.
  if (it->second.empty()) faults_.erase(it);
  return hit;
}

nlohmann::json FaultInjector::describe() const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [path, queue] : faults_) {
    for (const auto& fault : queue) {
      nlohmann::json entry = {
          {"path", path}, {"kind", faultKindName(fault.kind)}, {"count", fault.remaining}};
      // delayMs is listed only for delay faults.
      if (fault.kind == FaultKind::kDelay) entry["delayMs"] = fault.delayMs;
      list.push_back(entry);
    }
  }
  return list;
}

}  // namespace ridor::server
