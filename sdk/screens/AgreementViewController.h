#pragma once

#include <memory>
#include <optional>

#include "device/foundation/notification_center.h"
#include "device/ui/controls.h"
#include "device/ui/view_controller.h"

// The terms-agreement screen: two required terms and the optional night-time
// push consent, each a check box with its text and, for the two terms, a
// page; a select-all control and the agree button. A portrait and a
// landscape layout are kept in the same state; the status bar's orientation
// decides which one shows. The screen closes only by agreeing.
class AgreementViewController : public device::ui::ViewController {
 public:
  AgreementViewController();
  ~AgreementViewController() override;

  std::shared_ptr<device::ui::View> viewVertical;
  std::shared_ptr<device::ui::View> viewHorizontal;
  // The portrait layout.
  std::shared_ptr<device::ui::Label> labelTitleV, labelText1V, labelText2V, labelText3V,
      labelSelectAllV, labelAgreeAllV;
  std::shared_ptr<device::ui::Button> buttonCheck1V, buttonCheck2V, buttonCheck3V, buttonArrow1V,
      buttonArrow2V, buttonArrow3V, buttonAgreeAllV;
  // The landscape layout.
  std::shared_ptr<device::ui::Label> labelTitleH, labelText1H, labelText2H, labelText3H,
      labelSelectAllH, labelAgreeAllH;
  std::shared_ptr<device::ui::Button> buttonCheck1H, buttonCheck2H, buttonCheck3H, buttonArrow1H,
      buttonArrow2H, buttonArrow3H, buttonAgreeAllH;

  bool isAgreedAll = false;
  bool isChecked1 = false;
  bool isChecked2 = false;
  bool isChecked3 = false;

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override { return true; }
  bool shouldAutorotate() const { return false; }
  unsigned supportedInterfaceOrientations() const override;

  void deviceOrientationDidChange(const device::Notification& notification);
  void initControls();
  void updateOrientation();
  void updateControls();

  void pushText1(device::ui::View* sender);
  void pushText2(device::ui::View* sender);
  void pushCheck1(device::ui::View* sender);
  void pushCheck2(device::ui::View* sender);
  void pushCheck3(device::ui::View* sender);
  void pushSelectAll(device::ui::View* sender);
  void pushAgree(device::ui::View* sender);

  // Seconds after agreeing before the night-push toast.
  static constexpr double kToastDelaySeconds = 1.0;
  static constexpr const char* kCheckOnImage = "res.bundle/check_on.png";
  static constexpr const char* kCheckOffImage = "res.bundle/check_off.png";
  static constexpr const char* kNightPushToast =
      "[모르반델] %@ 야간 시간 PUSH 알림(광고성 정보 포함) 수신을 동의하셨습니다.";

 private:
  void openTermPage(int number);
  void tellNightPushWhenChosen();

  std::optional<device::NotificationCenter::ObserverId> observer_;
};
