#pragma once

// Names of the UI model's types, for headers that only pass them around.
#include <functional>
#include <memory>

namespace device::ui {
class AlertViewDelegate;
class Application;
class MailComposeDelegate;
struct Rect;
class View;
class ViewController;
class WebView;
}  // namespace device::ui
