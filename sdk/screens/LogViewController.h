#pragma once

#include <memory>
#include <string>

#include "device/ui/controls.h"
#include "device/ui/view_controller.h"

// The log viewer: a snapshot of the SDK's log, with reload, clear and mail.
class LogViewController : public device::ui::ViewController {
 public:
  LogViewController();

  std::shared_ptr<device::ui::TextView> textviewLog;

  bool prefersStatusBarHidden() const override { return true; }
  void viewDidLoad() override;

  void setTextLog(const std::string& text);
  void pushReloadLogs(device::ui::View* sender);
  void pushClearLogs(device::ui::View* sender);
  void pushClose(device::ui::View* sender);
  void pushSendToEMail(device::ui::View* sender);

  static constexpr const char* kLogFileName = "log.txt";

 private:
  void showLog();
};
