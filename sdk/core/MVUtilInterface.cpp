// The interface half of MVUtil: what the SDK shows the player.
#include <filesystem>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/run_loop.h"
#include "device/ui/alert.h"
#include "device/ui/mail_compose.h"
#include "device/ui/render.h"
#include "device/ui/toast.h"
#include "device/ui/view_controller.h"
#include "device/ui/web_view.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"

using namespace device::ui;

namespace {

constexpr auto kFileMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
constexpr double kScreenshotScale = 2.0;
constexpr double kWebViewTimeoutSeconds = 10;

// The localised OK title; "OK" when no translation can be found, so that
// the alert always has a button that closes it.
std::string localOK() {
  // getLocalString gives an optional; both an absent and an empty translation fall back to "OK".
  auto ok = MVUtil::getLocalString(std::string("TEXT_OK"));
  return ok && !ok->empty() ? *ok : "OK";
}

// A plain file name inside the documents folder; empty for anything that
// could reach outside it.
std::filesystem::path documentsFile(const std::string& fileName) {
  // Each unsafe form is checked directly instead of normalising the path. "logs/a.txt" and ".."
  // give {}, while "a.txt" gives documents()/"a.txt". Callers treat an empty result as a refused
  // name.
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find('/') != std::string::npos || fileName.find('\\') != std::string::npos ||
      fileName.find('\0') != std::string::npos)
    return {};
  return device::AppHome::documents() / fileName;
}

// Builds and presents an alert controller with a button for each non-empty
// title. A tap asks the alert to close and, without waiting, hands the
// handler the button's title.
void presentAlert(const std::string& title, const std::vector<std::string>& buttons,
                  AlertControllerStyle style, const MVUtil::ViewControllerPtr& viewController,
                  const MVUtil::MVAlertHandler& handler) {
  // Without a presenter no alert is built and the handler never runs.
  if (!viewController) return;
  auto alert = AlertController::make(title, "", style);
  // The actions hold the alert only weakly; a shared_ptr kept in the alert's own actions would
  // form a reference cycle.
  std::weak_ptr<AlertController> weak = alert;
  for (const auto& button : buttons) {
    // Empty titles are dropped, so {"OK", ""} gives one button. The handler only gets the title,
    // so two buttons with the same title cannot be told apart.
    if (button.empty()) continue;
    alert->addAction(std::make_shared<AlertAction>(button, AlertActionStyle::Default,
                                                   [weak, handler](AlertAction& action) {
                                                     // If the alert is already gone, the lock fails and
                                                     // only the handler runs.
                                                     if (auto shown = weak.lock())
                                                       shown->dismissViewController(true);
                                                     if (handler) handler(action.title);
                                                   }));
  }
  viewController->presentViewController(alert, true);
}

}  // namespace

// ------------------------------------------------------------------- alerts

void MVUtil::showAlert(const std::string& message) {
  // No title, no delegate, and just the localised OK button.
  std::make_shared<AlertView>("", message, nullptr, localOK())->show();
}

void MVUtil::showAlert(const std::string& title, const std::string& text) {
  std::make_shared<AlertView>(title, text, nullptr, localOK())->show();
}

// The cancel title becomes the only other button. The tag is set before show, so it is in place
// once the alert appears.
void MVUtil::showAlert(const std::string& message, const std::string& stringOK,
                       const std::string& stringCancel, int tag,
                       std::shared_ptr<AlertViewDelegate> delegate) {
  auto alert = std::make_shared<AlertView>("", message, std::move(delegate), stringOK,
                                           std::vector<std::string>{stringCancel});
  alert->tag = tag;
  alert->show();
}

void MVUtil::showAlertController(const std::string& title,
                                 const ViewControllerPtr& viewController) {
  // A message without buttons; the timer below closes it after kSelfClosingAlertSeconds.
  if (!viewController) return;
  auto alert = AlertController::make(title, "", AlertControllerStyle::Alert);
  viewController->presentViewController(alert, true);
  // Weak, so a pending timer does not keep a closed alert alive.
  std::weak_ptr<AlertController> weak = alert;
  device::RunLoop::main().postAfter(kSelfClosingAlertSeconds, [weak] {
    // Only the alert itself closes: one that is no longer shown stays as it is.
    if (auto shown = weak.lock(); shown && shown->presentingViewController())
      shown->dismissViewController(true);
  });
}

void MVUtil::showAlertController(const std::string& title, const std::string& stringOK,
                                 const ViewControllerPtr& viewController, MVAlertHandler handler) {
  presentAlert(title, {stringOK}, AlertControllerStyle::Alert, viewController, handler);
}

void MVUtil::showAlertController(const std::string& title, const std::string& stringOK,
                                 const std::string& stringCancel,
                                 const ViewControllerPtr& viewController, MVAlertHandler handler) {
  presentAlert(title, {stringOK, stringCancel}, AlertControllerStyle::Alert, viewController,
               handler);
}

// A style of 0 gives an action sheet; every other value, for example 1 or -1, gives an alert.
void MVUtil::showAlertController(const std::string& title, const std::string& stringOK,
                                 const std::string& stringCancel, int style,
                                 const ViewControllerPtr& viewController, MVAlertHandler handler) {
  presentAlert(title, {stringOK, stringCancel},
               style == 0 ? AlertControllerStyle::ActionSheet : AlertControllerStyle::Alert,
               viewController, handler);
}

void MVUtil::showAlertController(const std::string& title, const std::string& stringOK,
                                 const std::string& stringCancel1, const std::string& stringCancel2,
                                 const ViewControllerPtr& viewController, MVAlertHandler handler) {
  // The buttons appear in the order given; empty titles are dropped as in presentAlert.
  presentAlert(title, {stringOK, stringCancel1, stringCancel2}, AlertControllerStyle::Alert,
               viewController, handler);
}

// ------------------------------------------------------------------- toasts

void MVUtil::showToast(const std::string& message) {
  // An empty message or a missing game root view shows nothing.
  if (message.empty()) return;
  auto root = RIDOR::sharedManager().gameRootViewController;
  if (!root) return;
  auto& toasts = ToastCenter::shared();
  // queueEnabled is a setting of the shared center, so it is set to true on every call before the
  // toast is made.
  toasts.queueEnabled = true;
  toasts.makeToast(root->view(), message);
}

// ---------------------------------------------------------- files and mail

bool MVUtil::saveStreamToFile(const std::string& fileName, const std::string& stream) {
  // A refused name is logged and reported as false, and nothing is written.
  const auto path = documentsFile(fileName);
  if (path.empty()) {
    MVLog::pushLog("[saveStreamToFile] invalid file name : %@", fileName);
    return false;
  }
  return device::writeFileAtomically(path, stream, kFileMode);
}

void MVUtil::sendToEMailForLogFile(const std::string& fileName,
                                   std::shared_ptr<MailComposeDelegate> delegate) {
  // make() may return null. The root's presented screen is still dismissed below even then.
  auto mail = MailComposeViewController::make();
  if (mail) {
    mail->retainedDelegate = std::move(delegate);
    mail->setSubject(kLogMailSubject);
    mail->setToRecipients({kLogMailRecipient});
    const auto path = documentsFile(fileName);
    // A refused name or an unreadable file still attaches empty text/plain data under the given
    // name.
    auto data = path.empty() ? std::nullopt : device::readFile(path);
    mail->addAttachmentData(data.value_or(""), "text/plain", fileName);
    mail->setMessageBody(kLogMailBody, false);
  }
  auto root = RIDOR::sharedManager().gameRootViewController;
  if (!root) return;
  // Closes the screen the root presents (the log viewer). A root that
  // presents nothing is left alone rather than dismissed itself.
  if (root->presentedViewController()) root->dismissViewController(true);
  // Presented only after the dismiss request.
  if (mail) root->presentViewController(mail, true);
}

void MVUtil::sendLogFileToEmail(const std::string& fileName, const std::string& stream,
                                std::shared_ptr<MailComposeDelegate> delegate) {
  // The mail opens only once the log has been written; a failed save skips it and drops the
  // delegate.
  if (saveStreamToFile(fileName, stream)) sendToEMailForLogFile(fileName, std::move(delegate));
}

// --------------------------------------------------------------- screenshot

std::string MVUtil::saveScreenshot(const std::shared_ptr<View>& view) {
  // Each failure (no view, no render, failed write) returns the empty string.
  if (!view) return "";
  auto png = renderViewToPNG(*view, kScreenshotScale);
  if (!png) return "";
  // The name is fixed, so each screenshot replaces the last one.
  const auto path = device::AppHome::documents() / "screenshot.png";
  if (!device::writeFileAtomically(path, *png, kFileMode)) return "";
  // The album copy is made only after the file write succeeded, and its result is not checked.
  PhotoAlbum::savePNG(*png);
  return path.string();
}

// ---------------------------------------------------------------- web views

std::shared_ptr<WebView> MVUtil::attachWebView(const std::shared_ptr<View>& container,
                                               const Rect& frame) {
  // A null container gives a null web view.
  if (!container) return nullptr;
  auto web = std::make_shared<WebView>(frame);
  web->backgroundColor = Color::clear();
  // A clear, non-opaque background lets the container show through until the page draws.
  web->opaque = false;
  container->addSubview(web);
  using Edge = LayoutConstraint::Edge;
  for (auto edge : {Edge::Top, Edge::Left, Edge::Right, Edge::Bottom})
    container->addConstraint({web.get(), edge, container.get(), 1.0, 0.0});
  return web;
}

void MVUtil::loadWebViewURL(const std::shared_ptr<WebView>& webView, const std::string& url) {
  // A null view or an empty URL loads nothing.
  if (!webView || url.empty()) return;
  // Only web addresses: anything else (an address that merely mentions
  // "http", a script or a file) is refused.
  if (!isWebAddress(url)) {
    MVLog::pushLog("[loadWebViewURL] refused : %@", url);
    return;
  }
  // The local cache is ignored, so each load goes back to the network.
  webView->loadRequest({url, URLCachePolicy::ReloadIgnoringLocalCacheData, kWebViewTimeoutSeconds});
}
