/*
 * Maps class names to factories behind a mutex. Creating an instance stamps the new controller
 * with the name it was requested by.
 */
#include "device/ui/class_registry.h"

#include "device/ui/view_controller.h"

namespace device::ui {

ClassRegistry& ClassRegistry::shared() {
  static ClassRegistry registry;
  return registry;
}

void ClassRegistry::registerClass(const std::string& name, Factory factory) {
  std::lock_guard lock(mutex_);
  factories_[name] = std::move(factory);
}

bool ClassRegistry::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return factories_.count(name) > 0;
}

std::shared_ptr<ViewController> ClassRegistry::create(const std::string& name) const {
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(name);
    if (it == factories_.end()) return nullptr;
    // The factory is copied and then called outside the lock, so a factory that itself registers
    // or creates classes cannot deadlock on the non-recursive mutex.
    factory = it->second;
  }
  // An empty factory, or one that returns null, gives null.
  auto made = factory ? factory() : nullptr;
  if (made) made->className = name;
  return made;
}

std::vector<std::string> ClassRegistry::classNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  // Names come out sorted, in the map's order.
  for (const auto& [name, f] : factories_) names.push_back(name);
  return names;
}

}  // namespace device::ui
