/*
 * Runs the terms-agreement screen. Its vertical and horizontal layouts hold the same labels and
 * check boxes. The isChecked1..3 flags are the single state, and updateControls draws them onto
 * both layouts. Device orientation notifications, registered in viewDidLoad and removed in the
 * destructor, switch which layout is visible. Agreeing needs boxes 1 and 2 and treats box 3 as the
 * night-push choice: it stores the agreement, dismisses the screen, tells the delegate and sends
 * the choice to the server.
 */
#include "sdk/screens/AgreementViewController.h"

#include "device/foundation/run_loop.h"
#include "device/ui/device.h"
#include "device/ui/storyboard.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"
#include "sdk/screens/CommonWebViewController.h"

using namespace device::ui;

namespace {

// Converts 0 to 255 channels to the 0 to 1 range with full alpha: (255, 132, 58) becomes about
// (1.0, 0.518, 0.227, 1.0).
Color rgb(int red, int green, int blue) {
  return {red / 255.0, green / 255.0, blue / 255.0, 1.0};
}

const Color kTextOn = rgb(255, 255, 255);
const Color kTextOff = rgb(166, 171, 189);
const Color kAgreeLabelOn = rgb(255, 255, 255);
const Color kAgreeLabelOff = rgb(30, 35, 53);
const Color kAgreeButtonOn = rgb(255, 132, 58);
const Color kAgreeButtonOff = rgb(153, 158, 176);

// A missing localized string leaves the label empty.
void setText(const std::shared_ptr<Label>& label, const char* key) {
  if (label) label->text = MVUtil::getLocalString(std::string(key)).value_or("");
}

void drawBox(bool checked, const std::shared_ptr<Label>& text,
             const std::shared_ptr<Button>& check) {
  if (text) text->textColor = checked ? kTextOn : kTextOff;
  if (check)
    check->imageName =
        checked ? AgreementViewController::kCheckOnImage : AgreementViewController::kCheckOffImage;
}

// Wraps a RIDORDelegate member function as the callback that notifyDelegate runs for the given op.
void tellDelegate(RIDORDelegate::Op op, void (RIDORDelegate::*call)()) {
  RIDOR::sharedManager().notifyDelegate(op, [call](RIDORDelegate& d) { (d.*call)(); });
}

}  // namespace

AgreementViewController::AgreementViewController() {
  bindOutlet("viewVertical", viewVertical);
  bindOutlet("viewHorizontal", viewHorizontal);
  bindOutlet("labelTitleV", labelTitleV);
  bindOutlet("labelText1V", labelText1V);
  bindOutlet("labelText2V", labelText2V);
  bindOutlet("labelText3V", labelText3V);
  bindOutlet("labelSelectAllV", labelSelectAllV);
  bindOutlet("labelAgreeAllV", labelAgreeAllV);
  bindOutlet("buttonCheck1V", buttonCheck1V);
  bindOutlet("buttonCheck2V", buttonCheck2V);
  bindOutlet("buttonCheck3V", buttonCheck3V);
  bindOutlet("buttonArrow1V", buttonArrow1V);
  bindOutlet("buttonArrow2V", buttonArrow2V);
  bindOutlet("buttonArrow3V", buttonArrow3V);
  bindOutlet("buttonAgreeAllV", buttonAgreeAllV);
  bindOutlet("labelTitleH", labelTitleH);
  bindOutlet("labelText1H", labelText1H);
  bindOutlet("labelText2H", labelText2H);
  bindOutlet("labelText3H", labelText3H);
  bindOutlet("labelSelectAllH", labelSelectAllH);
  bindOutlet("labelAgreeAllH", labelAgreeAllH);
  bindOutlet("buttonCheck1H", buttonCheck1H);
  bindOutlet("buttonCheck2H", buttonCheck2H);
  bindOutlet("buttonCheck3H", buttonCheck3H);
  bindOutlet("buttonArrow1H", buttonArrow1H);
  bindOutlet("buttonArrow2H", buttonArrow2H);
  bindOutlet("buttonArrow3H", buttonArrow3H);
  bindOutlet("buttonAgreeAllH", buttonAgreeAllH);
  bindAction("pushText1", [this](View* s) { pushText1(s); });
  bindAction("pushText2", [this](View* s) { pushText2(s); });
  bindAction("pushCheck1", [this](View* s) { pushCheck1(s); });
  bindAction("pushCheck2", [this](View* s) { pushCheck2(s); });
  bindAction("pushCheck3", [this](View* s) { pushCheck3(s); });
  bindAction("pushSelectAll", [this](View* s) { pushSelectAll(s); });
  bindAction("pushAgree", [this](View* s) { pushAgree(s); });
}

// observer_ is set only by viewDidLoad, so the orientation notifications are ended only if they
// were begun.
AgreementViewController::~AgreementViewController() {
  if (!observer_) return;
  device::NotificationCenter::defaultCenter().removeObserver(*observer_);
  Device::current().endGeneratingDeviceOrientationNotifications();
}

void AgreementViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  initControls();
  updateControls();
  updateOrientation();
  Device::current().beginGeneratingDeviceOrientationNotifications();
  // The observer holds a weak reference so it does not keep the screen alive. The cast is needed
  // because weak_from_this is typed as the base ViewController.
  std::weak_ptr<ViewController> weak = weak_from_this();
  observer_ = device::NotificationCenter::defaultCenter().addObserver(
      kDeviceOrientationDidChangeNotification, [weak](const device::Notification& note) {
        if (auto self = std::dynamic_pointer_cast<AgreementViewController>(weak.lock()))
          self->deviceOrientationDidChange(note);
      });
}

// A screenOrientation of 3 selects the landscape mask; any other value selects portrait.
unsigned AgreementViewController::supportedInterfaceOrientations() const {
  return RIDOR::sharedManager().screenOrientation == 3 ? InterfaceOrientationMaskLandscape
                                                       : InterfaceOrientationMaskPortrait;
}

void AgreementViewController::deviceOrientationDidChange(const device::Notification&) {
  updateOrientation();
  updateControls();
}

void AgreementViewController::initControls() {
  // Both layouts get the same text keys. The vertical layout is shown first, until
  // updateOrientation picks the layout from the real orientation.
  isAgreedAll = isChecked1 = isChecked2 = isChecked3 = false;
  for (const auto& [label, key] :
       std::initializer_list<std::pair<std::shared_ptr<Label>, const char*>>{
           {labelTitleV, "TEXT_AGREEMENT_TITLE"},
           {labelTitleH, "TEXT_AGREEMENT_TITLE"},
           {labelText1V, "TEXT_AGREEMENT_TEXT1"},
           {labelText1H, "TEXT_AGREEMENT_TEXT1"},
           {labelText2V, "TEXT_AGREEMENT_TEXT2"},
           {labelText2H, "TEXT_AGREEMENT_TEXT2"},
           {labelText3V, "TEXT_AGREEMENT_TEXT3"},
           {labelText3H, "TEXT_AGREEMENT_TEXT3"},
           {labelSelectAllV, "TEXT_SELECT_ALL"},
           {labelSelectAllH, "TEXT_SELECT_ALL"},
           {labelAgreeAllV, "TEXT_AGREE"},
           {labelAgreeAllH, "TEXT_AGREE"}})
    setText(label, key);
  if (viewVertical) viewVertical->hidden = false;
  if (viewHorizontal) viewHorizontal->hidden = true;
}

// Only landscape-left and landscape-right count as landscape. Any other interface orientation
// shows the vertical layout.
void AgreementViewController::updateOrientation() {
  const int interface = Screen::main().interfaceOrientation();
  MVLog::pushLog("[updateOrientation]] - orientation : %d, orientationInterface : %d",
                 Device::current().orientation(), interface);
  const bool landscape = interface == InterfaceOrientationLandscapeLeft ||
                         interface == InterfaceOrientationLandscapeRight;
  if (viewHorizontal) viewHorizontal->hidden = !landscape;
  if (viewVertical) viewVertical->hidden = landscape;
}

void AgreementViewController::updateControls() {
  drawBox(isChecked1, labelText1V, buttonCheck1V);
  drawBox(isChecked1, labelText1H, buttonCheck1H);
  drawBox(isChecked2, labelText2V, buttonCheck2V);
  drawBox(isChecked2, labelText2H, buttonCheck2H);
  drawBox(isChecked3, labelText3V, buttonCheck3V);
  drawBox(isChecked3, labelText3H, buttonCheck3H);
  // Recomputed from boxes 1 and 2 only, so box 3 is optional. For example, with 1 and 2 checked
  // and 3 unchecked, the agree controls take the "on" colours.
  isAgreedAll = isChecked1 && isChecked2;
  for (const auto& label : {labelAgreeAllV, labelAgreeAllH})
    if (label) label->textColor = isAgreedAll ? kAgreeLabelOn : kAgreeLabelOff;
  for (const auto& button : {buttonAgreeAllV, buttonAgreeAllH})
    if (button) button->backgroundColor = isAgreedAll ? kAgreeButtonOn : kAgreeButtonOff;
}

// Fires on every toggle that leaves boxes 1 and 3 both checked, so repeated toggling can notify
// the delegate more than once.
void AgreementViewController::tellNightPushWhenChosen() {
  if (isChecked1 && isChecked3)
    tellDelegate(RIDORDelegate::Op::didAgreedTermsAndNightPush,
                 &RIDORDelegate::didAgreedTermsAndNightPush);
}

void AgreementViewController::pushCheck1(View*) {
  isChecked1 = !isChecked1;
  updateControls();
  tellNightPushWhenChosen();
}

void AgreementViewController::pushCheck2(View*) {
  isChecked2 = !isChecked2;
  updateControls();
}

void AgreementViewController::pushCheck3(View*) {
  isChecked3 = !isChecked3;
  updateControls();
  tellNightPushWhenChosen();
}

void AgreementViewController::pushSelectAll(View*) {
  // Toggles from the last computed state: if boxes 1 and 2 were checked, all three become
  // unchecked; otherwise all three become checked.
  isAgreedAll = !isAgreedAll;
  isChecked1 = isChecked2 = isChecked3 = isAgreedAll;
  updateControls();
  tellNightPushWhenChosen();
}

void AgreementViewController::pushText1(View*) {
  openTermPage(1);
}

void AgreementViewController::pushText2(View*) {
  openTermPage(2);
}

void AgreementViewController::openTermPage(int number) {
  // Does nothing without a device. If instantiation returns something that is not a web page
  // controller and gives no error text, a fixed message is logged instead.
  if (!RIDOR::getDevice()) return;
  std::string error;
  auto page = std::dynamic_pointer_cast<CommonWebViewController>(
      Storyboard::instantiate("Views", "CommonWebView", &error));
  if (!page) {
    MVLog::pushLog("[pushText%d] %@", number, error.empty() ? "not a term page" : error);
    return;
  }
  const MVSupport& support = MVSupport::sharedInstance();
  page->webviewURL = number == 1 ? support.termUrl1 : support.termUrl2;
  page->isScrollEnabled = false;
  presentViewController(page, true);
  MVPlatformAPI::sendLog(
      "Agreements",
      MVFormat(number == 1 ? "pushText1 - url : %@" : "pushText2 - url : %@", page->webviewURL));
}

void AgreementViewController::pushAgree(View*) {
  // The tap only resets isAgreedAll unless boxes 1 and 2 are both checked.
  if (!isChecked1) {
    isAgreedAll = false;
    return;
  }
  isAgreedAll = isChecked2;
  if (!isChecked2) return;

  // Dismissing drops the presenter's hold on this screen; it stays alive
  // until the action ends.
  const auto self = shared_from_this();
  // The night-push choice is read once and used for the stored flag, the server request and the
  // toast, so all three agree.
  const bool nightPush = isChecked3;
  const std::string line = MVFormat("pushAgree - isAgreedNightPush : %d", nightPush);
  MVLog::pushLog("%@", line);
  MVPlatformAPI::sendLog("Agreements", line);
  MVSupport::storeAgreedTerms();
  // The alert is shown only when the manager's message has text.
  if (const auto& message = RIDOR::sharedManager().pushAlertMessage; MVHasText(message))
    MVUtil::showAlert(*message);
  dismissViewController(true);
  tellDelegate(RIDORDelegate::Op::didAgreedTerms, &RIDORDelegate::didAgreedTerms);
  MVSupport::sharedInstance().isAgreedNightPush = nightPush;
  // The server result is ignored, because the screen is already dismissed and the delegate already
  // told.
  MVPlatformAPI::agreeTerms(nightPush, [](bool) {});
  // The toast reads the choice made here: the screen itself is gone by then.
  device::RunLoop::main().postAfter(kToastDelaySeconds, [nightPush] {
    // The date is read when the toast fires, not when the user agreed.
    const std::string today = MVUtil::getCurrentDate();
    if (nightPush) MVUtil::showToast(MVFormat(kNightPushToast, today));
  });
}
