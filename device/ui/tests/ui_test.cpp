/*
 * Tests the presentation chain of view controllers and the order of application life-cycle events.
 * Recorder and Delegate append hook names to a caller-owned vector, and the tests compare the
 * whole sequence. Application is a shared instance, so each test detaches what it attached: the
 * delegate and observers write into a local vector that ends with the test.
 */
#include <gtest/gtest.h>

#include "device/foundation/notification_center.h"
#include "device/ui/application.h"
#include "device/ui/view_controller.h"

namespace {

using device::ui::ViewController;

// Appends "name.hook" for each view hook to a vector owned by the test, which must outlive the
// recorder's use.
struct Recorder : ViewController {
  std::vector<std::string>* events;
  std::string name;
  Recorder(std::vector<std::string>* e, std::string n) : events(e), name(std::move(n)) {}
  void viewDidLoad() override { events->push_back(name + ".load"); }
  void viewWillAppear(bool) override { events->push_back(name + ".willAppear"); }
  void viewDidAppear(bool) override { events->push_back(name + ".didAppear"); }
  void viewDidDisappear(bool) override { events->push_back(name + ".didDisappear"); }
};

TEST(ViewControllerTest, PresentsOnceAndDeclinesASecondPresentation) {
  std::vector<std::string> events;
  auto root = std::make_shared<Recorder>(&events, "root");
  auto a = std::make_shared<Recorder>(&events, "a");
  auto b = std::make_shared<Recorder>(&events, "b");
  bool done = false;
  // The completion runs before presentViewController returns.
  EXPECT_TRUE(root->presentViewController(a, true, [&] { done = true; }));
  EXPECT_TRUE(done);
  // A controller presents at most one at a time, so presenting b while a is shown is declined and
  // leaves a in place.
  EXPECT_FALSE(root->presentViewController(b, true));
  EXPECT_EQ(root->presentedViewController(), a);
  EXPECT_EQ(a->presentingViewController(), root);
  // Only a's hooks appear; root's view was never loaded, so root records nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"a.load", "a.willAppear", "a.didAppear"}));

  EXPECT_TRUE(a->presentViewController(b, false));
  // topmostViewController follows the chain root, a, b to its end.
  EXPECT_EQ(root->topmostViewController(), b);
  // A presented controller dismisses itself through its presenter; what it
  // presents goes with it.
  a->dismissViewController(false);  // dismisses b (a presents it)
  EXPECT_EQ(root->topmostViewController(), a);
  a->dismissViewController(false);  // a presents nothing: dismisses a itself
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(a->presentingViewController(), nullptr);
}

struct Delegate : device::ui::ApplicationDelegate {
  std::vector<std::string>* events;
  explicit Delegate(std::vector<std::string>* e) : events(e) {}
  bool didFinishLaunching(device::ui::Application&, const nlohmann::json&) override {
    events->push_back("delegate.launch");
    return true;
  }
  void didEnterBackground(device::ui::Application&) override {
    events->push_back("delegate.background");
  }
};

TEST(ApplicationTest, TellsTheDelegateBeforePostingEachLifeCycleNotification) {
  std::vector<std::string> events;
  auto& center = device::NotificationCenter::defaultCenter();
  std::vector<device::NotificationCenter::ObserverId> observers;
  for (const char* name :
       {device::ui::kApplicationDidFinishLaunching, device::ui::kApplicationDidEnterBackground,
        device::ui::kApplicationWillEnterForeground, device::ui::kApplicationDidBecomeActive}) {
    // Each observer records its notification name; `name` is captured by value because the loop
    // variable changes.
    observers.push_back(center.addObserver(
        name, [&events, name](const device::Notification&) { events.push_back(name); }));
  }
  auto& app = device::ui::Application::shared();
  app.setDelegate(std::make_shared<Delegate>(&events));
  app.launch({{"k", 1}});
  app.enterBackground();
  EXPECT_EQ(app.state(), device::ui::ApplicationState::Background);
  app.enterForeground();
  // The delegate hears each event before the matching notification is posted. Launching also posts
  // did-become-active. Returning to the foreground posts will-enter-foreground and then
  // did-become-active.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "delegate.launch", device::ui::kApplicationDidFinishLaunching,
                        device::ui::kApplicationDidBecomeActive, "delegate.background",
                        device::ui::kApplicationDidEnterBackground,
                        device::ui::kApplicationWillEnterForeground,
                        device::ui::kApplicationDidBecomeActive}));
  // The delegate and the observers write into `events`, which ends here.
  app.setDelegate(nullptr);
  // Observers capture `events` by reference, so they are removed before it goes out of scope.
  for (auto id : observers) center.removeObserver(id);
}

}  // namespace

namespace {

TEST(ApplicationTest, TheRootScreenAppearsOnceWhenTheApplicationLaunches) {
  std::vector<std::string> events;
  auto root = std::make_shared<Recorder>(&events, "root");
  auto& app = device::ui::Application::shared();
  // Setting the root controller loads its view at once, but it appears only on launch. Leaving for
  // the background and coming back adds no further appear or disappear events.
  app.setRootViewController(root);
  EXPECT_EQ(events, std::vector<std::string>{"root.load"});
  app.launch();
  app.enterBackground();
  app.enterForeground();
  EXPECT_EQ(events, (std::vector<std::string>{"root.load", "root.willAppear", "root.didAppear"}));
}

}  // namespace
