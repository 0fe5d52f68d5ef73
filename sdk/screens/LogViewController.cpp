/*
 * Shows the SDK's in-memory log in a text view, loaded when the view loads and again on the reload
 * button, and also clears it and mails it. showLog empties the view before setTextLog appends, so
 * a reload replaces the text instead of stacking it. setTextLog on its own only appends.
 */
#include "sdk/screens/LogViewController.h"

#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/screens/RIDORScreens.h"

using device::ui::View;

LogViewController::LogViewController() {
  bindOutlet("textviewLog", textviewLog);
  bindAction("pushReloadLogs", [this](View* s) { pushReloadLogs(s); });
  bindAction("pushClearLogs", [this](View* s) { pushClearLogs(s); });
  bindAction("pushClose", [this](View* s) { pushClose(s); });
  bindAction("pushSendToEMail", [this](View* s) { pushSendToEMail(s); });
}

void LogViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  showLog();
}

void LogViewController::showLog() {
  if (textviewLog) textviewLog->setText("");
  // An absent log shows as an empty string, so the view still gets the two newlines that
  // setTextLog puts around the text.
  setTextLog(MVLog::sharedManager().logText().value_or(""));
}

void LogViewController::setTextLog(const std::string& text) {
  if (!textviewLog) return;
  textviewLog->appendText("\n");
  textviewLog->appendText(text);
  textviewLog->appendText("\n");
  textviewLog->setContentOffset(textviewLog->contentOffset(), false);
  // A zero-length range at the end of the text (its size in bytes) scrolls the last line into
  // view.
  textviewLog->scrollRangeToVisible({textviewLog->text().size(), 0});
}

void LogViewController::pushReloadLogs(View*) {
  showLog();
}

void LogViewController::pushClearLogs(View*) {
  MVLog::clearLogs();
  // Only the view is emptied here; a later reload shows whatever the log store holds after
  // clearLogs.
  if (textviewLog) textviewLog->setText("");
}

void LogViewController::pushClose(View*) {
  dismissViewController(true);
}

void LogViewController::pushSendToEMail(View*) {
  // The mail carries the current log text as a file named kLogFileName; the shared mail delegate
  // handles the composer when it finishes.
  MVUtil::sendLogFileToEmail(kLogFileName, MVLog::sharedManager().logText().value_or(""),
                             RIDORScreens::mailDelegate());
}
