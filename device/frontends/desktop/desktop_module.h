#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "device/frontends/desktop/desktop_frontend.h"

// The web engine (WebKitGTK) and the desktop window (GTK) as a module the
// program loads when it first needs one of them, so a program that shows
// neither (a load test) does not map the toolkit's ~185 shared libraries.
//
// The module is a shared object built in this tree and installed next to the
// executable; nothing from outside the program names where it is loaded
// from. Its code runs against the program's own copy of the UI model: the
// executable exports the device layer's symbols (desktop_module.exports, given
// to every program that links the loader), and the module links none of the
// model's libraries itself.
namespace device::frontends {

// A desktop window as the program drives it.
class DesktopSession {
 public:
  virtual ~DesktopSession() = default;
  // The command interpreter the window shares with the console.
  virtual ConsoleFrontend& console() = 0;
  // Runs commands until "quit", the end of the input or the window closing.
  virtual int run(std::istream& in) = 0;
  // Lets the person use the window until it closes.
  virtual int run() = 0;
};

// What the module offers; one instance per process, owned by the module.
class DesktopModule {
 public:
  // Starts the web engine (see device::ui::webkit::start).
  virtual bool startWebEngine(std::string* why) = 0;
  // See device::ui::webkit::useDesktopBrowser.
  virtual void useDesktopBrowser() = 0;
  // See DesktopFrontend::open.
  virtual std::unique_ptr<DesktopSession> openWindow(std::ostream& out,
                                                     DesktopFrontend::Options options,
                                                     std::string* why) = 0;

 protected:
  ~DesktopModule() = default;
};

// The module's file name, in the executable's folder.
inline constexpr const char* kDesktopModuleFile = "ridor_desktop_module.so";
// Its one entry point: extern "C" DesktopModule* ridor_desktop_module().
inline constexpr const char* kDesktopModuleEntry = "ridor_desktop_module";

// Loads the module on first use (later calls give the same answer). Nullptr,
// with the loader's reason in `why`, when it is missing or unusable; the
// program then goes on without web pages in WebKit and without a window.
DesktopModule* loadDesktopModule(std::string* why = nullptr);

}  // namespace device::frontends
