/*
 * Tests MVUtil's alert, toast, screenshot, file and web-view helpers on the screens fixture's root
 * view controller. Timers such as the self-closing alert's and the toasts' fire only when a test
 * moves the simulated clock with loop().advance. Results are read back through the root's
 * presented view controller, frontAlert, the shared toast center and the app's home folders.
 */
#include <gtest/gtest.h>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/ui/toast.h"
#include "device/ui/web_view.h"
#include "screens_fixture.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"

namespace {

using namespace device::ui;
using screenstest::ScreensTest;
using Handler = MVUtil::MVAlertHandler;

class UtilInterfaceTest : public ScreensTest {};

// Each case is shown once per button, tapping a different button each time; the handler records
// the title it receives and whether the alert was still presented when it ran.
TEST_F(UtilInterfaceTest, AlertControllersAddOnlyNonEmptyTitlesAndHandTheTappedTitle) {
  using Show = std::function<void(const MVUtil::ViewControllerPtr&, Handler)>;
  struct Case {
    const char* what;
    Show show;
    std::vector<std::string> buttons;
    std::string style;
  };
  // Empty titles are left out and the remaining buttons keep their order, so ("OK", "", "B") gives
  // OK then B; style 0 gives an action sheet, while style 1 and the overloads without a style give
  // an alert.
  const std::vector<Case> cases = {
      {"one button",
       [](auto vc, Handler h) { MVUtil::showAlertController("T", "OK", vc, h); },
       {"OK"},
       "alert"},
      {"two buttons",
       [](auto vc, Handler h) { MVUtil::showAlertController("T", "OK", "No", vc, h); },
       {"OK", "No"},
       "alert"},
      {"empty OK title",
       [](auto vc, Handler h) { MVUtil::showAlertController("T", "", "No", vc, h); },
       {"No"},
       "alert"},
      {"action sheet",
       [](auto vc, Handler h) { MVUtil::showAlertController("T", "OK", "No", 0, vc, h); },
       {"OK", "No"},
       "actionSheet"},
      {"alert style",
       [](auto vc, Handler h) { MVUtil::showAlertController("T", "OK", "No", 1, vc, h); },
       {"OK", "No"},
       "alert"},
      {"three buttons",
       [](auto vc, Handler h) { MVUtil::showAlertController("T", "OK", "A", "B", vc, h); },
       {"OK", "A", "B"},
       "alert"},
      {"middle title empty",
       [](auto vc, Handler h) { MVUtil::showAlertController("T", "OK", "", "B", vc, h); },
       {"OK", "B"},
       "alert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t tap = 0; tap < c.buttons.size(); ++tap) {
      std::vector<std::string> heard;
      std::string shownWhenHeard;
      c.show(root_, [&](const std::string& title) {
        heard.push_back(title);
        // Taken at the moment of the call, this shows the alert is dismissed before the handler
        // runs.
        shownWhenHeard = root_->presentedViewController() ? "open" : "closed";
      });
      auto alert = std::dynamic_pointer_cast<AlertController>(root_->presentedViewController());
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->alertTitle(), "T");
      EXPECT_EQ(alert->alertMessage(), "");
      EXPECT_EQ(alert->buttonTitles(), c.buttons);
      EXPECT_EQ(alert->styleName(), c.style);
      for (const auto& action : alert->actions())
        EXPECT_EQ(action->style, AlertActionStyle::Default);
      // The index counts shown buttons only, so in "middle title empty" tap 1 reaches "B".
      ASSERT_TRUE(alert->tapButtonAt(tap));
      EXPECT_EQ(heard, std::vector<std::string>{c.buttons[tap]});
      EXPECT_EQ(shownWhenHeard, "closed");
      EXPECT_FALSE(root_->presentedViewController());
    }
  }
}

// Every overload given a null view controller shows nothing, and advancing five seconds shows that
// no handler fires later either.
TEST_F(UtilInterfaceTest, AlertsWithoutAViewControllerOrTitlesShowNothingToTap) {
  int calls = 0;
  Handler count = [&](const std::string&) { ++calls; };
  MVUtil::showAlertController("T", nullptr);
  MVUtil::showAlertController("T", "OK", nullptr, count);
  MVUtil::showAlertController("T", "OK", "No", nullptr, count);
  MVUtil::showAlertController("T", "OK", "No", 0, nullptr, count);
  MVUtil::showAlertController("T", "OK", "A", "B", nullptr, count);
  EXPECT_FALSE(frontAlert());
  loop().advance(5);
  EXPECT_EQ(calls, 0);

  // With both titles empty the alert is still presented but has no button, so a tap at index 0
  // fails and the handler is never called.
  MVUtil::showAlertController("T", "", "", root_, count);
  auto alert = std::dynamic_pointer_cast<AlertController>(root_->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_TRUE(alert->buttonTitles().empty());
  EXPECT_FALSE(alert->tapButtonAt(0));
  EXPECT_EQ(calls, 0);
}

TEST_F(UtilInterfaceTest, SelfClosingAlertClosesAfterThreeSeconds) {
  MVUtil::showAlertController("Saved", root_);
  auto alert = std::dynamic_pointer_cast<AlertController>(root_->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_TRUE(alert->buttonTitles().empty());
  EXPECT_EQ(frontAlert(), alert);
  loop().advance(2.99);
  EXPECT_EQ(root_->presentedViewController(), alert);
  loop().advance(0.01);
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_FALSE(frontAlert());

  // A later screen on the same root is not closed by an earlier alert's timer.
  MVUtil::showAlertController("Again", root_);
  // The alert is dismissed by hand and another screen is presented; when the alert's timer fires
  // at three seconds, it must leave that other screen in place.
  root_->dismissViewController(false);
  auto other = std::make_shared<device::ui::ViewController>();
  root_->presentViewController(other, false);
  loop().advance(3);
  EXPECT_EQ(root_->presentedViewController(), other);
}

// showAlert builds alert views: the single-argument form pairs the message with the localized OK
// title, and the four-argument form sets the given buttons, tag and delegate, which hears the tag
// with the tapped index.
TEST_F(UtilInterfaceTest, AlertViewsCarryTheirButtonsTagAndDelegate) {
  struct Delegate : AlertViewDelegate {
    std::vector<std::pair<int, int>> taps;
    void alertViewClickedButtonAtIndex(AlertView& v, int index) override {
      taps.emplace_back(v.tag, index);
    }
  };
  const std::string ok = *MVUtil::getLocalString(std::string("TEXT_OK"));
  MVUtil::showAlert("message only");
  ASSERT_TRUE(frontAlert());
  EXPECT_EQ(frontAlert()->alertTitle(), "");
  EXPECT_EQ(frontAlert()->buttonTitles(), std::vector<std::string>{ok});
  frontAlert()->tapButtonAt(0);

  MVUtil::showAlert("Title", "Text");
  EXPECT_EQ(frontAlert()->alertTitle(), "Title");
  EXPECT_EQ(frontAlert()->alertMessage(), "Text");
  frontAlert()->tapButtonAt(0);

  auto delegate = std::make_shared<Delegate>();
  MVUtil::showAlert("Continue?", "Yes", "No", 42, delegate);
  EXPECT_EQ(frontAlert()->buttonTitles(), (std::vector<std::string>{"Yes", "No"}));
  EXPECT_TRUE(frontAlert()->tapButton("No"));
  // "No" is the second button, so the delegate hears index 1 with tag 42, and the alert is gone
  // afterwards.
  EXPECT_EQ(delegate->taps, (std::vector<std::pair<int, int>>{{42, 1}}));
  EXPECT_FALSE(frontAlert());
}

// Toasts queue: one is active at a time, and each shows for three seconds before the next takes
// its place; an empty message is ignored, and without a game root nothing is shown.
TEST_F(UtilInterfaceTest, ToastsShowOnTheRootOneAfterAnother) {
  auto texts = [] {
    std::vector<std::string> shown;
    for (const auto& t : ToastCenter::shared().activeToasts()) shown.push_back(t->message());
    return shown;
  };
  MVUtil::showToast("");
  EXPECT_TRUE(texts().empty());
  for (const char* m : {"first", "second", "third"}) MVUtil::showToast(m);
  EXPECT_EQ(texts(), std::vector<std::string>{"first"});
  // The toast is added directly to the root's view.
  EXPECT_EQ(ToastCenter::shared().activeToasts()[0]->superview(), root_->view().get());
  for (const char* next : {"second", "third"}) {
    loop().advance(3.0);
    EXPECT_EQ(texts(), std::vector<std::string>{next});
  }
  loop().advance(3.0);
  EXPECT_TRUE(texts().empty());

  RIDOR::setGameRootViewController(nullptr);
  MVUtil::showToast("no root");
  EXPECT_TRUE(texts().empty());
}

TEST_F(UtilInterfaceTest, ScreenshotIsAPNGOfTheViewAtScaleTwoInDocumentsAndTheAlbum) {
  RIDOR::ShowLoginPopup();
  auto popup = root_->presentedViewController();
  ASSERT_TRUE(popup);
  const auto path = MVUtil::saveScreenshot(popup->view());
  EXPECT_EQ(path, (device::AppHome::documents() / "screenshot.png").string());
  auto png = device::readFile(path);
  ASSERT_TRUE(png);
  // A PNG begins with an 8-byte signature and then the IHDR chunk's 4-byte length and 4-byte type,
  // so width and height are big-endian 32-bit values at offsets 16 and 20; 24 bytes are needed to
  // read both.
  ASSERT_GE(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
  // Reads four bytes most significant first: the bytes 00 00 00 14 give 20.
  auto be32 = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*png)[at + i]);
    return v;
  };
  const auto size = popup->view()->frame().size;
  // The image is rendered at scale two, so a 10x20 view yields a 20x40 image.
  EXPECT_EQ(be32(16), static_cast<unsigned>(size.width * 2));
  EXPECT_EQ(be32(20), static_cast<unsigned>(size.height * 2));

  // A second shot replaces the file; the album keeps both.
  auto small = std::make_shared<View>(Rect(0, 0, 10, 20));
  // The same path comes back and the file is overwritten, while the Photos folder gains one image
  // per shot, two in all.
  EXPECT_EQ(MVUtil::saveScreenshot(small), path);
  png = device::readFile(path);
  EXPECT_EQ(be32(16), 20u);
  EXPECT_EQ(be32(20), 40u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device::AppHome::root() / "Photos"),
                          std::filesystem::directory_iterator()),
            2);
  // A null view saves nothing and returns an empty path.
  EXPECT_EQ(MVUtil::saveScreenshot(nullptr), "");
}

// Only plain names inside Documents are accepted, and a second save replaces the content; the
// empty name, "..", names with a slash and absolute paths are refused, and nothing is written
// beside Documents.
TEST_F(UtilInterfaceTest, FilesStayInsideDocuments) {
  EXPECT_TRUE(MVUtil::saveStreamToFile("notes.txt", "one"));
  EXPECT_TRUE(MVUtil::saveStreamToFile("notes.txt", "two"));
  EXPECT_EQ(device::readFile(device::AppHome::documents() / "notes.txt"), "two");
  for (const char* bad : {"", "..", "../escape.txt", "sub/file.txt", "/etc/passwd"})
    EXPECT_FALSE(MVUtil::saveStreamToFile(bad, "x")) << bad;
  EXPECT_FALSE(std::filesystem::exists(device::AppHome::root() / "escape.txt"));
}

// The frame argument is ignored: the web view is pinned to the container's bounds and follows
// later resizes, for example 320x480 to 480x320.
TEST_F(UtilInterfaceTest, WebViewsAttachToTheirContainerAndLoadOnlyWebAddresses) {
  EXPECT_FALSE(MVUtil::attachWebView(nullptr, Rect(0, 0, 10, 10)));
  auto container = std::make_shared<View>(Rect(0, 0, 320, 480));
  auto web = MVUtil::attachWebView(container, Rect(10, 10, 100, 100));
  ASSERT_TRUE(web);
  EXPECT_EQ(web->superview(), container.get());
  EXPECT_EQ(web->frame(), Rect(0, 0, 320, 480));  // held to the container's edges
  EXPECT_TRUE(web->backgroundColor.isClear());
  container->setFrame(Rect(0, 0, 480, 320));
  EXPECT_EQ(web->frame(), Rect(0, 0, 480, 320));

  // A null view and an empty address are ignored; any scheme other than http or https is refused
  // with a log line, even when "http" appears later in the address, and the view keeps no request.
  MVUtil::loadWebViewURL(nullptr, "https://example.com");
  MVUtil::loadWebViewURL(web, "");
  for (const char* refused : {"about:blank", "javascript:fetch('http://x')", "file:///http"}) {
    MVUtil::loadWebViewURL(web, refused);
    EXPECT_TRUE(logged(std::string("[loadWebViewURL] refused : ") + refused));
  }
  EXPECT_FALSE(web->request());

  const std::string page = server().baseUrl() + "/support";
  MVUtil::loadWebViewURL(web, page);
  ASSERT_TRUE(web->request());
  EXPECT_EQ(web->request()->url, page);
  // A web-view load ignores the local cache and times out after 10 seconds, the same settings as
  // the support screen's load.
  EXPECT_EQ(web->request()->cachePolicy, URLCachePolicy::ReloadIgnoringLocalCacheData);
  EXPECT_EQ(web->request()->timeoutSeconds, 10);
  ASSERT_TRUE(runUntil([&] { return !web->isLoading(); }));
}

}  // namespace
