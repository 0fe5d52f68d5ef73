#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "device/ui/geometry.h"

namespace device::frontends {

class ConsoleFrontend;

// A desktop window (GTK 3) that shows the screen on top of the
// application's window at the phone's point size, scaled to fit the window:
//
// - the screens of the window's chain of presentations, drawn with the UI
//   model's renderer; web views show their real page (WebKitGTK), painted
//   at the web view's frame, so the views in front of a page stay in front;
// - alerts and action sheets, and the share menu, over the screen;
// - open drop-down lists, and the keyboard toolbar of the text field being
//   edited at the bottom of the screen.
//
// A click is a tap on the control under it (buttons, text fields, segments,
// drop-down menus and their rows, toolbar items, toasts, alert buttons);
// clicks, scrolling and keys over a page go to the page. Typing goes to the
// text field being edited (Return, Tab or Escape end the editing).
// Ctrl+Left and Ctrl+Right turn the device a quarter to the left or right
// (also in the Device menu, with each orientation), and the screen takes the
// new size when the screen on top supports it.
//
// The console's commands drive the window too (scripts and the terminal),
// with two more:
//
//   click <x> <y>          a click at that point of the screen, in points
//   drag <x> <y> <x2> <y2> a press at the first point, moved to the second
//                          and released there (a scroll view under it
//                          follows)
//   scroll <x> <y> <steps> the wheel turned by that many steps over a point
//                          (down is positive)
//   screenshot <file>      writes a PNG of what the window shows of the
//                          screen; a relative name is taken from the
//                          screenshot folder
class DesktopFrontend {
 public:
  struct Options {
    // As the console's: time passes only through "wait" (scripted sessions).
    bool manualClock = false;
    bool echoCommands = false;
    // Where `screenshot` puts a file given without an absolute path.
    std::filesystem::path screenshotFolder;
    std::string title = "RIDOR";
  };

  // Opens the window, starting the web engine when it is not running yet.
  // Empty, with the reason in `why`, when no display can be opened.
  static std::unique_ptr<DesktopFrontend> open(std::ostream& out, Options options,
                                               std::string* why = nullptr);
  ~DesktopFrontend();
  DesktopFrontend(const DesktopFrontend&) = delete;
  DesktopFrontend& operator=(const DesktopFrontend&) = delete;

  // The command interpreter the window shares with the console.
  ConsoleFrontend& console() { return *console_; }
  // Runs commands (a script, or the terminal) until "quit", the end of the
  // input or the window closing. 0 when the session ended cleanly, 1 when a
  // command failed.
  int run(std::istream& in);
  // Lets the person use the window until it closes.
  int run();
  bool execute(const std::string& line);

  // What the window shows of the screen, as a PNG at the window's scale;
  // absent when the window has no size yet.
  std::optional<std::string> screenshot();
  // A click at a point of the screen (points), sent through the window's
  // event handling as a person's click would be.
  void click(ui::Point at);
  // A press at `from`, moved to `to` and released there.
  void drag(ui::Point from, ui::Point to);
  // The wheel turned over a point, by steps (down is positive).
  void scroll(ui::Point at, double steps);
  // A key pressed and released in the window (a GDK key value and
  // modifier mask).
  void pressKey(unsigned keyval, unsigned modifiers = 0);
  // Pixels of the window per point of the screen.
  double scale() const;

  struct Window;

 private:
  DesktopFrontend() = default;
  bool screenshotCommand(const std::string& args);
  bool clickCommand(const std::string& args);
  bool dragCommand(const std::string& args);
  bool scrollCommand(const std::string& args);

  Options options_;
  std::unique_ptr<ConsoleFrontend> console_;
  std::unique_ptr<Window> window_;
};

}  // namespace device::frontends
