/*
 * Implements the load-test screen. On load it registers itself with the manager, so the runner's
 * and reporter's log lines and stop signal reach it. It also builds the type drop-down from cached
 * settings and rebuilds that menu when the orientation changes. Running asks for confirmation,
 * disables the Run button and starts a fresh runner, and `stopTest` re-enables the button. Closing
 * saves the count, and exporting shares the written workbook, both only while no test runs.
 */
#include "harness/MVTestViewer.h"

#include "device/foundation/app_home.h"
#include "device/ui/device.h"
#include "harness/MVTestReporter.h"
#include "harness/MVTestRunner.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"

namespace {
std::string localized(const char* key) {
  return MVUtil::getLocalString(std::string(key)).value_or("");
}
}  // namespace

// Outlets and actions are bound by name, so these strings must match the storyboard's scene.
MVTestViewer::MVTestViewer() {
  bindOutlet("viewMenuType", viewMenuType);
  bindOutlet("buttonRun", buttonRun);
  bindOutlet("textfieldCount", textfieldCount);
  bindOutlet("textviewLogs", textviewLogs);
  bindOutlet("toolbarBottom", toolbarBottom);
  bindAction("runTest", [this](device::ui::View*) { runTest(); });
  bindAction("close", [this](device::ui::View*) { close(); });
  bindAction("exportReport", [this](device::ui::View*) {
    exportReport(toolbarBottom ? toolbarBottom->itemNamed("exportReport") : nullptr);
  });
}

MVTestViewer::~MVTestViewer() {
  if (orientationObserver_)
    device::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
}

// The manager holds this screen until another loads. The observer captures only a weak pointer, so
// it never keeps the screen alive, and it is removed in the destructor.
void MVTestViewer::viewDidLoad() {
  device::ui::ViewController::viewDidLoad();
  MVTestManager::sharedInstance().viewTestViewer =
      std::dynamic_pointer_cast<MVTestViewer>(shared_from_this());
  initControls();
  device::ui::Device::current().beginGeneratingDeviceOrientationNotifications();
  std::weak_ptr<ViewController> weak = weak_from_this();
  orientationObserver_ = device::NotificationCenter::defaultCenter().addObserver(
      device::ui::kDeviceOrientationDidChangeNotification,
      [weak](const device::Notification& note) {
        if (auto self = std::dynamic_pointer_cast<MVTestViewer>(weak.lock()))
          self->deviceOrientationDidChange(note);
      });
}

void MVTestViewer::initControls() {
  lines = 0;
  isRunning = false;
  const int orientation = device::ui::Device::current().orientation();
  // Face up and face down say nothing about width, so they are treated as portrait.
  orientationOld = (orientation == device::ui::DeviceOrientationFaceUp ||
                    orientation == device::ui::DeviceOrientationFaceDown)
                       ? device::ui::DeviceOrientationPortrait
                       : orientation;
  addMenuControl(device::ui::Screen::main().bounds().size.width);
  addDoneButton();
}

void MVTestViewer::addMenuControl(double width) {
  // Called again on each orientation change, so the old menu is removed before a new one is built.
  if (menuType) menuType->removeFromSuperview();
  // The phone's safe-area insets are zero here: the model has no notch.
  const double right = 0, top = 0;
  const double height = viewMenuType ? viewMenuType->frame().size.height : 44;
  menuType = std::make_shared<device::ui::DropDownMenu>(
      device::ui::Rect(right + 5, top + 5, width / 10 * 6 + 5, height), "");
  menuType->name = "menuType";
  menuType->delegate = std::dynamic_pointer_cast<MVTestViewer>(shared_from_this());
  menuType->rows = {kTypeRows[0], kTypeRows[1]};
  const auto storedType = MVUtil::getCacheText("RIDOR_CACHE_KEY_TEST_TYPE");
  if (storedType && !storedType->empty()) {
    // The stored type's leading integer is taken. A value outside 0 and 1 leaves an empty title,
    // but selectedType keeps that value.
    selectedType = static_cast<int>(MVLeadingInteger(*storedType));
    menuType->title = selectedType >= 0 && selectedType < 2 ? kTypeRows[selectedType] : "";
  } else {
    selectedType = 0;
    menuType->title = kTypeRows[0];
  }
  const auto storedCount = MVUtil::getCacheText("RIDOR_CACHE_KEY_TEST_COUNT");
  if (storedCount && !storedCount->empty() && textfieldCount) {
    // Rewrites the stored count as a plain integer.
    textfieldCount->text = MVFormat("%d", static_cast<int>(MVLeadingInteger(*storedCount)));
  }
  view()->addSubview(menuType);
  view()->bringSubviewToFront(menuType.get());
}

void MVTestViewer::addDoneButton() {
  if (!textfieldCount) return;
  auto toolbar = std::make_shared<device::ui::Toolbar>();
  toolbar->sizeToFit();
  toolbar->items.push_back(std::make_shared<device::ui::BarButtonItem>(
      device::ui::BarButtonItem::SystemItem::FlexibleSpace));
  std::weak_ptr<ViewController> weak = weak_from_this();
  toolbar->items.push_back(std::make_shared<device::ui::BarButtonItem>(
      device::ui::BarButtonItem::SystemItem::Done, [weak](device::ui::BarButtonItem&) {
        if (auto self = weak.lock()) self->view()->endEditing(true);
      }));
  textfieldCount->inputAccessoryView = toolbar;
}

void MVTestViewer::dropDownMenuDidSelectRow(device::ui::DropDownMenu& menu, int row) {
  // Rows picked in any other menu are ignored.
  if (&menu != menuType.get()) return;
  selectedType = row;
  MVLog::pushLog("selectedType : %d", row);
  MVUtil::setCacheData("RIDOR_CACHE_KEY_TEST_TYPE", nlohmann::json(MVFormat("%d", row)));
}

void MVTestViewer::deviceOrientationDidChange(const device::Notification&) {
  const int orientation = device::ui::Device::current().orientation();
  MVLog::pushLog("[deviceOrientationDidChange] orientation : %d", orientation);
  // Face up, face down and an unchanged orientation keep the current menu.
  if (orientation == device::ui::DeviceOrientationFaceUp ||
      orientation == device::ui::DeviceOrientationFaceDown || orientation == orientationOld)
    return;
  orientationOld = orientation;
  const auto bounds = device::ui::Screen::main().bounds();
  const double width = device::ui::Device::isPad() ? bounds.size.height : bounds.size.width;
  MVLog::pushLog("[deviceOrientationDidChange] width : %f", width);
  addMenuControl(width);
}

void MVTestViewer::runTest() {
  // Without a count field, or with a count below 1, the alert is shown and nothing starts.
  const long count = textfieldCount ? static_cast<long>(MVLeadingInteger(textfieldCount->text)) : 0;
  auto self = std::static_pointer_cast<ViewController>(shared_from_this());
  if (count < 1) {
    MVUtil::showAlertController(
        "테스트 카운트가 1보다 작습니다. 1보다 큰 숫자로 설정하여 주십시요.", localized("TEXT_NO"),
        self, [](const std::string&) {});
    return;
  }
  const std::string row = selectedType >= 0 && selectedType < 2 ? kTypeRows[selectedType] : "";
  std::weak_ptr<ViewController> weak = self;
  MVUtil::showAlertController(MVFormat("[%@]\n테스트를 시작하시겠습니까?", row),
                              localized("TEXT_NO"), localized("TEXT_OK"), self,
                              [weak, count](const std::string& pressed) {
                                auto screen = std::dynamic_pointer_cast<MVTestViewer>(weak.lock());
                                if (!screen || pressed != localized("TEXT_OK")) return;
                                screen->runTest(screen->selectedType, count);
                              });
}

void MVTestViewer::runTest(int type, long count) {
  isRunning = true;
  clearLogs();
  if (buttonRun) {
    buttonRun->alpha = 0.1;
    buttonRun->enabled = false;
  }
  // A new runner is made for each test. It stays alive through the callbacks that hold it, not
  // through this screen. Its completion is never called; results arrive through the manager's
  // screen.
  auto runner = std::make_shared<MVTestRunnerAuth>();
  runner->startRunsBefore = startRunsBefore;
  runner->run(type, count, [](bool) {});
}

// Called by the runner's `stop`, through the manager.
void MVTestViewer::stopTest() {
  isRunning = false;
  if (buttonRun) {
    buttonRun->alpha = 1.0;
    buttonRun->enabled = true;
  }
}

void MVTestViewer::close() {
  // Refused while a test runs; the count is saved only on a successful close.
  if (isRunning) return;
  const long count = textfieldCount ? static_cast<long>(MVLeadingInteger(textfieldCount->text)) : 0;
  MVUtil::setCacheData("RIDOR_CACHE_KEY_TEST_COUNT", nlohmann::json(MVFormat("%d", count)));
  dismissViewController(true);
}

void MVTestViewer::exportReport(const std::shared_ptr<device::ui::BarButtonItem>& item) {
  if (isRunning) return;
  const std::string name = MVTestReporter::exportReport();
  // A workbook that could not be written opens no menu; the reporter has already logged why.
  if (name.empty()) return;
  documentInteractionController =
      device::ui::DocumentInteractionController::interactionControllerWithURL(
          device::AppHome::documents() / name);
  documentInteractionController->delegate =
      std::dynamic_pointer_cast<MVTestViewer>(shared_from_this());
  documentInteractionController->presentOptionsMenuFromBarButtonItem(item, true);
}

void MVTestViewer::clearLogs() {
  lines = 0;
  if (textviewLogs) textviewLogs->setText("");
}

void MVTestViewer::appendToLogView(const std::string& text) {
  if (!textviewLogs) return;
  textviewLogs->appendText(text);
  textviewLogs->setContentOffset(textviewLogs->contentOffset(), false);
  const auto length = textviewLogs->text().size();
  // Scrolls to the last character; an empty view gives the range {0, 0}.
  textviewLogs->scrollRangeToVisible({length > 0 ? length - 1 : 0, length > 0 ? 1u : 0u});
}

void MVTestViewer::pushLog(const std::string& text) {
  ++lines;
  // With `lines` at 3, the text "x" becomes "[time] : ", a line break, "3 x", and a closing line
  // break.
  appendToLogView(MVFormat("[%@] : \n%d %@", MVUtil::getCurrnetDateAndTime(), lines, text) + "\n");
}

void MVTestViewer::pushLogWithNoLines(const std::string& text) {
  appendToLogView(MVFormat("%@", text) + "\n");
}
