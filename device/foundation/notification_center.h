#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace device {

struct Notification {
  std::string name;
  nlohmann::json userInfo;  // null when the poster gives none
};

// Delivers named notifications to the observers registered for them, on the
// thread that posts, in order of registration.
class NotificationCenter {
 public:
  using ObserverId = std::uint64_t;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  ObserverId addObserver(std::string name, Handler handler);
  void removeObserver(ObserverId id);
  void post(const std::string& name, nlohmann::json userInfo = nullptr);
  std::size_t observerCount(const std::string& name) const;

 private:
  struct Observer {
    ObserverId id;
    std::string name;
    std::shared_ptr<Handler> handler;
  };
  mutable std::mutex mutex_;
  std::vector<Observer> observers_;
  ObserverId nextId_ = 1;
};

}  // namespace device
