/*
 * Drives the application from typed or scripted commands and prints each screen as text. The
 * constructor fills a table of commands, each with a first word, a usage, a description and a
 * callback. execute looks up a line's first word and runs its callback; a false result marks the
 * session failed. It then runs the main run loop's pending work and reprints the screen. render
 * turns the top screen's visible views, open alerts, toasts and share menu into one text block,
 * and refresh prints that block only when it has changed. run takes commands on a manual clock
 * (time passes only through wait) or on the real clock, where the run loop spins between lines;
 * serve only spins the loop until endSession.
 */
#include "device/frontends/console/console_frontend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "device/foundation/notification_center.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/terminal_text.h"
#include "device/foundation/url_loader.h"
#include "device/ui/alert.h"
#include "device/ui/application.h"
#include "device/ui/controls.h"
#include "device/ui/device.h"
#include "device/ui/document_interaction.h"
#include "device/ui/toast.h"
#include "device/ui/view_controller.h"
#include "device/ui/web_view.h"

namespace device::frontends {

// RIDOR_TIME_SCALE: how many times slower this build runs than the default
// one (given by CMake).
const double ConsoleFrontend::kDefaultExpectWaitSeconds = 60.0 * RIDOR_TIME_SCALE;

using namespace device::ui;

namespace {

// Strips spaces, tabs, CR and LF from both ends and gives "" for a string made only of them; "
// tap OK\r" becomes "tap OK".
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Splits "word rest of line" into the word and the rest.
std::pair<std::string, std::string> split(const std::string& s) {
  // Only a single space separates the word, not a tab. The rest is trimmed again, so "type  email
  // a b" gives {"type", "email   a b"}, and "show" gives {"show", ""}.
  const std::string t = trim(s);
  const auto space = t.find(' ');
  if (space == std::string::npos) return {t, ""};
  return {t.substr(0, space), trim(t.substr(space + 1))};
}

// A page's address as the screen shows it: the query's values are left out,
// since they can carry an access token (the coupon page) and the terminal is
// the person's screen, not a log the SDK masks. The parameter names stay, so
// a session can still tell the pages apart.
std::string addressShown(const std::string& url) {
  const auto query = url.find('?');
  if (query == std::string::npos) return url;
  const auto fragment = url.find('#', query);
  const std::string params = url.substr(
      query + 1, fragment == std::string::npos ? std::string::npos : fragment - query - 1);
  std::string out = url.substr(0, query + 1);
  std::size_t start = 0;
  // The <= lets an empty last pair through, so "p?" stays "p?" and "a=1&" becomes "a=...&" instead
  // of losing the trailing separator.
  while (start <= params.size()) {
    // find gives npos once no '&' is left, so min clamps it to the end of the parameters.
    const auto amp = std::min(params.find('&', start), params.size());
    const std::string pair = params.substr(start, amp - start);
    const auto eq = pair.find('=');
    if (start > 0) out += '&';
    out += eq == std::string::npos ? pair : pair.substr(0, eq + 1) + "...";
    start = amp + 1;
  }
  return out;
}

// The text is made printable first and then wrapped in double quotes, so text that would change
// the terminal cannot show.
std::string quoted(const std::string& s) {
  return "\"" + terminalText(s) + "\"";
}

// The items, each made printable, one after another with `sep` between.
std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + terminalText(i);
  return out;
}

// rotate also uses this as the reverse map from a typed name, so these names must match rotate's
// help text.
std::string orientationName(int o) {
  switch (o) {
    case DeviceOrientationPortrait:
      return "portrait";
    case DeviceOrientationPortraitUpsideDown:
      return "upside-down";
    case DeviceOrientationLandscapeLeft:
      return "landscape-left";
    case DeviceOrientationLandscapeRight:
      return "landscape-right";
    case DeviceOrientationFaceUp:
      return "face-up";
    case DeviceOrientationFaceDown:
      return "face-down";
    default:
      return "unknown";
  }
}

// The view's own name wins, and the given text is the fallback.
std::string label(const View& v, const std::string& text) {
  return terminalText(v.name.empty() ? text : v.name);
}

// Declared first because describe and describeChildren call each other.
void describe(const View& view, std::ostringstream& out, int depth);

void describeChildren(const View& view, std::ostringstream& out, int depth) {
  for (const auto& sub : view.subviews()) describe(*sub, out, depth);
}

void describe(const View& view, std::ostringstream& out, int depth) {
  // A hidden view, or one with alpha of 0.01 or less, is skipped with its whole subtree. collect
  // uses the same threshold, so what is printed is what tap, type, pick and post can find.
  if (view.hidden || view.alpha <= 0.01) return;
  if (dynamic_cast<const ToastView*>(&view)) return;  // shown with the toasts
  // Two spaces per depth plus two. describeChildren passes the same depth on, so nested views
  // print at the parent's indent, and only detail lines such as toolbar items and text lines go
  // deeper.
  const std::string pad(static_cast<std::size_t>(depth) * 2 + 2, ' ');
  if (auto* l = dynamic_cast<const Label*>(&view)) {
    // A label with empty text prints nothing, but its children are still described below.
    if (!l->text.empty())
      out << pad << "label " << label(view, "") << ": " << quoted(l->text) << "\n";
  } else if (auto* b = dynamic_cast<const Button*>(&view)) {
    // Example line: "[Sign in] loginButton -> signIn (disabled)". The name follows only when both
    // a title and a name exist, and the action names are the TouchUpInside ones.
    const auto actions = b->actionNames(ControlEvent::TouchUpInside);
    out << pad << "[" << terminalText(b->title.empty() ? b->name : b->title) << "]";
    if (!b->name.empty() && !b->title.empty()) out << " " << terminalText(b->name);
    if (!actions.empty()) out << " -> " << joined(actions, ", ");
    if (!b->enabled) out << " (disabled)";
    out << "\n";
  } else if (auto* f = dynamic_cast<const TextField*>(&view)) {
    out << pad << "field " << label(view, f->placeholder) << ": " << quoted(f->text);
    if (!f->placeholder.empty()) out << " (placeholder " << quoted(f->placeholder) << ")";
    if (f->isEditing()) out << " editing";
    out << "\n";
    // The keyboard toolbar is listed only while the field is editing, the same condition under
    // which tap can reach its items.
    if (auto bar = std::dynamic_pointer_cast<Toolbar>(f->inputAccessoryView);
        bar && f->isEditing()) {
      std::vector<std::string> items;
      for (const auto& i : bar->items) {
        if (!i->displayTitle().empty()) items.push_back("[" + i->displayTitle() + "]");
      }
      out << pad << "  keyboard toolbar: " << joined(items, " ") << "\n";
    }
  } else if (auto* t = dynamic_cast<const TextView*>(&view)) {
    const auto lines = t->visibleLines();
    const auto first = t->firstVisibleLine();
    out << pad << "text " << label(view, "") << " (lines " << first + 1 << "-"
        << first + lines.size() << " of " << t->lineCount() << "):\n";
    for (const auto& line : lines) out << pad << "  | " << terminalText(line) << "\n";
  } else if (auto* s = dynamic_cast<const SegmentedControl*>(&view)) {
    std::vector<std::string> segs;
    for (std::size_t i = 0; i < s->segments.size(); ++i) {
      // The selected segment is bracketed: segments A, B, C with index 1 print "A | [B] | C".
      segs.push_back(static_cast<int>(i) == s->selectedSegmentIndex ? "[" + s->segments[i] + "]"
                                                                    : s->segments[i]);
    }
    out << pad << "segments " << label(view, "") << ": " << joined(segs, " | ");
    const auto actions = s->actionNames(ControlEvent::ValueChanged);
    if (!actions.empty()) out << " -> " << joined(actions, ", ");
    out << "\n";
  } else if (auto* d = dynamic_cast<const DropDownMenu*>(&view)) {
    out << pad << "drop-down " << label(view, "") << ": " << quoted(d->title)
        << " rows: " << joined(d->rows, " | ") << (d->isOpen() ? " (open)" : "") << "\n";
  } else if (auto* i = dynamic_cast<const ImageView*>(&view)) {
    if (!i->imageName.empty())
      out << pad << "image " << label(view, "") << ": " << terminalText(i->imageName) << "\n";
  } else if (auto* a = dynamic_cast<const ActivityIndicatorView*>(&view)) {
    // A spinner is listed only while it animates.
    if (a->isAnimating()) out << pad << "spinner " << label(view, "") << "\n";
  } else if (auto* w = dynamic_cast<const WebView*>(&view)) {
    // The address goes through addressShown, so query values never reach the terminal; "(nothing)"
    // stands in when the view has no URL.
    out << pad << "web " << label(view, "") << ": "
        << terminalText(addressShown(w->url().value_or("(nothing)")));
    if (!w->pageTitle().empty()) out << " " << quoted(w->pageTitle());
    if (w->isLoading()) out << " (loading)";
    out << "\n";
    // Each page command shows its label, handler and message; tap matches either the label or the
    // message.
    for (const auto& c : w->pageCommands())
      out << pad << "  page [" << terminalText(c.label) << "] -> " << terminalText(c.handler) << ": "
          << terminalText(c.message) << "\n";
  } else if (auto* bar = dynamic_cast<const Toolbar*>(&view)) {
    std::vector<std::string> items;
    for (const auto& it : bar->items) {
      if (!it->displayTitle().empty()) items.push_back("[" + it->displayTitle() + "]");
    }
    out << pad << "toolbar " << label(view, "") << ": " << joined(items, " ") << "\n";
  }
  // Children are described after their parent's own line, in subview order.
  describeChildren(view, out, depth);
}

// Every visible view of a tree, front-most last.
void collect(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& all) {
  // A pre-order walk: parents come before their subviews and later siblings come after earlier
  // ones, so reverse order puts the front-most views first. Unlike describe, toast views are not
  // skipped here.
  if (!view || view->hidden || view->alpha <= 0.01) return;
  all.push_back(view);
  for (const auto& sub : view->subviews()) collect(sub, all);
}

// Input lines shared between the reader thread and the main thread, always under the mutex. ended
// is set once standard input has run out.
struct Lines {
  std::mutex mutex;
  std::deque<std::string> queue;
  bool ended = false;
};

// Reads standard input on a thread of its own and wakes the run loop for
// each line. The thread may stay blocked on the terminal when the session
// ends, so it is detached and holds only its own shared state.
void startReader(const std::shared_ptr<Lines>& lines, RunLoop& loop) {
  // The thread holds its own shared_ptr to the Lines object, so the queue outlives run even when
  // the thread is still blocked in getline.
  std::thread([lines, &loop] {
    std::string line;
    while (std::getline(std::cin, line)) {
      {
        std::lock_guard lock(lines->mutex);
        lines->queue.push_back(line);
      }
      // The empty task only wakes the run loop, so its runUntil checks the line queue again at
      // once instead of waiting out its slice.
      loop.post([] {});
    }
    {
      std::lock_guard lock(lines->mutex);
      lines->ended = true;
    }
    loop.post([] {});
  }).detach();
}

}  // namespace

ConsoleFrontend::ConsoleFrontend(std::ostream& out, Options options)
    : out_(out), options_(options) {
  // Forced, so the screen prints even when nothing changed since the last print.
  addCommand("show", "prints the screen again", [this](const std::string&) {
    refresh(true);
    return true;
  });
  addCommand("tap <name or title>",
             "a button, toolbar item, drop-down, toast or page command of the screen on top (a "
             "page command is clicked in the page)",
             [this](const std::string& a) { return tap(a); });
  addCommand("press <title>", "a button of the alert in front, or an option of the share menu",
             [this](const std::string& a) { return press(a); });
  addCommand("type <field> <text>", "types into a text field (its name or placeholder)",
             [this](const std::string& a) { return type(a); });
  addCommand("pick <control> <row>", "a drop-down's row or a segment (its index or text)",
             [this](const std::string& a) { return pick(a); });
  addCommand("post <handler> <message>",
             "the page of the screen's web view posts this message to the handler, as its "
             "script would",
             [this](const std::string& a) { return post(a); });
  addCommand("rotate <orientation>",
             "portrait, upside-down, landscape-left, landscape-right, face-up or face-down",
             [this](const std::string& a) { return rotate(a); });
  // Commands that return true leave the session passing; each command below returns false to mark
  // it failed.
  addCommand("background", "the application leaves", [](const std::string&) {
    Application::shared().enterBackground();
    return true;
  });
  addCommand("foreground", "the application comes back", [](const std::string&) {
    Application::shared().enterForeground();
    return true;
  });
  addCommand("push '<json>'", "a remote notification with this payload reaches the application",
             [this](const std::string& a) { return push(a); });
  addCommand("wait <seconds>", "lets time pass (0 to 3600 s)", [this](const std::string& a) {
    std::istringstream in(a);
    double seconds = -1;
    // A reading that fails leaves seconds at -1, so text that is not a number is rejected along
    // with values below 0 or above 3600.
    if (!(in >> seconds) || seconds < 0 || seconds > 3600) {
      say("wait takes a number of seconds (0 to 3600)");
      return false;
    }
    waitFor(toNanoseconds(seconds));
    return true;
  });
  // The text is built once from the options: "within N s" appears only on the real clock with a
  // positive wait, the one case where awaitShown waits.
  std::ostringstream expectWhat;
  expectWhat << "fails the session unless the screen shows the text";
  if (!options_.manualClock && options_.expectWaitSeconds > 0)
    expectWhat << " within " << options_.expectWaitSeconds << " s";
  addCommand("expect <text>", expectWhat.str(), [this](const std::string& a) {
    if (awaitShown(a)) return true;
    say("expected to see " + quoted(a));
    refresh(true);
    return false;
  });
  addCommand("help", "lists the commands", [this](const std::string&) {
    help();
    return true;
  });
  // This entry has no callback. execute handles quit and exit before the lookup, and the lookup
  // skips entries without one, so it serves only the help listing.
  addCommand("quit", "ends the session", nullptr);
  // Both observers capture this; their tokens are kept so the destructor can remove them.
  browserObserver_ = NotificationCenter::defaultCenter().addObserver(
      kApplicationDidOpenURL, [this](const Notification& n) {
        note("opened in browser: " + n.userInfo.value("url", std::string()));
      });
  // A local notification that fires shows as the phone's banner would.
  notificationObserver_ = NotificationCenter::defaultCenter().addObserver(
      kLocalNotificationDelivered, [this](const Notification& n) {
        const auto& body = n.userInfo;
        std::string line = "notification: " + body.value("alertBody", std::string());
        if (body.contains("soundName")) line += " (sound)";
        note(line);
      });
}

// Removing the observers here keeps later notifications from reaching a destroyed frontend.
ConsoleFrontend::~ConsoleFrontend() {
  NotificationCenter::defaultCenter().removeObserver(browserObserver_);
  NotificationCenter::defaultCenter().removeObserver(notificationObserver_);
}

// Alert controllers are stepped past toward whoever presented them, since render prints alerts
// from the alert center. The walk stops at a non-alert or at an alert with no presenter.
std::shared_ptr<ViewController> ConsoleFrontend::topScreen() const {
  auto top = Application::shared().topViewController();
  // An alert controller is shown with the alerts, over the screen below it.
  while (top && std::dynamic_pointer_cast<AlertController>(top) && top->presentingViewController())
    top = top->presentingViewController();
  return top;
}

std::string ConsoleFrontend::render() const {
  std::ostringstream out;
  auto screen = topScreen();
  out << "== Screen";
  if (screen) {
    // The scene name prefers the restoration identifier over the title.
    const std::string scene =
        screen->restorationIdentifier.empty() ? screen->title : screen->restorationIdentifier;
    if (!scene.empty()) out << " " << terminalText(scene);
    if (!screen->className.empty()) out << " (" << terminalText(screen->className) << ")";
  } else {
    out << " (none)";
  }
  out << "  status bar " << (Application::shared().isStatusBarHidden() ? "hidden" : "shown") << ", "
      << orientationName(Device::current().orientation()) << "\n";
  // The view tree is printed only when viewIfLoaded gives a view; otherwise only the header line
  // shows.
  if (screen && screen->viewIfLoaded()) describe(*screen->viewIfLoaded(), out, 0);
  // Every open alert is listed, though press acts only on the front one.
  for (const auto& alert : AlertCenter::shared().openAlerts()) {
    out << "== Alert (" << alert->styleName() << ")";
    if (!alert->alertTitle().empty()) out << " " << quoted(alert->alertTitle());
    if (!alert->alertMessage().empty()) out << " " << quoted(alert->alertMessage());
    std::vector<std::string> buttons;
    for (const auto& b : alert->buttonTitles()) buttons.push_back("[" + b + "]");
    out << "\n  buttons: " << (buttons.empty() ? "(none)" : joined(buttons, " ")) << "\n";
  }
  for (const auto& toast : ToastCenter::shared().activeToasts())
    out << "== Toast " << quoted(toast->message()) << "\n";
  // The share menu is named by its file's name alone; its options are what press chooses from.
  if (auto menu = DocumentInteractionController::visibleMenu()) {
    std::vector<std::string> options;
    for (const auto& o : menu->options()) options.push_back("[" + o + "]");
    out << "== Share menu " << terminalText(menu->url().filename().string())
        << "\n  options: " << joined(options, " ") << "\n";
  }
  return out.str();
}

// The whole rendered text is compared with what was last printed, so an unchanged screen prints
// nothing. A forced print also records the text, so the next unforced call stays quiet.
void ConsoleFrontend::refresh(bool force) {
  const std::string now = render();
  if (!force && now == lastShown_) return;
  lastShown_ = now;
  out_ << "----\n" << now << std::flush;
}

// Every message passes through terminalText; note adds the "* " prefix that sets events apart from
// replies.
void ConsoleFrontend::say(const std::string& text) {
  out_ << terminalText(text) << "\n" << std::flush;
}

void ConsoleFrontend::note(const std::string& text) {
  say("* " + text);
}

// How long a manual-clock wait lets requests in flight take, in real time.
constexpr double kNetworkWaitSeconds = 15.0 * RIDOR_TIME_SCALE;

// On the manual clock a wait of 1.2 s runs as steps of 500, 500 and 200 ms. After each step the
// due work runs and the screen is refreshed, so changes in between print too.
void ConsoleFrontend::waitFor(std::chrono::nanoseconds duration) {
  auto& loop = RunLoop::main();
  if (options_.manualClock) {
    // Step through the wait, so that what shows in between is printed too.
    // The steps are whole nanoseconds: waits add up exactly to the time asked.
    constexpr std::chrono::nanoseconds kStep = std::chrono::milliseconds(500);
    auto left = duration;
    while (left > std::chrono::nanoseconds(0)) {
      const auto step = std::min(left, kStep);
      loop.advance(step);
      loop.runPending();
      // Time stands still for the network: answers in flight still arrive.
      loop.runUntil(
          [] { return URLLoader::shared().inFlight() == 0 && WebView::workInProgress() == 0; },
          kNetworkWaitSeconds);
      left -= step;
      refresh();
    }
    return;
  }
  // On the real clock the loop runs in slices of at most 0.25 s until the loop's clock passes the
  // deadline. A 0.6 s wait runs 0.25, 0.25 and about 0.1 s, refreshing after each slice.
  const auto until = loop.clock().now() + duration;
  while (loop.clock().now() < until) {
    const double remaining = std::chrono::duration<double>(until - loop.clock().now()).count();
    loop.runUntil([] { return false; }, remaining < 0.25 ? remaining : 0.25);
    refresh();
  }
}

// Searches the whole rendered text, alerts, toasts and share menu included, for the text as a
// substring.
bool ConsoleFrontend::awaitShown(const std::string& text) {
  if (render().find(text) != std::string::npos) return true;
  // On the manual clock nothing comes unless a wait lets time pass. On the
  // real clock the screen is still on its way (a page loading, a screen
  // sliding in, an answer in flight, slower on a busy machine): the run loop
  // runs until it shows or the wait for it is over.
  if (options_.manualClock || options_.expectWaitSeconds <= 0) return false;
  auto& loop = RunLoop::main();
  // The deadline is measured with steady_clock, in real time, not with the run loop's clock.
  const auto until = std::chrono::steady_clock::now() + toNanoseconds(options_.expectWaitSeconds);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < until) {
    const double left =
        std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    // Each slice lasts at most 0.25 s and ends early once the text shows; the screen is reprinted
    // between slices.
    shown = loop.runUntil([&] { return render().find(text) != std::string::npos; },
                          std::min(left, 0.25));
    refresh();
  }
  return shown;
}

// Returns false only for quit or exit; a failed command is recorded in failed_ instead. Blank
// lines and lines starting with '#' are skipped before any echo.
bool ConsoleFrontend::execute(const std::string& rawLine) {
  const std::string line = trim(rawLine);
  if (line.empty() || line[0] == '#') return true;
  if (options_.echoCommands) say("> " + line);
  const auto [command, args] = split(line);
  if (command == "quit" || command == "exit") return false;
  bool ok = false;
  if (auto entry = std::find_if(commands_.begin(), commands_.end(),
                                [&](const auto& c) { return c.word == command && c.run; });
      entry != commands_.end()) {
    // The callback is copied before it is called: a command that adds others can make commands_
    // reallocate, and entry would then point into freed storage.
    auto run = entry->run;  // the command may add others
    ok = run(args);
  } else {
    say("unknown command " + quoted(command) + " (help lists the commands)");
  }
  if (!ok) failed_ = true;
  // Work the command posted runs first, so its effect shows in this same print.
  RunLoop::main().runPending();
  refresh();
  return true;
}

// One pair of single quotes around the payload is stripped, as the usage shows.
bool ConsoleFrontend::push(const std::string& args) {
  std::string text = args;
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    text = text.substr(1, text.size() - 2);
  // With exceptions off, invalid JSON parses to a discarded value, which fails is_object. Arrays,
  // strings and numbers are rejected as well.
  auto payload = nlohmann::json::parse(text, nullptr, false);
  if (!payload.is_object()) {
    say("push takes the notification's payload as a JSON object: push '{\"linktype\":\"web\"}'");
    return false;
  }
  Application::shared().receiveRemoteNotification(payload);
  return true;
}

bool ConsoleFrontend::tap(const std::string& target) {
  if (target.empty()) {
    say("tap what?");
    return false;
  }
  // "toast" is a reserved target: it taps the newest (last) active toast, so a button with that
  // name cannot be reached by tap.
  if (target == "toast") {
    auto toasts = ToastCenter::shared().activeToasts();
    if (toasts.empty() || !toasts.back()->tap()) {
      say("no toast to tap");
      return false;
    }
    return true;
  }
  // While an alert is open, tap refuses everything except toasts; only press acts on the alert.
  if (AlertCenter::shared().frontAlert()) {
    say("an alert is open: press one of its buttons");
    return false;
  }
  auto screen = topScreen();
  std::vector<std::shared_ptr<View>> views;
  if (screen) collect(screen->view(), views);
  // Front-most first: the last collected view that matches wins. A button that does not respond
  // counts as a failure, while drop-downs, toolbar items and page commands return their own
  // result.
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    const auto& v = *it;
    if (auto b = std::dynamic_pointer_cast<Button>(v);
        b && (b->name == target || b->title == target)) {
      if (!b->tap()) {
        say("[" + target + "] does not respond");
        return false;
      }
      return true;
    }
    if (auto d = std::dynamic_pointer_cast<DropDownMenu>(v);
        d && (d->name == target || d->title == target))
      return d->tap();
    if (auto f = std::dynamic_pointer_cast<TextField>(v)) {
      if (auto bar = std::dynamic_pointer_cast<Toolbar>(f->inputAccessoryView);
          bar && f->isEditing()) {
        if (auto item = bar->itemNamed(target)) return item->tap();
      }
    }
    if (auto bar = std::dynamic_pointer_cast<Toolbar>(v)) {
      if (auto item = bar->itemNamed(target)) return item->tap();
    }
    if (auto w = std::dynamic_pointer_cast<WebView>(v)) {
      for (const auto& c : w->pageCommands()) {
        if (c.label == target || c.message == target) return w->tapPageCommand(c);
      }
    }
  }
  say("nothing called " + quoted(target) + " on the screen");
  return false;
}

// An open alert takes precedence, and the share menu is tried only when no alert is open.
bool ConsoleFrontend::press(const std::string& title) {
  if (auto alert = AlertCenter::shared().frontAlert()) {
    if (alert->tapButton(title)) return true;
    say("the alert has no button " + quoted(title));
    return false;
  }
  if (auto menu = DocumentInteractionController::visibleMenu()) {
    if (menu->chooseOption(title)) return true;
    say("the share menu has no option " + quoted(title));
    return false;
  }
  say("no alert is open");
  return false;
}

bool ConsoleFrontend::type(const std::string& args) {
  // The field's name is the first word, so a name or placeholder that contains a space cannot be
  // matched; the rest of the line is the text typed. The first field in tree order wins.
  const auto [name, text] = split(args);
  auto screen = topScreen();
  std::vector<std::shared_ptr<View>> views;
  if (screen) collect(screen->view(), views);
  for (const auto& v : views) {
    if (auto f = std::dynamic_pointer_cast<TextField>(v);
        f && (f->name == name || f->placeholder == name))
      return f->type(text);
  }
  say("no text field " + quoted(name));
  return false;
}

bool ConsoleFrontend::pick(const std::string& args) {
  const auto [name, row] = split(args);
  auto screen = topScreen();
  std::vector<std::shared_ptr<View>> views;
  if (screen) collect(screen->view(), views);
  // Exact row text is tried first, then a whole-string integer, so "2" picks a row titled "2"
  // before index 2. "2x" is refused by the used check, and stoi's throw on text that is not a
  // number or overflows is caught. Either case gives -1, which is passed on as it is.
  auto index = [&](const std::vector<std::string>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == row) return static_cast<int>(i);
    }
    try {
      std::size_t used = 0;
      const int n = std::stoi(row, &used);
      if (used == row.size()) return n;
    } catch (...) {
    }
    return -1;
  };
  for (const auto& v : views) {
    // Controls are matched by name only, not by title.
    if (v->name != name) continue;
    if (auto d = std::dynamic_pointer_cast<DropDownMenu>(v)) return d->selectRow(index(d->rows));
    if (auto s = std::dynamic_pointer_cast<SegmentedControl>(v))
      return s->select(index(s->segments));
  }
  say("no drop-down or segmented control " + quoted(name) + " with row " + quoted(row));
  return false;
}

bool ConsoleFrontend::post(const std::string& args) {
  const auto [handler, message] = split(args);
  auto screen = topScreen();
  std::vector<std::shared_ptr<View>> views;
  if (screen) collect(screen->view(), views);
  for (const auto& v : views) {
    // The first web view in tree order receives the message; the handler is the first word and the
    // message is the rest.
    if (auto w = std::dynamic_pointer_cast<WebView>(v)) return w->postMessage(handler, message);
  }
  say("no web view on the screen");
  return false;
}

bool ConsoleFrontend::rotate(const std::string& name) {
  // Tries each value from portrait to face-down and maps it back through orientationName to find
  // the one typed.
  for (int o = DeviceOrientationPortrait; o <= DeviceOrientationFaceDown; ++o) {
    if (orientationName(o) == name) {
      Device::current().setOrientation(o);
      return true;
    }
  }
  say("orientations: portrait, upside-down, landscape-left, landscape-right, face-up, face-down");
  return false;
}

void ConsoleFrontend::addCommand(const std::string& usage, const std::string& what, Command run) {
  // The word is the usage up to its first space: "tap <name or title>" gives "tap", and "show"
  // stays whole.
  commands_.push_back({usage.substr(0, usage.find(' ')), usage, what, std::move(run)});
}

void ConsoleFrontend::help() {
  std::size_t width = 0;
  // The usages are padded to the widest plus two spaces, so every description starts in the same
  // column.
  for (const auto& c : commands_) width = std::max(width, c.usage.size());
  say("commands (one a line; lines starting with # are skipped):");
  for (const auto& c : commands_)
    say("  " + c.usage + std::string(width - c.usage.size() + 2, ' ') + c.what);
}

void ConsoleFrontend::endSession() {
  // The empty task wakes a loop blocked in runUntil so it sees ended_ at once instead of at the
  // end of its slice.
  ended_ = true;
  RunLoop::main().post([] {});
}

// Takes no commands: it runs the loop in 0.25 s slices, refreshing after each, until endSession.
// The exit status is 1 once failed_ is set.
int ConsoleFrontend::serve() {
  auto& loop = RunLoop::main();
  refresh(true);
  while (!ended_) {
    loop.runUntil([this] { return ended_; }, 0.25);
    refresh();
  }
  return failed_ ? 1 : 0;
}

int ConsoleFrontend::run(std::istream& in) {
  auto& loop = RunLoop::main();
  refresh(true);
  // Manual clock: lines are read straight from the stream, and pending work runs with a refresh
  // before each command. Time moves only through wait; the loop stops at quit, at endSession or at
  // the end of input.
  if (options_.manualClock) {
    std::string line;
    while (!ended_ && std::getline(in, line)) {
      loop.runPending();
      refresh();
      if (!execute(line)) break;
    }
    loop.runPending();
    return failed_ ? 1 : 0;
  }

  // Real clock: the main thread runs the run loop between commands, so
  // timers fire while the person thinks.
  auto lines = std::make_shared<Lines>();
  // A script stream is read in full up front. Standard input gets the detached reader, so timers
  // keep firing while the person types.
  if (&in != &std::cin) {
    // A script file: all of it is there already.
    std::string line;
    while (std::getline(in, line)) lines->queue.push_back(line);
    lines->ended = true;
  } else {
    startReader(lines, loop);
  }
  while (true) {
    // Wakes for endSession, a queued line or the end of input; otherwise the 0.25 s slices keep
    // the screen current.
    loop.runUntil(
        [&] {
          std::lock_guard lock(lines->mutex);
          return ended_ || !lines->queue.empty() || lines->ended;
        },
        0.25);
    refresh();
    if (ended_) break;
    std::optional<std::string> next;
    bool ended = false;
    {
      std::lock_guard lock(lines->mutex);
      if (!lines->queue.empty()) {
        next = lines->queue.front();
        lines->queue.pop_front();
      }
      // Input counts as ended only once the queue is drained, so lines already read still run.
      ended = lines->ended && lines->queue.empty();
    }
    // quit or exit stops the session, and so does the end of input once nothing is left queued.
    if (next && !execute(*next)) break;
    if (!next && ended) break;
  }
  return failed_ ? 1 : 0;
}

}  // namespace device::frontends
