#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace device::ui {
class View;
class ViewController;
}  // namespace device::ui

namespace device::frontends {

// A terminal front end of the UI model. It shows the screen on top of the
// application's window (its scene, labels, buttons with their actions, text
// fields, text views, drop-downs, web pages' commands), open alerts with
// their buttons, toasts and the share menu, and takes one command a line:
//
//   show                        print the screen again
//   tap <name or title>         a button, toolbar item, drop-down, toast or
//                               page command of the screen on top (a page
//                               command is clicked in the page's engine)
//   press <title>               a button of the alert in front, or an option
//                               of the open share menu
//   type <field> <text>         types into a text field (name or placeholder)
//   pick <control> <row>        a drop-down row or a segment (index or text)
//   post <handler> <message>    a page of the screen's web view posts a message
//   rotate <orientation>        portrait, upside-down, landscape-left,
//                               landscape-right, face-up, face-down
//   background | foreground     the application leaves or comes back
//   push '<json>'               a remote notification with this payload
//                               reaches the running application
//   wait <seconds>              lets time pass
//   expect <text>               fails the session unless the screen shows it
//                               (on the real clock: shows it within
//                               Options::expectWaitSeconds)
//   quit                        ends the session
//
// A front end may add commands of its own (addCommand).
//
// Lines starting with # and blank lines are skipped. Whenever what it shows
// changes (after a command or while time passes), it prints it again.
class ConsoleFrontend {
 public:
  struct Options {
    // Time passes only through "wait", at once (scripted sessions and tests);
    // otherwise the main run loop runs on the real clock.
    bool manualClock = false;
    // Echo each command before running it (scripts read from a file).
    bool echoCommands = false;
    // On the real clock, how long "expect" waits for its text to show.
    double expectWaitSeconds = 60;
  };

  ConsoleFrontend(std::ostream& out, Options options);
  ~ConsoleFrontend();
  ConsoleFrontend(const ConsoleFrontend&) = delete;
  ConsoleFrontend& operator=(const ConsoleFrontend&) = delete;

  // What the front end shows now.
  std::string render() const;
  // Runs one command line; false when the session should end (quit).
  bool execute(const std::string& line);
  // Reads commands until "quit" or the end of the input, letting the run
  // loop run meanwhile. 0 when the session ended cleanly, 1 when a command
  // failed an "expect".
  int run(std::istream& in);
  // Prints a line from the program (delegate events and the like).
  void note(const std::string& text);

  bool failed() const { return failed_; }

  // --- For a front end that shows the screen elsewhere (a window) and
  // takes these commands too.
  // Adds a command word; `run` gets the rest of the line and answers
  // whether it worked (a failure fails the session, as a failed expect).
  using Command = std::function<bool(const std::string& args)>;
  void addCommand(const std::string& word, Command run);
  // Lets the run loop run, without commands, until endSession().
  int serve();
  // Ends run() or serve() at the next turn of the run loop (any thread's
  // event on the main thread: a window closing).
  void endSession();

 private:
  void refresh(bool force = false);
  void waitFor(std::chrono::nanoseconds duration);
  // Whether the screen shows `text`, waiting for it on the real clock.
  bool awaitShown(const std::string& text);
  void say(const std::string& text);
  bool tap(const std::string& target);
  bool press(const std::string& title);
  bool type(const std::string& args);
  bool pick(const std::string& args);
  bool post(const std::string& args);
  bool rotate(const std::string& name);
  bool push(const std::string& args);
  std::shared_ptr<device::ui::ViewController> topScreen() const;

  std::ostream& out_;
  Options options_;
  std::string lastShown_;
  bool failed_ = false;
  bool ended_ = false;
  std::vector<std::pair<std::string, Command>> commands_;
  // Prints each address handed to the system browser.
  std::uint64_t browserObserver_ = 0;
  std::uint64_t notificationObserver_ = 0;
};

}  // namespace device::frontends
