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
// show, tap, press, type, pick, post, rotate, background, foreground, push,
// wait, expect, help and quit (the constructor lists them with what they do,
// and "help" prints that list). A front end may add commands of its own
// (addCommand); they are listed with the others.
//
// Lines starting with # and blank lines are skipped. Whenever what it shows
// changes (after a command or while time passes), it prints it again.
class ConsoleFrontend {
 public:
  // How long "expect" waits on the real clock by default: a minute, longer
  // in the builds that run slower (the sanitizers').
  static const double kDefaultExpectWaitSeconds;

  struct Options {
    // Time passes only through "wait", at once (scripted sessions and tests);
    // otherwise the main run loop runs on the real clock.
    bool manualClock = false;
    // Echo each command before running it (scripts read from a file).
    bool echoCommands = false;
    // On the real clock, how long "expect" waits for its text to show.
    double expectWaitSeconds = kDefaultExpectWaitSeconds;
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
  // Adds a command: `usage` is its word and arguments ("click <x> <y>"),
  // `what` what it does, both shown by "help". `run` gets the rest of the
  // line and answers whether it worked (a failure fails the session, as a
  // failed expect).
  using Command = std::function<bool(const std::string& args)>;
  void addCommand(const std::string& usage, const std::string& what, Command run);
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
  void help();
  std::shared_ptr<device::ui::ViewController> topScreen() const;

  std::ostream& out_;
  Options options_;
  std::string lastShown_;
  bool failed_ = false;
  bool ended_ = false;
  struct CommandEntry {
    std::string word;
    std::string usage;
    std::string what;
    Command run;  // none for quit, which ends the session itself
  };
  // Every command, in the order "help" lists them.
  std::vector<CommandEntry> commands_;
  // Prints each address handed to the system browser.
  std::uint64_t browserObserver_ = 0;
  std::uint64_t notificationObserver_ = 0;
};

}  // namespace device::frontends
