/*
 * Keeps observers as id, name and handler under one mutex. post() copies the matching handlers,
 * then calls them with the lock released, so a handler may add or remove observers or post again;
 * an observer removed during a post may still receive that post.
 */
#include "device/foundation/notification_center.h"

#include <algorithm>

namespace device {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, Handler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and never repeat; one name may be observed many times.
  const ObserverId id = nextId_++;
  observers_.push_back({id, std::move(name), std::make_shared<Handler>(std::move(handler))});
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [id](const Observer& o) { return o.id == id; });
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
  std::vector<std::shared_ptr<Handler>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_)
      if (o.name == name) targets.push_back(o.handler);
  }
  const Notification note{name, std::move(userInfo)};
  for (const auto& handler : targets) (*handler)(note);
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return std::count_if(observers_.begin(), observers_.end(),
                       [&](const Observer& o) { return o.name == name; });
}

}  // namespace device
