#pragma once

#include <filesystem>
#include <string>

#include "device/ui/alert.h"
#include "device/ui/storyboard.h"
#include "sdk/core/MVLog.h"
#include "sdk/screens/RIDORScreens.h"
#include "testsupport/platform_fixture.h"

namespace screenstest {

// The platform test with the sample bundle's storyboard "Views", images and
// strings tables in the test bundle, the SDK's screen classes registered and
// the SDK initialised against the local platform server.
class ScreensTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    const std::filesystem::path sample = std::string(RIDOR_SOURCE_DIR) + "/resources/SampleApp.app";
    const auto bundle = tempPath() / "Sample.app";
    const auto options =
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing;
    for (const char* item : {"Views.storyboard.json", "logo_v.png", "logo_h.png", "res.bundle"})
      std::filesystem::copy(sample / item, bundle / item, options);
    RIDORScreens::registerClasses();
    initSDK();
    MVLog::clearLogs();
  }

  // Whether the log holds a line containing `text`.
  static bool logged(const std::string& text) {
    for (const auto& line : MVLog::sharedManager().logs()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<device::ui::ViewController> scene(const std::string& identifier) {
    auto board = device::ui::Storyboard::named("Views");
    if (!board) return nullptr;
    return board->instantiateViewController(identifier);
  }

  std::shared_ptr<device::ui::OpenAlert> frontAlert() {
    return device::ui::AlertCenter::shared().frontAlert();
  }
};

}  // namespace screenstest
