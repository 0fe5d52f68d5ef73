#pragma once

#include <memory>
#include <string>

namespace device::ui {
class ViewController;
}

// What the runner and the reporter need of the test screen.
class MVTestScreen {
 public:
  virtual ~MVTestScreen() = default;
  // A numbered, timestamped entry in the screen's log view.
  virtual void pushLog(const std::string& text) = 0;
  // A line without time or number.
  virtual void pushLogWithNoLines(const std::string& text) = 0;
  // The test is over: the Run button comes back.
  virtual void stopTest() = 0;
};

// Holds the test screen that loaded last; the runner and the reporter reach
// the screen through it.
class MVTestManager {
 public:
  static MVTestManager& sharedInstance();
  // Presents the test screen (scene "TestViewer" of storyboard "Main") over
  // the given screen; nothing without one.
  static void showTestViewer(const std::shared_ptr<device::ui::ViewController>& viewController);
  std::shared_ptr<MVTestScreen> viewTestViewer;
};
