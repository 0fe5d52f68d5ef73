// The sample application in the desktop window (under a display): a
// scripted session of the program with a picture at each step, and the
// window over the running app in this process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/SampleApp.h"
#include "device/foundation/bundle.h"
#include "device/frontends/desktop/desktop_frontend.h"
#include "device/ui/application.h"
#include "device/ui/render.h"
#include "sample_program.h"
#include "testsupport/picture.h"
#include "testsupport/platform_fixture.h"

namespace {

using sampletest::SampleProgramTest;
using testsupport::decode;
using testsupport::Picture;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(SampleProgramTest, DesktopSessionFromLaunchToTheSupportPageTakesAPictureAtEachStep) {
  auto outcome = runProgram({"--frontend", "desktop", "--manual-clock", "--script",
                             std::string(RIDOR_SOURCE_DIR) + "/app/scripts/desktop_tour.console"});
  ASSERT_EQ(outcome.status, 0) << outcome.output;

  const auto documents = tempPath() / "sample-home/Documents";
  std::vector<Picture> pictures;
  for (const char* name : {"1-logo.png", "2-menu.png", "3-login.png", "4-signed-in.png",
                           "5-account.png", "6-support.png"}) {
    const Picture picture = decode(readFile(documents / name));
    EXPECT_EQ(picture.width, 375) << name;
    EXPECT_EQ(picture.height, 667) << name;
    if (!pictures.empty()) {
      EXPECT_NE(picture.pixels, pictures.back().pixels) << name;
    }
    pictures.push_back(picture);
  }
  // The support page is the server's page itself (its dark background),
  // under the screen's own close button (its top right corner).
  const Picture& support = pictures.back();
  ASSERT_EQ(support.width, 375);
  EXPECT_EQ(support.at(200, 550) & 0xffffff, 0x1e2335u);
  EXPECT_NE(support.at(345, 30) & 0xffffff, 0x1e2335u);
}

// Turned on its side, the menu scrolls to its lowest button and the test
// screen's Run, Export and Close are clicked where they show.
TEST_F(SampleProgramTest, DesktopSessionInLandscapeReachesTheLowestButtonAndTheTestScreensBars) {
  auto outcome =
      runProgram({"--frontend", "desktop", "--manual-clock", "--script",
                  std::string(RIDOR_SOURCE_DIR) + "/app/scripts/desktop_landscape.console"});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const auto documents = tempPath() / "sample-home/Documents";
  for (const char* name : {"landscape-test.png", "landscape-menu.png"}) {
    const Picture picture = decode(readFile(documents / name));
    EXPECT_EQ(picture.width, 667) << name;
    EXPECT_EQ(picture.height, 375) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(documents / "Report.xlsx"));
}

// The window over the sample app running in this process.
class DesktopAppTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    device::Bundle::setMainBundlePath(std::filesystem::path(RIDOR_SOURCE_DIR) /
                                      "resources/SampleApp.app");
    device::Bundle::main().overrideInfoValue(
        RIDOR::kServerInfoHostKey, server().baseUrl().substr(std::string("https://").size()));
    std::string why;
    window_ = device::frontends::DesktopFrontend::open(out_, {.manualClock = true}, &why);
    // No display is a failure here, not a skip: CI runs these under xvfb-run.
    ASSERT_TRUE(window_) << "the desktop window needs a display: " << why;
  }

  void TearDown() override {
    window_.reset();
    PlatformTest::TearDown();
  }

  std::shared_ptr<device::ui::ViewController> top() const {
    return device::ui::Application::shared().topViewController();
  }

  std::ostringstream out_;
  std::unique_ptr<device::frontends::DesktopFrontend> window_;
};

TEST_F(DesktopAppTest, TheMenusPictureIsTheModelsOwnAndAClickOnLoginOpensThePopup) {
  auto delegate = sampleapp::launch();
  ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
  loop().advance(3.5);
  ASSERT_TRUE(top());
  ASSERT_EQ(top()->className, "ViewController");
  auto menu = top()->view();

  auto shot = window_->screenshot();
  auto model = device::ui::renderViewToPNG(*menu, window_->scale());
  ASSERT_TRUE(shot && model);
  const Picture window = decode(*shot), drawn = decode(*model);
  ASSERT_EQ(window.width, 375);
  ASSERT_EQ(window.height, 667);
  EXPECT_TRUE(window.pixels == drawn.pixels) << "the window's menu differs from the model's";

  auto login = menu->viewNamed("buttonLogin");
  ASSERT_TRUE(login);
  const auto frame = login->frame();
  device::ui::Point at{frame.x() + frame.width() / 2, frame.y() + frame.height() / 2};
  for (auto* v = login->superview(); v; v = v->superview()) {
    at.x += v->frame().x();
    at.y += v->frame().y();
  }
  window_->click(at);
  ASSERT_TRUE(top());
  EXPECT_EQ(top()->className, "LoginViewController");
}

}  // namespace
