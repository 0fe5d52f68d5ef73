#pragma once

#include <functional>
#include <string>

typedef struct _cairo_surface cairo_surface_t;
typedef union _GdkEvent GdkEvent;

namespace device::ui {
class WebView;
}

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

// --- Pages shown in a desktop window. Each page is laid out and drawn in
// an offscreen window of its web view's size; a window that shows the
// screen paints that picture at the web view's place (so views in front of
// the page and alerts stay in front of it) and hands the page the events
// that fall on it.

// The page's picture as last drawn (owned by the engine, valid until the
// next turn of the run loop); nullptr when the web view does not run in
// WebKit.
cairo_surface_t* pagePicture(const WebView& view);
// The page as it is now, drawn for the asking (the offscreen picture may
// lag behind the page's own drawing): `done` gets it on the main thread, or
// nullptr when it cannot be had; the surface lives until `done` returns.
void snapshotPage(const WebView& view, std::function<void(cairo_surface_t*)> done);
// Hands a pointer, scroll or key event to the page; `x` and `y` are the
// event's position in the web view's points (unused for keys). A button
// press also gives the page the keyboard. False when the web view does not
// run in WebKit.
bool deliverEvent(const WebView& view, const GdkEvent* event, double x, double y);
// Called on the main thread whenever a page's picture changes.
void setPageDamageObserver(std::function<void(const WebView&)> observer);

}  // namespace device::ui::webkit
