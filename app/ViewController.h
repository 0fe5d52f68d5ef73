#pragma once

#include <memory>

#include "device/ui/controls.h"
#include "device/ui/view_controller.h"

// The sample application's main menu: the version, the service mode kept
// across runs, and one action per SDK feature.
class ViewController : public device::ui::ViewController {
 public:
  ViewController();

  std::shared_ptr<device::ui::Label> labelVersion;
  std::shared_ptr<device::ui::SegmentedControl> segmentServiceMode;
  std::shared_ptr<device::ui::ScrollView> scrollViewMain;

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }

  void initControls();
  void initVersionInfo();
  void initServiceMode();
  void clearAllCaches();

  void pushLogin(device::ui::View* sender);
  void pushLogout(device::ui::View* sender);
  void pushSettings(device::ui::View* sender);
  void pushLogView(device::ui::View* sender);
  void pushTesting(device::ui::View* sender);
  void pushClearCache(device::ui::View* sender);
  void pushSupport(device::ui::View* sender);
  void pushLocalPush(device::ui::View* sender);
  void changeServiceMode(device::ui::View* sender);
};
