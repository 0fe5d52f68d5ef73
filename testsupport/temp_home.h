#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "device/foundation/app_home.h"
#include "device/foundation/clock.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/run_loop.h"
#include "testsupport/wait.h"

namespace testsupport {

// Runs the main run loop until `done` holds; false when it still does not
// after the tests' wait limit.
inline bool runLoopUntil(const std::function<bool()>& done) {
  return device::RunLoop::main().runUntil(done, kWaitSeconds);
}

// A fresh folder under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("ridor-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Gives a test its own application home, default device facts and a manual
// clock on the main run loop, so delays run instantly and deterministically.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device::AppHome::set(home_.path() / "home");
    device::DeviceProfile::set(device::DeviceProfile::defaults());
    clock_ = std::make_shared<device::ManualClock>();
    loop().adoptCurrentThreadAsMain();
    loop().setClock(clock_);
  }

  device::RunLoop& loop() { return device::RunLoop::main(); }
  // Runs the main loop until `done` holds (work from other threads), within
  // the tests' one wait limit.
  bool runUntil(const std::function<bool()>& done) { return runLoopUntil(done); }
  void setNetwork(device::NetworkKind kind) {
    auto p = device::DeviceProfile::current();
    p.network = kind;
    device::DeviceProfile::set(p);
  }
  const std::filesystem::path& tempPath() const { return home_.path(); }

  TempDir home_;
  std::shared_ptr<device::ManualClock> clock_;
};

}  // namespace testsupport
