#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace device::ui {

class ViewController;

// Screen classes by name, so that storyboards can make a controller from
// the class name their scene gives. Classes register a factory before the
// first scene that names them is loaded.
class ClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<ViewController>()>;

  static ClassRegistry& shared();

  // Registers or replaces the factory of a class name.
  void registerClass(const std::string& name, Factory factory);
  template <typename T>
  void registerClass(const std::string& name) {
    registerClass(name, [] { return std::make_shared<T>(); });
  }
  bool contains(const std::string& name) const;
  // A new instance of the class, its className set; empty when unknown.
  std::shared_ptr<ViewController> create(const std::string& name) const;
  std::vector<std::string> classNames() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory> factories_;
};

}  // namespace device::ui
