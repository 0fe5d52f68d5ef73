/*
 * Reads a web page's script message by its text prefix and runs the matching action. "close:"
 * calls the screen's close action, and "web:" opens an http or https address in the system browser
 * on a later main-loop turn. "deep:" hands the rest of the text to the screen's deep-link action.
 * A body that matches no prefix is only logged.
 */
#include "sdk/screens/MVPageBridge.h"

#include "device/foundation/run_loop.h"
#include "device/ui/application.h"
#include "sdk/core/MVLog.h"

namespace {

constexpr std::string_view kClose = "close:";
constexpr std::string_view kWeb = "web:";
constexpr std::string_view kDeep = "deep:";

bool startsWith(const std::string& text, std::string_view prefix) {
  // The comparison covers only the first prefix.size() characters, and a shorter body compares
  // unequal; for example, "web" against "web:" does not match.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void MVPageBridge::receive(const device::ui::ScriptMessage& message, const Actions& actions) {
  // A null body is dropped before logging; any other non-text body is logged as its JSON dump and
  // then dropped.
  if (message.body.is_null()) return;
  const std::string* body = message.text();
  MVLog::pushLog("[didReceiveScriptMessage] message.body : %@", body ? *body : message.body.dump());
  if (!body) return;

  if (startsWith(*body, kClose)) {
    if (actions.close) actions.close();
  } else if (startsWith(*body, kWeb)) {
    const std::string address = body->substr(kWeb.size());
    MVLog::pushLog("web - url : %@", address);
    if (!device::ui::isWebAddress(address)) return;
    device::RunLoop::main().post([address] {
      device::ui::Application::shared().openURL(address);
      MVLog::pushLog("web - open web url.");
    });
  } else if (startsWith(*body, kDeep)) {
    const std::string link = body->substr(kDeep.size());
    MVLog::pushLog("deep - url : %@", link);
    if (actions.deep) actions.deep(link);
  }
}
