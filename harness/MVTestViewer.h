#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "device/foundation/notification_center.h"
#include "device/ui/controls.h"
#include "device/ui/document_interaction.h"
#include "device/ui/view_controller.h"
#include "harness/MVTestManager.h"

// The load-test screen: pick a test type and a count, run, read the log
// view, export the report through the share menu.
class MVTestViewer : public device::ui::ViewController,
                     public MVTestScreen,
                     public device::ui::DropDownMenuDelegate,
                     public device::ui::DocumentInteractionDelegate {
 public:
  // The two test types: their drop-down row texts, by index.
  static constexpr const char* kTypeRows[2] = {"FT-A1 : 게스트 로그인", "FT-A2 : 게스트 로그아웃"};

  MVTestViewer();
  ~MVTestViewer() override;

  std::shared_ptr<device::ui::View> viewMenuType;
  std::shared_ptr<device::ui::DropDownMenu> menuType;
  std::shared_ptr<device::ui::Button> buttonRun;
  std::shared_ptr<device::ui::TextField> textfieldCount;
  std::shared_ptr<device::ui::TextView> textviewLogs;
  std::shared_ptr<device::ui::Toolbar> toolbarBottom;
  int selectedType = 0;
  int lines = 0;
  bool isRunning = false;
  int orientationOld = 1;
  std::shared_ptr<device::ui::DocumentInteractionController> documentInteractionController;
  // Given to each test's runner (MVTestRunner::startRunsBefore): a driver
  // with a time-out sets it.
  std::optional<std::chrono::steady_clock::time_point> startRunsBefore;

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }

  void initControls();
  void addMenuControl(double width);
  void addDoneButton();
  void dropDownMenuDidSelectRow(device::ui::DropDownMenu& menu, int row) override;
  void deviceOrientationDidChange(const device::Notification& note);
  void runTest();
  void runTest(int type, long count);
  void stopTest() override;
  void close();
  void exportReport(const std::shared_ptr<device::ui::BarButtonItem>& item);
  void clearLogs();
  void pushLog(const std::string& text) override;
  void pushLogWithNoLines(const std::string& text) override;

 private:
  void appendToLogView(const std::string& text);
  device::NotificationCenter::ObserverId orientationObserver_ = 0;
};
