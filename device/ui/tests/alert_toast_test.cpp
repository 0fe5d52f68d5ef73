#include <gtest/gtest.h>

#include "device/ui/alert.h"
#include "device/ui/toast.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::ui;

class AlertTest : public testsupport::DeviceTest {};

TEST_F(AlertTest, AnAlertControllerClosesBeforeItsActionRunsAndShowsInTheAlertCenter) {
  auto root = std::make_shared<ViewController>();
  auto alert = AlertController::make("Title", "", AlertControllerStyle::Alert);
  std::vector<std::string> seen;
  auto center = &AlertCenter::shared();
  alert->addAction(
      std::make_shared<AlertAction>("OK", AlertActionStyle::Default, [&](AlertAction& a) {
        // Already closed when the handler runs.
        seen.push_back(a.title);
        seen.push_back(root->presentedViewController() ? "still shown" : "closed");
      }));
  alert->addAction(std::make_shared<AlertAction>("Cancel", AlertActionStyle::Cancel, nullptr));
  EXPECT_FALSE(center->frontAlert());
  ASSERT_TRUE(root->presentViewController(alert, true));
  ASSERT_EQ(center->frontAlert(), alert);
  EXPECT_EQ(center->frontAlert()->buttonTitles(), (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(center->frontAlert()->styleName(), "alert");
  EXPECT_FALSE(center->tapButton("Nope"));
  EXPECT_TRUE(center->tapButton("OK"));
  EXPECT_EQ(seen, (std::vector<std::string>{"OK", "closed"}));
  EXPECT_FALSE(center->frontAlert());
  // A closed alert takes no more taps.
  EXPECT_FALSE(alert->tapButton("Cancel"));
}

TEST_F(AlertTest, AnAlertViewTellsItsDelegateTheIndexThenCloses) {
  struct Delegate : AlertViewDelegate {
    std::vector<std::pair<int, int>> clicks;  // tag, index
    void alertViewClickedButtonAtIndex(AlertView& view, int index) override {
      clicks.emplace_back(view.tag, index);
    }
  };
  auto delegate = std::make_shared<Delegate>();
  auto view = std::make_shared<AlertView>("", "Message", delegate, "OK",
                                          std::vector<std::string>{"Later", ""});
  view->tag = 7;
  EXPECT_EQ(view->buttonTitles(), (std::vector<std::string>{"OK", "Later"}));
  EXPECT_EQ(view->cancelButtonIndex(), 0);
  view->show();
  EXPECT_EQ(AlertCenter::shared().frontAlert(), view);
  EXPECT_TRUE(AlertCenter::shared().tapButton("Later"));
  EXPECT_EQ(delegate->clicks, (std::vector<std::pair<int, int>>{{7, 1}}));
  EXPECT_FALSE(view->isVisible());
  EXPECT_TRUE(AlertCenter::shared().openAlerts().empty());
}

class ToastTest : public testsupport::DeviceTest {
 protected:
  // The toast center is one per process: each case starts with none shown
  // and the default settings.
  void SetUp() override {
    DeviceTest::SetUp();
    auto& toasts = ToastCenter::shared();
    toasts.queueEnabled = false;
    toasts.style = ToastStyle{};
    while (!toasts.activeToasts().empty()) toasts.hide(toasts.activeToasts()[0].get());
  }
  std::vector<std::string> shown() {
    std::vector<std::string> texts;
    for (const auto& t : ToastCenter::shared().activeToasts()) texts.push_back(t->message());
    return texts;
  }
  std::shared_ptr<View> screen_ = std::make_shared<View>(Rect(0, 0, 375, 667));
};

TEST_F(ToastTest, QueuedToastsShowOneAfterAnotherEachForItsDuration) {
  auto& toasts = ToastCenter::shared();
  toasts.queueEnabled = true;
  for (const char* m : {"one", "two", "three"}) toasts.makeToast(screen_, m);
  toasts.makeToast(screen_, "");  // nothing to show
  EXPECT_EQ(shown(), std::vector<std::string>{"one"});
  EXPECT_EQ(toasts.queuedCount(), 2u);
  const auto box = toasts.activeToasts()[0];
  EXPECT_EQ(box->superview(), screen_.get());
  EXPECT_EQ(box->cornerRadius, 10);
  EXPECT_EQ(box->backgroundColor, Color::black().withAlpha(0.8));
  EXPECT_LE(box->frame().width(), 375 * 0.8);
  EXPECT_LT(box->frame().maxY(), 667);  // at the bottom, inside the view
  EXPECT_GT(box->frame().y(), 667 / 2.0);

  loop().advance(2.9);
  EXPECT_EQ(shown(), std::vector<std::string>{"one"});
  loop().advance(0.1);
  EXPECT_EQ(shown(), std::vector<std::string>{"two"});
  EXPECT_EQ(box->superview(), nullptr);
  // A tap closes a toast early and the next one follows at once.
  EXPECT_TRUE(toasts.activeToasts()[0]->tap());
  EXPECT_EQ(shown(), std::vector<std::string>{"three"});
  loop().advance(3.0);
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(screen_->subviews().empty());
}

TEST_F(ToastTest, WithoutQueueingToastsOverlap) {
  auto& toasts = ToastCenter::shared();
  toasts.makeToast(screen_, "one");
  loop().advance(1);
  toasts.makeToast(screen_, "two");
  EXPECT_EQ(shown(), (std::vector<std::string>{"one", "two"}));
  loop().advance(2);
  EXPECT_EQ(shown(), std::vector<std::string>{"two"});
}

// A toast fades in from the moment it shows and fades out so that it is gone
// when its duration is over; the opacity follows the time on the run loop.
TEST_F(ToastTest, AToastFadesInAndOutOverTheStylesFadeDuration) {
  auto& toasts = ToastCenter::shared();
  struct Case {
    double fade;
    double duration;
    std::vector<std::pair<double, double>> alphaAt;  // seconds since shown, opacity
  };
  const Case cases[] = {
      {0.2, 3.0, {{0, 0}, {0.1, 0.5}, {0.2, 1}, {1.5, 1}, {2.8, 1}, {2.9, 0.5}, {2.99, 0.05}}},
      // Shorter than two fades: half of it fading in, half fading out.
      {0.2, 0.2, {{0, 0}, {0.05, 0.5}, {0.1, 1}, {0.15, 0.5}}},
      // No fade: fully shown at once, until the end.
      {0, 1.0, {{0, 1}, {0.99, 1}}},
  };
  const double frame = 1.0 / 60;
  for (const auto& c : cases) {
    toasts.style.fadeDuration = c.fade;
    toasts.makeToast(screen_, "fading", c.duration, ToastPosition::Bottom);
    ASSERT_EQ(toasts.activeToasts().size(), 1u);
    const auto box = toasts.activeToasts()[0];
    double now = 0;
    for (const auto& [at, alpha] : c.alphaAt) {
      loop().advance(at - now);
      now = at;
      // Updated once a frame: at most one frame's worth of fade behind.
      const double tolerance = c.fade > 0 ? frame / (std::min(c.fade, c.duration / 2)) : 0;
      EXPECT_NEAR(box->alpha, alpha, tolerance + 1e-9)
          << "fade " << c.fade << ", duration " << c.duration << ", at " << at;
      EXPECT_EQ(box->superview(), screen_.get());
    }
    loop().advance(c.duration - now);
    EXPECT_TRUE(shown().empty()) << "fade " << c.fade << ", duration " << c.duration;
    EXPECT_EQ(box->superview(), nullptr);
  }
}

}  // namespace
