// The desktop window over a screen of the UI model: what a click, a key and
// a turn of the device do, and what the window shows. The window needs a
// display: without one every test fails, saying so.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "device/frontends/console/console_frontend.h"
#include "device/frontends/desktop/desktop_frontend.h"
#include "device/ui/alert.h"
#include "device/ui/application.h"
#include "device/ui/device.h"
#include "device/ui/render.h"
#include "device/ui/web_view.h"
#include "testsupport/picture.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::ui;
using device::frontends::DesktopFrontend;
using testsupport::decode;
using testsupport::Picture;

// A screen with one of each control the window works, and a page under a
// button of its own.
class PanelViewController : public ViewController, public DropDownMenuDelegate {
 public:
  void viewDidLoad() override {
    auto root = view();
    auto title = std::make_shared<Label>(Rect(10, 10, 200, 20));
    title->text = "Panel";
    root->addSubview(title);
    go = std::make_shared<Button>(Rect(10, 40, 100, 40));
    go->title = "Go";
    go->backgroundColor = Color{0.9, 0.9, 0.92, 1};
    go->addTarget(ControlEvent::TouchUpInside, "pushGo", [this](View*) {
      ++taps;
      auto alert = AlertController::make("Sure?", "", AlertControllerStyle::Alert);
      for (const char* answerTitle : {"Yes", "No"})
        alert->addAction(std::make_shared<AlertAction>(
            answerTitle, AlertActionStyle::Default,
            [this, answerTitle](AlertAction&) { answer = answerTitle; }));
      presentViewController(alert, true);
    });
    root->addSubview(go);
    field = std::make_shared<TextField>(Rect(10, 90, 150, 30));
    field->placeholder = "Count";
    auto bar = std::make_shared<Toolbar>(Rect(0, 0, 375, 0));
    bar->items = {std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace),
                  std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done,
                                                  [this](BarButtonItem&) { view()->endEditing(true); })};
    bar->sizeToFit();
    field->inputAccessoryView = bar;
    root->addSubview(field);
    menu = std::make_shared<DropDownMenu>(Rect(10, 130, 200, 40), "FT-A1");
    menu->rows = {"FT-A1", "FT-A2"};
    root->addSubview(menu);
    mode = std::make_shared<SegmentedControl>(Rect(10, 300, 200, 30));
    mode->segments = {"ALPHA", "BETA"};
    mode->selectedSegmentIndex = 0;
    mode->addTarget(ControlEvent::ValueChanged, "changeMode", [this](View*) { ++modeChanges; });
    root->addSubview(mode);
  }
  void dropDownMenuDidSelectRow(DropDownMenu&, int row) override { picked = row; }

  std::shared_ptr<Button> go;
  std::shared_ptr<TextField> field;
  std::shared_ptr<DropDownMenu> menu;
  std::shared_ptr<SegmentedControl> mode;
  int taps = 0;
  int picked = -1;
  int modeChanges = 0;
  std::string answer;
};

Point centre(const View& v) {
  Point p{v.frame().width() / 2, v.frame().height() / 2};
  for (const View* at = &v; at; at = at->superview()) {
    p.x += at->frame().x();
    p.y += at->frame().y();
  }
  return p;
}

class DesktopTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::string why;
    frontend_ = DesktopFrontend::open(
        out_, {.manualClock = true, .echoCommands = true, .screenshotFolder = tempPath()}, &why);
    // No display is a failure here, not a skip: CI runs these under xvfb-run.
    ASSERT_TRUE(frontend_) << "the desktop window needs a display: " << why;
    panel_ = std::make_shared<PanelViewController>();
    Application::shared().setRootViewController(panel_);
    panel_->menu->delegate = panel_;
  }

  void TearDown() override {
    frontend_.reset();
    DeviceTest::TearDown();
  }

  std::ostringstream out_;
  std::unique_ptr<DesktopFrontend> frontend_;
  std::shared_ptr<PanelViewController> panel_;
};

TEST_F(DesktopTest, AClickAtAControlsFrameWorksThatControl) {
  auto& w = *frontend_;
  w.click(centre(*panel_->go));
  EXPECT_EQ(panel_->taps, 1);
  ASSERT_TRUE(AlertCenter::shared().frontAlert());
  AlertCenter::shared().tapButton("No");

  // A click on nothing that reacts, and one on the other segment.
  w.click({300, 600});
  EXPECT_EQ(panel_->taps, 1);
  w.click({10 + 150, 315});
  EXPECT_EQ(panel_->mode->selectedSegmentIndex, 1);
  EXPECT_EQ(panel_->modeChanges, 1);
  w.click({10 + 150, 315});  // the selected segment again changes nothing
  EXPECT_EQ(panel_->modeChanges, 1);

  // The drop-down opens; its second row, drawn under it, is picked.
  w.click(centre(*panel_->menu));
  ASSERT_TRUE(panel_->menu->isOpen());
  const Rect row = dropDownRowFrames(*panel_->menu).at(1);
  w.click({10 + row.x() + row.width() / 2, 130 + row.y() + row.height() / 2});
  EXPECT_EQ(panel_->picked, 1);
  EXPECT_EQ(panel_->menu->title, "FT-A2");
  EXPECT_FALSE(panel_->menu->isOpen());
  // An open list closes on a click elsewhere, and that click does nothing else.
  w.click(centre(*panel_->menu));
  w.click(centre(*panel_->go));
  EXPECT_FALSE(panel_->menu->isOpen());
  EXPECT_EQ(panel_->taps, 1);
}

TEST_F(DesktopTest, TypingGoesToTheFieldBeingEditedUntilItsToolbarEndsIt) {
  auto& w = *frontend_;
  w.pressKey(GDK_KEY_5);  // no field is edited yet
  EXPECT_EQ(panel_->field->text, "");
  w.click(centre(*panel_->field));
  ASSERT_TRUE(panel_->field->isEditing());
  for (unsigned key : {GDK_KEY_4, GDK_KEY_2, GDK_KEY_BackSpace, GDK_KEY_7}) w.pressKey(key);
  w.pressKey(0x0100ac00);  // "가": the key value of a Unicode character
  EXPECT_EQ(panel_->field->text, "47\xea\xb0\x80");
  w.pressKey(GDK_KEY_BackSpace);  // one character, all its bytes
  EXPECT_EQ(panel_->field->text, "47");

  // The keyboard's toolbar shows at the bottom of the screen; its Done item ends the editing.
  const double bottom = Screen::main().bounds().height();
  w.click({Screen::main().bounds().width() - 40, bottom - 22});
  EXPECT_FALSE(panel_->field->isEditing());
  w.pressKey(GDK_KEY_9);
  EXPECT_EQ(panel_->field->text, "47");
}

TEST_F(DesktopTest, AlertsTakeTheClicksOnTheirButtonsAndNothingElse) {
  auto& w = *frontend_;
  w.click(centre(*panel_->go));
  ASSERT_TRUE(AlertCenter::shared().frontAlert());
  // The screen behind does not react while the alert is open.
  w.click(centre(*panel_->go));
  EXPECT_EQ(panel_->taps, 1);
  // Two buttons side by side along the bottom of an alert in the middle of the screen.
  const auto screen = Screen::main().bounds();
  double y = screen.height() / 2;
  while (AlertCenter::shared().frontAlert() && y < screen.height() / 2 + 120) {
    w.click({screen.width() / 2 + 60, y});
    y += 4;
  }
  EXPECT_FALSE(AlertCenter::shared().frontAlert());
  EXPECT_EQ(panel_->answer, "No");
}

// Two buttons whose titles do not fit side by side stand one under the
// other: the first of them is the upper one, across the whole alert.
TEST_F(DesktopTest, TwoButtonsWithLongTitlesStandOneUnderTheOther) {
  auto& w = *frontend_;
  struct Case {
    std::vector<std::string> titles;
    bool stacked;
  };
  for (const auto& c : {Case{{"Yes", "No"}, false},
                        Case{{"이용 약관 팝업 표시", "푸시 동의 상태 조회"}, true},
                        Case{{"Show the terms popup", "Query the push consents"}, true}}) {
    SCOPED_TRACE(c.titles[0]);
    std::string answer;
    auto alert = AlertController::make("아래의 이용 약관 관련 기능을 선택하십시요.", "",
                                       AlertControllerStyle::Alert);
    for (const auto& t : c.titles)
      alert->addAction(std::make_shared<AlertAction>(
          t, AlertActionStyle::Default, [&answer, t](AlertAction&) { answer = t; }));
    panel_->presentViewController(alert, false);
    ASSERT_TRUE(AlertCenter::shared().frontAlert());
    // Down the right half of the alert from the middle of the screen: the
    // first button met is the right one side by side, the upper one stacked.
    const auto screen = Screen::main().bounds();
    double y = screen.height() / 2 - 60;
    while (AlertCenter::shared().frontAlert() && y < screen.height() / 2 + 150) {
      w.click({screen.width() / 2 + 100, y});
      y += 4;
    }
    EXPECT_FALSE(AlertCenter::shared().frontAlert());
    EXPECT_EQ(answer, c.stacked ? c.titles[0] : c.titles[1]);
  }
}

// The wheel and a drag move the content of a scroll view under the pointer;
// a drag that starts on a button does not tap it.
TEST_F(DesktopTest, TheWheelAndADragScrollAScrollView) {
  auto& w = *frontend_;
  auto scroll = std::make_shared<ScrollView>(Rect(0, 400, 375, 200));
  scroll->contentSize = Size{375, 600};
  panel_->view()->addSubview(scroll);
  int lowTaps = 0;
  auto low = std::make_shared<Button>(Rect(20, 500, 100, 44));
  low->title = "Low";
  low->addTarget(ControlEvent::TouchUpInside, "low", [&](View*) { ++lowTaps; });
  scroll->addSubview(low);
  auto log = std::make_shared<TextView>(Rect(200, 40, 175, 100));
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n";
  log->setText(text);
  panel_->view()->addSubview(log);

  // The button lies below the frame: a click there reaches nothing in it.
  w.click({70, 400 + 190});
  EXPECT_EQ(lowTaps, 0);
  w.scroll({300, 450}, 8);
  EXPECT_GT(scroll->contentOffset().y, 0);
  const double wheeled = scroll->contentOffset().y;
  // Over the button, now shown where the content moved it.
  w.click({70, 400 + 522 - wheeled});
  EXPECT_EQ(lowTaps, 1);
  // Dragged up from the button: the content follows, the button is not tapped.
  w.drag({70, 400 + 522 - wheeled}, {70, 400 + 522 - wheeled - 60});
  EXPECT_EQ(lowTaps, 1);
  EXPECT_DOUBLE_EQ(scroll->contentOffset().y, std::min(400.0, wheeled + 60));
  w.drag({300, 420}, {300, 590});
  EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 400 - 170);
  // A text view scrolls by the wheel and by a drag too.
  w.scroll({250, 80}, 2);
  EXPECT_DOUBLE_EQ(log->contentOffset().y, 2 * 3 * log->lineHeight());
  w.drag({250, 130}, {250, 60});
  EXPECT_DOUBLE_EQ(log->contentOffset().y, 6 * log->lineHeight() + 70);
  w.drag({250, 45}, {250, 135});
  EXPECT_DOUBLE_EQ(log->contentOffset().y, 6 * log->lineHeight() - 20);
}

TEST_F(DesktopTest, TheWindowsPictureIsTheModelsRenderingAlsoAfterATurnByKey) {
  auto& w = *frontend_;
  auto check = [&](double width, double height) {
    auto shot = w.screenshot();
    ASSERT_TRUE(shot);
    auto model = renderViewToPNG(*panel_->view(), w.scale());
    ASSERT_TRUE(model);
    const Picture window = decode(*shot), drawn = decode(*model);
    EXPECT_EQ(window.width, static_cast<int>(width * w.scale()));
    EXPECT_EQ(window.height, static_cast<int>(height * w.scale()));
    ASSERT_EQ(window.width, drawn.width);
    ASSERT_EQ(window.height, drawn.height);
    std::size_t different = 0;
    for (std::size_t i = 0; i < window.pixels.size(); ++i)
      different += window.pixels[i] != drawn.pixels[i];
    EXPECT_EQ(different, 0u);
  };
  panel_->view()->backgroundColor = Color::white();
  check(375, 667);
  EXPECT_EQ(w.scale(), 1.0);

  // Ctrl+Left turns the device a quarter to the left; the screen follows.
  w.pressKey(GDK_KEY_Left, GDK_CONTROL_MASK);
  EXPECT_EQ(Device::current().orientation(), DeviceOrientationLandscapeLeft);
  EXPECT_EQ(Screen::main().bounds().size, (Size{667, 375}));
  check(667, 375);
  w.pressKey(GDK_KEY_Right, GDK_CONTROL_MASK);
  EXPECT_EQ(Device::current().orientation(), DeviceOrientationPortrait);
}

TEST_F(DesktopTest, APageShowsAtItsFrameBehindTheViewsInFrontAndTakesClicks) {
  struct Handler : ScriptMessageHandler {
    std::vector<std::string> messages;
    void didReceiveScriptMessage(WebView&, const ScriptMessage& m) override {
      messages.push_back(m.text() ? *m.text() : m.body.dump());
    }
  };
  auto handler = std::make_shared<Handler>();
  auto page = std::make_shared<WebView>(Rect(0, 340, 375, 300));
  page->addScriptMessageHandler("ios", handler);
  panel_->view()->addSubview(page);
  auto front = std::make_shared<Button>(Rect(0, 340, 60, 60));
  front->backgroundColor = Color{0, 0, 1, 1};
  front->addTarget(ControlEvent::TouchUpInside, "front", [this](View*) { ++panel_->taps; });
  panel_->view()->addSubview(front);
  page->loadHTMLString(
      "<body style='margin:0;background:#ff0000'>"
      "<button style='position:fixed;left:100px;top:0;width:275px;height:300px;"
      "background:#ff0000;border:0' "
      "onclick=\"window.webkit.messageHandlers.ios.postMessage('pressed')\">Press</button>",
      "https://example.com/");
  // Loaded: the page's command was found.
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return !page->pageCommands().empty(); }));

  auto shot = frontend_->screenshot();
  ASSERT_TRUE(shot);
  const Picture picture = decode(*shot);
  ASSERT_EQ(picture.width, 375);
  EXPECT_EQ(picture.at(80, 500) & 0xffffff, 0xff0000u) << "the page at its frame";
  EXPECT_EQ(picture.at(30, 370) & 0xffffff, 0x0000ffu) << "the button in front of the page";
  EXPECT_NE(picture.at(80, 200) & 0xffffff, 0xff0000u) << "the page stays in its frame";

  // A click on the page's button reaches the page; one on the button in front does not.
  frontend_->click({30, 370});
  EXPECT_EQ(panel_->taps, 1);
  frontend_->click({250, 500});
  EXPECT_TRUE(testsupport::runLoopUntil([&] { return !handler->messages.empty(); }));
  EXPECT_EQ(handler->messages, std::vector<std::string>{"pressed"});
}

TEST_F(DesktopTest, ScriptCommandsClickAndTakeScreenshots) {
  auto& console = frontend_->console();
  std::istringstream script("click " + std::to_string(centre(*panel_->go).x) + " " +
                            std::to_string(centre(*panel_->go).y) +
                            "\npress No\nscreenshot shot.png\nquit\n");
  EXPECT_EQ(frontend_->run(script), 0) << out_.str();
  EXPECT_EQ(panel_->taps, 1);
  std::ifstream file(tempPath() / "shot.png", std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(decode(written).pixels, decode(*frontend_->screenshot()).pixels);

  // Wrong arguments and unwritable files fail the session.
  for (const char* line :
       {"click 10", "click 10 ten", "drag 1 2 3", "scroll 1 2", "scroll 1 2 3 4", "screenshot",
        "screenshot /nonexistent-folder/shot.png"}) {
    console.execute(line);
    EXPECT_TRUE(console.failed()) << line;
  }
}

TEST_F(DesktopTest, ClosingTheWindowEndsTheSession) {
  loop().post([] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      auto* window = GTK_WIDGET(l->data);
      if (gtk_widget_get_visible(window) && !GTK_IS_OFFSCREEN_WINDOW(window)) {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        gtk_main_do_event(event);
        gdk_event_free(event);
      }
    }
    g_list_free(windows);
  });
  EXPECT_EQ(frontend_->run(), 0);
}

}  // namespace
