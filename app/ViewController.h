#pragma once

#include <memory>
#include <string>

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

  // Terms: the agreement screen or the stored push consents; push consents on or off.
  void pushAgreement(device::ui::View* sender);
  void pushPushOnOff(device::ui::View* sender);
  void pushPromotion(device::ui::View* sender);
  void pushShowWebview(device::ui::View* sender);
  void pushEvent(device::ui::View* sender);

  // The page the web-view action opens: the home page of the platform
  // server the application is configured with (its server-information
  // host), so it works without the internet.
  static std::string homePageAddress();
  // The manual event test: the dashboard opens this long after the press,
  // and the test message goes to it this long after that.
  static constexpr double kEventDashboardDelay = 3.5;
  static constexpr double kEventMessageDelay = 5.0;
};
