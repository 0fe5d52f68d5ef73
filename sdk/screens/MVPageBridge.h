#pragma once

#include <functional>
#include <string>

#include "device/ui/web_view.h"

// The commands an SDK web page posts as text to the script message handler
// "ios" (EScriptCommand), by their prefix.
enum EScriptCommand : int {
  EScriptCommandClose = 0,  // "close:": close the screen
  EScriptCommandWeb = 1,    // "web:<address>": open the address in the system browser
  EScriptCommandDeep = 2,   // "deep:<link>": the screen's deep-link handling
};

// The page bridge that every SDK web screen runs for a message from its
// page; the screens differ only in what closing and a deep link do there.
class MVPageBridge {
 public:
  static constexpr const char* kHandlerName = "ios";

  struct Actions {
    std::function<void()> close;
    std::function<void(const std::string& link)> deep;
  };

  // Logs the message and runs its command. A "web:" address opens, later on
  // the main queue, only when it is an http or https address. The prefix is
  // removed once, at the start, so an address that holds "web:" or "deep:"
  // further on keeps it. A body that is not text is logged and does nothing.
  static void receive(const device::ui::ScriptMessage& message, const Actions& actions);
};
