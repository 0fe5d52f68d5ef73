#pragma once

#include "device/ui/view_controller.h"

// The first screen: asks the SDK for its logo the first time it appears.
class StartupViewController : public device::ui::ViewController {
 public:
  bool isFirst = false;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
};
