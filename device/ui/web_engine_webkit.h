#pragma once

#include <string>

// The browser engine of web views in programs and integration tests:
// WebKitGTK (4.1, GTK 3). Pages run their scripts, and each handler name
// of a web view's user content controller is registered with WebKit, so a
// page's window.webkit.messageHandlers.<name>.postMessage(...) reaches the
// controller's handler.
//
// GLib's main loop runs inside the main run loop: WebKit is called on the
// main thread only, and what it reports reaches the web view through the
// main queue.
//
// TLS: WebKit trusts the system's certificate authorities; a server whose
// certificate those do not sign is accepted only when the certificate the
// URL loading is configured with (URLLoader::caFile) signs it for that
// host, and then only that certificate for that host. TLS errors are never
// ignored.
namespace device::ui::webkit {

// Starts the engine on the main thread: opens the display, joins GLib's
// main loop to the main run loop and makes every web view made from now on
// run in WebKitGTK. False, with the reason in `why`, when no display can be
// opened (DISPLAY unset or unreachable); web views then keep the static
// engine. Calling it again after it started changes nothing.
bool start(std::string* why = nullptr);
bool isRunning();

// The system browser of a program: Application::openURL hands web
// addresses to the desktop's default handler (GIO), when one is set up.
// Tests leave this out, so addresses are only recorded.
void useDesktopBrowser();

}  // namespace device::ui::webkit
