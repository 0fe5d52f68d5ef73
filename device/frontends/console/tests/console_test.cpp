/*
 * Drives a ConsoleFrontend against a live UI model and reads back what it writes into a string
 * stream. Each test's fixture sets a "Home" root controller and presents a PanelViewController
 * holding one of each control. The tests then check render()'s text, what execute() does to the
 * controls and to failed(), the exit codes run() returns on scripts, and how outside text is
 * escaped. The fixture's console runs on the manual clock, so timers posted on the main run loop
 * fire only during a "wait", at exact times. Tests that expect a command to fail build a fresh
 * console, so the fixture's console_ stays unfailed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "device/foundation/notification_center.h"
#include "device/frontends/console/console_frontend.h"
#include "device/ui/alert.h"
#include "device/ui/application.h"
#include "device/ui/device.h"
#include "device/ui/toast.h"
#include "device/ui/web_view.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::ui;
using device::frontends::ConsoleFrontend;

// A screen with one of each control the console works.
class PanelViewController : public ViewController, public DropDownMenuDelegate {
 public:
  // The "pushGo" action is bound before the view loads, so it exists when the button's target
  // fires. Each run counts a tap and presents a Yes/No alert; tests read taps and answer to see
  // which path ran.
  PanelViewController() {
    restorationIdentifier = "Panel";
    bindAction("pushGo", [this](View*) {
      ++taps;
      auto alert = AlertController::make("Sure?", "", AlertControllerStyle::Alert);
      // Each alert action writes its own title into answer, which is how "press No" is checked.
      alert->addAction(std::make_shared<AlertAction>("Yes", AlertActionStyle::Default,
                                                     [this](AlertAction&) { answer = "Yes"; }));
      alert->addAction(std::make_shared<AlertAction>("No", AlertActionStyle::Default,
                                                     [this](AlertAction&) { answer = "No"; }));
      presentViewController(alert, true);
    });
  }
  // Every control gets the name the console commands use ("tap buttonGo", "type textfieldCount",
  // "pick menuType", "pick segmentMode"). Those names appear in render() next to each control's
  // kind.
  void viewDidLoad() override {
    auto root = view();
    auto title = std::make_shared<Label>(Rect(0, 0, 200, 20));
    title->name = "labelTitle";
    title->text = "Panel title";
    root->addSubview(title);
    go = std::make_shared<Button>(Rect(0, 30, 100, 40));
    go->name = "buttonGo";
    go->title = "Go";
    // render() lists this button with the action name given here, as "[Go] buttonGo -> pushGo".
    go->addTarget(ControlEvent::TouchUpInside, "pushGo",
                  [this](View* s) { performAction("pushGo", s); });
    root->addSubview(go);
    count = std::make_shared<TextField>(Rect(0, 80, 100, 30));
    count->name = "textfieldCount";
    count->placeholder = "Count";
    // The flexible space pushes Done to the right. As the field's input accessory, the toolbar
    // shows as "keyboard toolbar: [Done]" while the field is being edited, and tapping Done ends
    // editing.
    auto bar = std::make_shared<Toolbar>(Rect(0, 0, 375, 0));
    bar->items = {
        std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace),
        std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done,
                                        [this](BarButtonItem&) { view()->endEditing(true); })};
    bar->sizeToFit();
    count->inputAccessoryView = bar;
    root->addSubview(count);
    // Starts on "FT-A1". "pick menuType FT-A2" selects row index 1, which the delegate records in
    // picked.
    menu = std::make_shared<DropDownMenu>(Rect(0, 120, 200, 40), "FT-A1");
    menu->name = "menuType";
    menu->rows = {"FT-A1", "FT-A2"};
    root->addSubview(menu);
    mode = std::make_shared<SegmentedControl>(Rect(0, 170, 200, 30));
    mode->name = "segmentMode";
    mode->segments = {"ALPHA", "BETA"};
    mode->selectedSegmentIndex = 0;
    root->addSubview(mode);
    log = std::make_shared<TextView>(Rect(0, 210, 300, 3 * 14 * 1.2));
    log->name = "textviewLogs";
    root->addSubview(log);
    web = std::make_shared<WebView>(Rect(0, 300, 300, 200));
    web->name = "web";
    root->addSubview(web);
  }
  // Receives the row index; SetUp makes the panel the menu's delegate.
  void dropDownMenuDidSelectRow(DropDownMenu&, int row) override { picked = row; }

  std::shared_ptr<Button> go;
  std::shared_ptr<TextField> count;
  std::shared_ptr<DropDownMenu> menu;
  std::shared_ptr<SegmentedControl> mode;
  std::shared_ptr<TextView> log;
  std::shared_ptr<WebView> web;
  int taps = 0;
  // -1 means no row has been picked yet.
  int picked = -1;
  std::string answer;
};

struct PageHandler : ScriptMessageHandler {
  std::vector<std::string> messages;
  void didReceiveScriptMessage(WebView&, const ScriptMessage& m) override {
    // Stores the message's text when it has one; otherwise it stores the JSON body dumped to a
    // string.
    messages.push_back(m.text() ? *m.text() : m.body.dump());
  }
};

class ConsoleTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    root_ = std::make_shared<ViewController>();
    root_->title = "Home";
    // The root is installed before the panel is presented over it. Once the panel is dismissed,
    // "Screen Home" shows.
    Application::shared().setRootViewController(root_);
    panel_ = std::make_shared<PanelViewController>();
    panel_->className = "PanelViewController";
    root_->presentViewController(panel_, false);
    // menu is created only in viewDidLoad, so the delegate can be set only after presentation has
    // loaded the panel's view.
    panel_->menu->delegate = panel_;
  }

  std::ostringstream out_;
  // Built before SetUp runs. Echoing commands puts each command line into out_ with its output.
  ConsoleFrontend console_{out_, {.manualClock = true, .echoCommands = true}};
  std::shared_ptr<ViewController> root_;
  std::shared_ptr<PanelViewController> panel_;
};

TEST_F(ConsoleTest, ShowsTheScreenOnTopWithItsControlsAlertsAndToasts) {
  panel_->log->setText("one\ntwo\nthree\nfour\nfive");
  panel_->log->scrollRangeToVisible({panel_->log->text().size(), 0});
  auto handler = std::make_shared<PageHandler>();
  panel_->web->addScriptMessageHandler("ios", handler);
  panel_->web->loadHTMLString(
      "<title>Notice</title><a onclick=\"window.webkit.messageHandlers.ios.postMessage('close:')\">"
      "Close</a>",
      "https://example.com/notice?token=SECRET-TOKEN&lang=ko");
  // The toast is made on the root's view, yet it is listed even with the panel on top.
  ToastCenter::shared().makeToast(root_->view(), "Saved");

  const std::string shown = console_.render();
  for (const char* part :
       {"== Screen Panel (PanelViewController)  status bar shown, portrait",
        "label labelTitle: \"Panel title\"", "[Go] buttonGo -> pushGo",
        "field textfieldCount: \"\" (placeholder \"Count\")",
        "drop-down menuType: \"FT-A1\" rows: FT-A1 | FT-A2", "segments segmentMode: [ALPHA] | BETA",
        "text textviewLogs (lines 3-5 of 5):", "  | five",
        "web web: https://example.com/notice?token=...&lang=... \"Notice\"",
        "page [Close] -> ios: close:", "== Toast \"Saved\""})
    EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
  // The first line was scrolled off, so it is not printed.
  EXPECT_EQ(shown.find("| one"), std::string::npos);
  // A page's query can carry an access token: the screen shows no value of it.
  EXPECT_EQ(shown.find("SECRET-TOKEN"), std::string::npos) << shown;

  // "Close" is a command found in the page's HTML. Tapping it posts "close:" to the "ios" handler,
  // as the rendered "page [Close] -> ios: close:" announces.
  EXPECT_TRUE(console_.execute("tap Close"));
  EXPECT_EQ(handler->messages, std::vector<std::string>{"close:"});
  // Tapping the toast removes it from the active toasts.
  console_.execute("tap toast");
  EXPECT_TRUE(ToastCenter::shared().activeToasts().empty());
  EXPECT_FALSE(console_.failed());
}

// The test screen's log view (its size and font) after N runs, each two
// lines, then a blank line and the summary, scrolled to the end after each
// append: the summary is shown, whatever N.
TEST_F(ConsoleTest, TheLogViewShowsItsSummaryAfterAnyNumberOfRuns) {
  auto& log = *panel_->log;
  log.fontSize = 11;
  // Two tall frames and two whose heights are 10.5 and 10.7 lines of 11 × 1.2 points. The
  // fractional line counts test where a partly visible last line falls.
  for (double height : {575.0, 283.0, 10.5 * 11 * 1.2, 10.7 * 11 * 1.2}) {
    log.setFrame(Rect(0, 48, 375, height));
    for (int runs = 1; runs <= 200; ++runs) {
      log.setText("");
      auto append = [&log](const std::string& more) {
        log.appendText(more);
        // Scrolls to the last character, a one-character range ending at the text's end, after
        // every append.
        log.scrollRangeToVisible({log.text().size() - 1, 1});
      };
      for (int i = 0; i < runs; ++i)
        append("[2026-12-14 10:00:00.000] : \n" + std::to_string(i + 1) + " [" +
               std::to_string(i) + "] FT-A1 : Passed\n");
      const std::string summary =
          "Result : (" + std::to_string(runs) + "/" + std::to_string(runs) + ") - 100.00%";
      // A blank line, then the summary. It must be printed as its own text line "  | Result :
      // (N/N) - 100.00%", for every N from 1 to 200.
      append("\n" + summary + "\n");
      const std::string shown = console_.render();
      ASSERT_NE(shown.find("  | " + summary + "\n"), std::string::npos)
          << runs << " runs, " << height << " high\n" << shown;
    }
  }
}

TEST_F(ConsoleTest, CommandsWorkTheControlsAndAnswerAlerts) {
  // The button is found by its title; "tap buttonGo" finds it by name.
  EXPECT_TRUE(console_.execute("tap Go"));
  EXPECT_EQ(panel_->taps, 1);
  EXPECT_NE(console_.render().find("== Alert (alert) \"Sure?\"\n  buttons: [Yes] [No]"),
            std::string::npos);
  // The alert covers the screen until it is answered.
  ConsoleFrontend other(out_, {.manualClock = true});
  other.execute("tap buttonGo");
  EXPECT_TRUE(other.failed());
  EXPECT_EQ(panel_->taps, 1);
  // Answering runs the No action, after which no alert is left in front.
  console_.execute("press No");
  EXPECT_EQ(panel_->answer, "No");
  EXPECT_FALSE(AlertCenter::shared().frontAlert());

  // Typing leaves the field editing, which is when the keyboard toolbar is shown.
  console_.execute("type textfieldCount 25");
  EXPECT_EQ(panel_->count->text, "25");
  EXPECT_NE(console_.render().find("keyboard toolbar: [Done]"), std::string::npos);
  console_.execute("tap Done");
  EXPECT_FALSE(panel_->count->isEditing());

  console_.execute("pick menuType FT-A2");
  EXPECT_EQ(panel_->picked, 1);
  // A segmented control is picked by segment index, not by title.
  console_.execute("pick segmentMode 1");
  EXPECT_EQ(panel_->mode->selectedSegmentIndex, 1);

  std::vector<int> turns;
  device::NotificationCenter::defaultCenter().addObserver(
      kDeviceOrientationDidChangeNotification,
      [&](const device::Notification&) { turns.push_back(Device::current().orientation()); });
  // Orientation notifications are posted only once generation is turned on. The observer then
  // records the one rotation.
  Device::current().beginGeneratingDeviceOrientationNotifications();
  console_.execute("rotate landscape-left");
  EXPECT_EQ(turns, std::vector<int>{DeviceOrientationLandscapeLeft});

  console_.execute("background");
  EXPECT_EQ(Application::shared().state(), ApplicationState::Background);
  console_.execute("foreground");
  EXPECT_EQ(Application::shared().state(), ApplicationState::Active);
  EXPECT_FALSE(console_.failed());

  // Each must fail: no control named Nothing, no alert left to answer, row 7 of two rows, an
  // unknown orientation, a wait that is not a number, and an unknown command.
  for (const char* bad : {"tap Nothing", "press Yes", "pick menuType 7", "rotate sideways",
                          "wait soon", "fly away"}) {
    ConsoleFrontend fresh(out_, {.manualClock = true});
    fresh.execute(bad);
    EXPECT_TRUE(fresh.failed()) << bad;
  }
  // quit is the one command that returns false, ending the session.
  EXPECT_FALSE(console_.execute("quit"));
}

// "help", the first thing a person types, lists every command with its
// arguments, those a front end added too, and fails nothing; an unknown
// command points to it.
TEST_F(ConsoleTest, HelpListsEveryCommandWithThoseAFrontEndAdded) {
  ConsoleFrontend console(out_, {.manualClock = true});
  console.addCommand("click <x> <y>", "clicks this point of the screen",
                     [](const std::string&) { return true; });
  // Clears the stream so only the help listing is checked.
  out_.str("");
  EXPECT_TRUE(console.execute("help"));
  EXPECT_FALSE(console.failed());
  const std::string listed = out_.str();
  for (const char* usage : {"show", "tap <name or title>", "press <title>", "type <field> <text>",
                            "pick <control> <row>", "post <handler> <message>",
                            "rotate <orientation>", "background", "foreground", "push '<json>'",
                            "wait <seconds>", "expect <text>", "help", "quit", "click <x> <y>"}) {
    // Each usage must start a line indented two spaces and be followed by a space before its
    // description.
    EXPECT_NE(listed.find("\n  " + std::string(usage) + " "), std::string::npos)
        << usage << "\n" << listed;
  }
  EXPECT_NE(listed.find(" clicks this point of the screen\n"), std::string::npos) << listed;
  EXPECT_TRUE(console.execute("click 1 2"));
  EXPECT_FALSE(console.failed());

  out_.str("");
  // A misspelled word fails the session and names help.
  console.execute("hlep");
  EXPECT_TRUE(console.failed());
  EXPECT_NE(out_.str().find("unknown command \"hlep\" (help lists the commands)"),
            std::string::npos)
      << out_.str();
}

TEST_F(ConsoleTest, AScriptWaitsOnTheClockAndEndsAtQuit) {
  bool fired = false;
  // At 2.0 seconds the panel is dismissed, uncovering Home.
  device::RunLoop::main().postAfter(2.0, [&] {
    fired = true;
    panel_->dismissViewController(false);
  });
  // The "#" line is skipped. After 1.5 seconds the panel still shows; one more second makes 2.5,
  // past the timer, so Home shows. quit ends the script before its last line, so run() returns 0.
  std::istringstream script(
      "# the panel first\n"
      "expect Screen Panel\n"
      "wait 1.5\n"
      "expect Screen Panel\n"
      "wait 1\n"
      "expect Screen Home\n"
      "quit\n"
      "expect never reached\n");
  EXPECT_EQ(console_.run(script), 0);
  EXPECT_TRUE(fired);
  // What it showed changed while time passed, and it printed it.
  const std::string printed = out_.str();
  const auto panel = printed.find("== Screen Panel");
  const auto home = printed.find("== Screen Home");
  EXPECT_NE(panel, std::string::npos);
  EXPECT_NE(home, std::string::npos);
  // The panel screen was printed first and the Home screen after the timer, so the screen was
  // reprinted as it changed.
  EXPECT_LT(panel, home);

  std::istringstream failing("expect Something else\n");
  // With no time passing, the expect fails at once and run() returns 1.
  EXPECT_EQ(ConsoleFrontend(out_, {.manualClock = true}).run(failing), 1);
}

// On the real clock a script's "expect" waits for what is on its way: here a
// screen change that another thread hands to the main queue.
TEST_F(ConsoleTest, OnTheRealClockExpectWaitsForTheScreenToShowIt) {
  std::thread other([&] {
    // Another thread hands the dismissal to the main queue. On the real clock, run() lets the loop
    // run while the expect waits, so the change arrives.
    device::RunLoop::main().post([&] { panel_->dismissViewController(false); });
  });
  std::istringstream script("expect Screen Home\nquit\n");
  EXPECT_EQ(ConsoleFrontend(out_, {.manualClock = false, .expectWaitSeconds = testsupport::kWaitSeconds})
                .run(script),
            0)
      << out_.str();
  other.join();

  std::istringstream never("expect Something else\n");
  // The 0.2-second limit keeps the failing expect short before run() returns 1.
  EXPECT_EQ(ConsoleFrontend(out_, {.manualClock = false, .expectWaitSeconds = 0.2}).run(never), 1);
}

// Waits add up exactly: a 3.5-second timer fires after any series of waits
// that sums to 3.5 seconds, and not a moment before.
TEST_F(ConsoleTest, WaitsThatSumToATimersDelayReachIt) {
  const std::vector<std::vector<std::string>> splits = {
      {"3.4", "0.1"}, {"1.7", "1.8"}, {"0.9", "0.9", "0.9", "0.8"}, {"3.5"}};
  for (const auto& waits : splits) {
    bool fired = false;
    const auto id = device::RunLoop::main().postAfter(3.5, [&] { fired = true; });
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_FALSE(fired) << "before wait " << i << " of " << waits.front();
      console_.execute("wait " + waits[i]);
    }
    EXPECT_TRUE(fired) << "waits from " << waits.front();
    device::RunLoop::main().cancel(id);
  }
  EXPECT_FALSE(console_.failed());
}

// Text from outside (a server's alert, a page's title, a toast, a program's
// note) reaches the terminal with its control characters spelled out: no
// escape sequence, bell, carriage return or second-set control gets through.
TEST_F(ConsoleTest, ControlCharactersFromOutsideArePrintedEscaped) {
  const std::string hostile =
      "A\x1b]0;owned\x07"
      "B\x1b[2J\r\xc2\x9b"
      "31m\x7f\xff"
      "Z\nC";
  const std::string escaped = "A\\x1b]0;owned\\x07B\\x1b[2J\\r\\u009b31m\\x7f\\xffZ\\nC";
  panel_->log->setText("");
  panel_->go->title = hostile;
  panel_->menu->rows = {hostile};
  panel_->web->loadHTMLString("<title>" + hostile + "</title>", "https://example.com/" + hostile);
  ToastCenter::shared().makeToast(root_->view(), hostile);
  auto alert = AlertController::make(hostile, hostile, AlertControllerStyle::Alert);
  alert->addAction(std::make_shared<AlertAction>(hostile, AlertActionStyle::Default, nullptr));
  ASSERT_TRUE(panel_->presentViewController(alert, false));
  console_.note(hostile);
  console_.execute("show");

  const std::string printed = out_.str();
  // Checks every printed byte: below 0x20 only the newline may appear, and never 0x7f or 0xff.
  for (unsigned char c : printed) {
    EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f || c == 0xff)
        << "control byte " << static_cast<int>(c) << " in\n"
        << printed;
  }
  EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos);
  // One expected spelling for each place the text shows: button title, menu rows, page title,
  // toast, alert button, and the program's note after "* ".
  for (const std::string& part :
       {"[" + escaped + "] buttonGo", "rows: " + escaped, "\"" + escaped + "\"",
        "== Toast \"" + escaped + "\"", "buttons: [" + escaped + "]", "* " + escaped})
    EXPECT_NE(printed.find(part), std::string::npos) << part << "\n" << printed;
  // Other text is shown as it is.
  EXPECT_NE(printed.find("label labelTitle: \"Panel title\""), std::string::npos);
}

// Bidirectional embeddings, overrides and isolates would reorder what the
// terminal shows after them: they are spelled out too.
TEST_F(ConsoleTest, BidirectionalControlsFromOutsideArePrintedEscaped) {
  panel_->go->title = "pay\xe2\x80\xae"
      "exe.txt";
  console_.note("\xe2\x81\xa6"
      "id\xe2\x81\xa9");
  console_.execute("show");
  const std::string printed = out_.str();
  EXPECT_NE(printed.find("[pay\\u202eexe.txt] buttonGo"), std::string::npos) << printed;
  EXPECT_NE(printed.find("* \\u2066id\\u2069"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\xe2\x80\xae"), std::string::npos);
}

}  // namespace

namespace {

// A local notification fires during a wait and shows as a banner line, its
// text escaped like everything else the console prints.
TEST_F(ConsoleTest, ALocalNotificationShowsAsABannerWhenItFires) {
  LocalNotification n;
  n.alertBody = "Local Push Test\x1b]0;x\x07";
  n.soundName = kLocalNotificationDefaultSoundName;
  // Five seconds past the fixture clock's wall time. "wait 4.5" stops short of it, and "wait 0.5"
  // more reaches it.
  n.fireDate = clock_->wallNow() + std::chrono::seconds(5);
  Application::shared().scheduleLocalNotification(n);
  console_.execute("wait 4.5");
  EXPECT_EQ(out_.str().find("notification: "), std::string::npos);
  console_.execute("wait 0.5");
  const std::string printed = out_.str();
  // The banner gives the escaped body, then "(sound)" for the default sound name.
  EXPECT_NE(printed.find("notification: Local Push Test\\x1b]0;x\\x07 (sound)"), std::string::npos)
      << printed;
}

}  // namespace

namespace {

struct PushDelegate : device::ui::ApplicationDelegate {
  std::vector<nlohmann::json> payloads;
  // Records each payload in arrival order, for the checks after the cases.
  void didReceiveRemoteNotification(Application&, const nlohmann::json& payload) override {
    payloads.push_back(payload);
  }
};

TEST_F(ConsoleTest, PushDeliversItsPayloadToTheRunningApp) {
  auto delegate = std::make_shared<PushDelegate>();
  Application::shared().setDelegate(delegate);
  // Only a JSON object is delivered, with or without the single quotes. An array, malformed JSON
  // or no argument fails the console.
  const struct {
    const char* line;
    bool delivered;
  } cases[] = {
      {R"(push '{"linktype":"web","linkurl":"https://example.com","pushidx":"7"}')", true},
      {R"(push {"linktype":"app"})", true},  // the quotes are optional
      {"push '[1,2]'", false},
      {"push '{not json'", false},
      {"push", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto before = delegate->payloads.size();
    // A fresh console per case, so failed() reflects that one line.
    ConsoleFrontend console(out_, {.manualClock = true});
    console.execute(c.line);
    EXPECT_EQ(delegate->payloads.size(), before + (c.delivered ? 1 : 0));
    EXPECT_EQ(console.failed(), !c.delivered);
  }
  ASSERT_EQ(delegate->payloads.size(), 2u);
  EXPECT_EQ(delegate->payloads[0]["pushidx"], "7");
  EXPECT_EQ(delegate->payloads[1]["linktype"], "app");
  // Clears the delegate so later tests do not deliver to this one.
  Application::shared().setDelegate(nullptr);
}

}  // namespace
