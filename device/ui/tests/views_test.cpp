/*
 * Tests for views and system screens. TextView line counting and scrolling, including appends, are
 * checked alongside text truncation with an ellipsis, toolbar layout, autoresizing and
 * constraints. Scroll view drawing and rendering to PNG are also covered, as are control targets,
 * orientation and status bar rules, the mail composer's outbox, and the share menu. Further tests
 * cover web view loading and page commands, animation timing and safe-area insets from the device
 * file. Several tests read the rendered picture, others the resulting frames. Tests that change
 * shared state, such as the root controller, device file or profile, put it back or overwrite it
 * for the next test.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/app_home.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/files.h"
#include "device/foundation/notification_center.h"
#include "device/foundation/url_loader.h"
#include "device/ui/alert.h"
#include "device/ui/application.h"
#include "device/ui/controls.h"
#include "device/ui/device.h"
#include "device/ui/document_interaction.h"
#include "device/ui/mail_compose.h"
#include "device/ui/render.h"
#include "device/ui/web_view.h"
#include "testsupport/https_server.h"
#include "testsupport/picture.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::ui;

// DeviceTest supplies the temporary home, the test loop and runUntil used below.
class ViewsTest : public testsupport::DeviceTest {};

// Width and height of a PNG image, from its header.
std::pair<unsigned, unsigned> pngSize(const std::string& png) {
  // Reads four bytes at `at` as one big-endian unsigned value.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  // A PNG begins with an 8-byte signature followed by the IHDR chunk, which stores width and
  // height as big-endian 32-bit values at bytes 16 and 20. Anything shorter or without the
  // signature gives {0, 0}.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

TEST_F(ViewsTest, TextViewScrollsTheEndIntoView) {
  // 10 × 14 × 1.2 = 168 points, room for ten lines at the default size and spacing.
  TextView log(Rect(0, 0, 300, 10 * 14 * 1.2));  // ten lines high
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  log.setText(text);
  // Thirty lines each ending in a newline make 31 lines, the last one empty.
  EXPECT_EQ(log.lineCount(), 31u);
  EXPECT_EQ(log.contentOffset().y, 0);
  log.scrollRangeToVisible({log.text().size(), 0});
  // Scrolling to the end shows the last ten of 31 lines, so the offset is 21 line heights.
  EXPECT_DOUBLE_EQ(log.contentOffset().y, (31 - 10) * log.lineHeight());
  EXPECT_EQ(log.visibleLines().back(), "");
  EXPECT_EQ(log.visibleLines().front(), "line 22");
  // Emptied, the view goes back to the top.
  log.setText("");
  EXPECT_EQ(log.contentOffset().y, 0);
}

// A view grown by appends (pieces of lines, several lines at once) counts
// and scrolls like one given the whole text at once, before and after it is
// reset.
TEST_F(ViewsTest, TextViewGrownByAppendsMatchesTheWholeText) {
  TextView grown(Rect(0, 0, 300, 5 * 14 * 1.2));
  TextView whole(Rect(0, 0, 300, 5 * 14 * 1.2));
  // setText discards the earlier appended lines, so they must not count toward the comparison.
  grown.appendText("stale\nlines\n");
  grown.setText("first ");
  std::string text = "first ";
  for (const char* piece :
       {"line\n", "two\nthree\n", "", "par", "tial\n\n", "six\nseven\neight\n"}) {
    grown.appendText(piece);
    text += piece;
  }
  whole.setText(text);
  EXPECT_EQ(grown.lineCount(), whole.lineCount());
  for (std::size_t at :
       {std::size_t{0}, std::size_t{12}, text.size() / 2 + 1, text.size() - 1, text.size()}) {
    SCOPED_TRACE(at);
    grown.scrollRangeToVisible({at, 0});
    whole.scrollRangeToVisible({at, 0});
    EXPECT_DOUBLE_EQ(grown.contentOffset().y, whole.contentOffset().y);
    EXPECT_EQ(grown.visibleLines(), whole.visibleLines());
  }
}

// The test screen's log view after N runs (two lines each, a blank line and
// the summary), scrolled to the end after each append as the screen does:
// its picture shows the summary line.
TEST_F(ViewsTest, TheLogViewsPictureShowsTheSummaryAfterAnyNumberOfRuns) {
  // One tall view and one 10.7 lines of 11-point text high, so the last line can sit only partly
  // inside the frame.
  for (double height : {575.0, 10.7 * 11 * 1.2}) {
    TextView log(Rect(0, 0, 375, height));
    log.fontSize = 11;
    log.backgroundColor = Color::black();
    log.textColor = Color::white();
    std::string text;
    for (int runs = 1; runs <= 200; ++runs) {
      SCOPED_TRACE(testing::Message() << runs << " runs, " << height << " high");
      // Each run adds a timestamp line and a result line; the summary below starts with a blank
      // line.
      text += "[2026-12-14 10:00:00.000] : \n" + std::to_string(runs) + " [" +
              std::to_string(runs - 1) + "] FT-A1 : Passed\n";
      const std::string summary =
          "\nResult : (" + std::to_string(runs) + "/" + std::to_string(runs) + ") - 100.00%\n";
      log.setText(text);
      log.appendText(summary);
      // Scrolls the last character, the summary's trailing newline, into view as the screen does
      // after each append.
      log.scrollRangeToVisible({log.text().size() - 1, 1});
      const auto shown = log.visibleLines();
      // substr drops the summary's leading and trailing newline, leaving the line as the view
      // lists it.
      ASSERT_NE(std::find(shown.begin(), shown.end(), summary.substr(1, summary.size() - 2)),
                shown.end());
      const auto withSummary = renderViewToPNG(log, 1.0);
      // The same lines with the summary's line left blank.
      log.setText(text + "\n" + std::string(summary.size() - 2, ' ') + "\n");
      const auto blank = renderViewToPNG(log, 1.0);
      ASSERT_TRUE(withSummary && blank);
      ASSERT_NE(*withSummary, *blank) << "the summary is not drawn";
    }
  }
}

// A text that does not fit its box is cut with an ellipsis, never silently.
TEST_F(ViewsTest, TextsThatDoNotFitEndInAnEllipsis) {
  // A 1 × 1 surface exists only to give a cairo context for measuring text.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  const std::string ellipsis = "\u2026";
  struct Case {
    const char* text;
    double width;
    int maxLines;
  };
  for (const Case& c : {Case{"이용 약관 팝업 표시", 90, 1}, Case{"Show the terms popup", 100, 1},
                        Case{"Supercalifragilistic", 60, 0}, Case{"Close Export Done", 80, 2},
                        Case{"Close", 300, 1}, Case{"A short line\nand another", 300, 0}}) {
    SCOPED_TRACE(c.text);
    const TextBoxStyle style{.fontSize = 17, .maxLines = c.maxLines};
    // Each line returned must fit the width; the cases mix Korean and English, single long words,
    // explicit newlines and text that already fits.
    const auto lines = textBoxLines(cr, c.text, c.width, style);
    ASSERT_FALSE(lines.empty());
    std::string joined;
    for (const auto& line : lines) {
      EXPECT_LE(textLineWidth(cr, line, style), c.width) << line;
      // Lines are joined with spaces, and the newline in the original is turned into a space, so a
      // wrap that loses nothing reproduces `whole`.
      joined += (joined.empty() ? "" : " ") + line;
    }
    std::string whole = c.text;
    std::replace(whole.begin(), whole.end(), '\n', ' ');
    const bool fits = textLineWidth(cr, c.text, style) <= c.width || c.maxLines == 0;
    // If nothing was dropped, the text either fits or was wrapped over several lines; if anything
    // was dropped, the last line must end in the ellipsis.
    if (joined == whole) {
      EXPECT_TRUE(fits || lines.size() > 1);
    } else {
      EXPECT_TRUE(lines.back().ends_with(ellipsis)) << lines.back();
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Toolbar items line up from the left; a flexible space pushes the items
// after it to the right edge.
TEST_F(ViewsTest, ToolbarItemsLineUpFromTheLeftAroundFlexibleSpaces) {
  using Item = BarButtonItem;
  auto titled = [](const char* t) { return std::make_shared<Item>(t, Item::Action{}); };
  auto flexible = [] { return std::make_shared<Item>(Item::SystemItem::FlexibleSpace); };
  struct Case {
    std::vector<std::shared_ptr<Item>> items;
    std::vector<bool> atRight;  // per titled item: at the right edge, else at the left
  };
  for (const auto& c : std::vector<Case>{{{titled("Close"), flexible(), titled("Export")},
                                          {false, true}},
                                         {{flexible(), std::make_shared<Item>(Item::SystemItem::Done)},
                                          {true}},
                                         {{titled("Close"), titled("Export")}, {false, false}}}) {
    Toolbar bar(Rect(0, 0, 375, 44));
    bar.items = c.items;
    // Frames come only for titled or system items; flexible spaces take room but get no frame,
    // which is why each atRight list counts only those items.
    const auto frames = toolbarItemFrames(bar);
    ASSERT_EQ(frames.size(), c.atRight.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(frames[i].first->displayTitle());
      const Rect& f = frames[i].second;
      EXPECT_GE(f.x(), 0);
      EXPECT_LE(f.maxX(), 375);
      if (c.atRight[i]) {
        // An item pushed right by a flexible space ends within 20 points of the 375-point edge;
        // one not pushed starts before 20 + 80·i.
        EXPECT_GT(f.maxX(), 375 - 20);
      } else {
        EXPECT_LT(f.x(), 20 + 80 * static_cast<double>(i));
      }
      if (i > 0) {
        // Frames keep item order and never overlap.
        EXPECT_GE(f.x(), frames[i - 1].second.maxX());
      }
    }
  }
}

// Turning the device resizes the screen: each view takes the change in
// its flexible parts.
TEST_F(ViewsTest, SubviewsFollowTheirSuperviewsSizeByTheirFlexibleParts) {
  using V = View;
  struct Case {
    unsigned mask;
    // Turning 375 × 667 into 667 × 375 gives +292 in width and −292 in height. A flexible left
    // margin moves x to 236 + 292 = 528, and a flexible width makes 80 + 292 = 372. A flexible
    // height would be 34 − 292, which stays at 0. A flexible top margin gives 5 − 292 = −287. Two
    // flexible margins split the 292 into 146 each, giving x = 382.
    Rect landscape;  // of a view at (236, 5, 80, 34) in a 375 x 667 screen
  };
  for (const Case& c : {Case{0, Rect(236, 5, 80, 34)},
                        Case{V::FlexibleLeftMargin, Rect(528, 5, 80, 34)},
                        Case{V::FlexibleWidth, Rect(236, 5, 372, 34)},
                        Case{V::FlexibleWidth | V::FlexibleHeight, Rect(236, 5, 372, 0)},
                        Case{V::FlexibleTopMargin | V::FlexibleWidth, Rect(236, -287, 372, 34)},
                        Case{V::FlexibleLeftMargin | V::FlexibleRightMargin, Rect(382, 5, 80, 34)}}) {
    SCOPED_TRACE(c.mask);
    auto screen = std::make_shared<View>(Rect(0, 0, 375, 667));
    auto inner = std::make_shared<View>(Rect(236, 5, 80, 34));
    inner->autoresizingMask = c.mask;
    screen->addSubview(inner);
    screen->setFrame(Rect(0, 0, 667, 375));
    EXPECT_EQ(inner->frame(), c.landscape);
    screen->setFrame(Rect(0, 0, 375, 667));
    // A height clamped to 0 has lost its original value, so only the other cases are expected to
    // return to the portrait frame.
    if (c.landscape.height() > 0) {
      EXPECT_EQ(inner->frame(), Rect(236, 5, 80, 34));
    }
  }
}

// A scroll view shows its content moved by its offset, inside its frame.
TEST_F(ViewsTest, AScrollViewDrawsItsContentAtItsOffsetWithinItsFrame) {
  auto screen = std::make_shared<View>(Rect(0, 0, 100, 200));
  screen->backgroundColor = Color::white();
  // The scroll view covers screen rows 50 to 150, and its content is 300 high, with the red view
  // at content rows 250 to 300.
  auto scroll = std::make_shared<ScrollView>(Rect(0, 50, 100, 100));
  scroll->contentSize = Size{100, 300};
  screen->addSubview(scroll);
  auto lowest = std::make_shared<View>(Rect(0, 250, 100, 50));
  lowest->backgroundColor = Color{1, 0, 0, 1};
  scroll->addSubview(lowest);
  auto redAt = [&](int x, int y) {
    const auto picture = testsupport::decode(*renderViewToPNG(*screen, 1.0));
    return (picture.at(x, y) & 0xffffff) == 0xff0000u;
  };
  EXPECT_FALSE(redAt(50, 175)) << "content below the frame stays hidden";
  // The offset is clamped to content height minus frame height, 300 − 100 = 200.
  scroll->setContentOffset({0, 500}, false);
  EXPECT_EQ(scroll->contentOffset().y, 200);
  // At offset 200 the red view sits at content row 250 − 200 = 50, which is screen rows 100 to
  // 150; row 125 is inside it, and row 160 is outside the frame.
  EXPECT_TRUE(redAt(50, 50 + 75));
  EXPECT_FALSE(redAt(50, 160));
  // A taller frame keeps the offset within the content.
  scroll->setFrame(Rect(0, 0, 100, 200));
  // With a 200-high frame the largest offset is 300 − 200 = 100, so the earlier 200 is pulled
  // back.
  EXPECT_EQ(scroll->contentOffset().y, 100);
}

TEST_F(ViewsTest, TextFieldDropDownAndToolbarTellTheirTargets) {
  std::vector<std::string> events;
  auto field = std::make_shared<TextField>(Rect(0, 0, 100, 30));
  for (auto e :
       {ControlEvent::EditingDidBegin, ControlEvent::EditingChanged, ControlEvent::EditingDidEnd})
    field->addTarget(e, controlEventName(e),
                     [&events, e](View*) { events.push_back(controlEventName(e)); });
  auto screen = std::make_shared<View>(Rect(0, 0, 375, 667));
  screen->addSubview(field);
  // type() begins editing and changes the text; endEditing on the superview then ends it, giving
  // the three events in order.
  EXPECT_TRUE(field->type("12"));
  EXPECT_EQ(field->text, "12");
  EXPECT_TRUE(screen->endEditing(true));
  EXPECT_EQ(events,
            (std::vector<std::string>{"editingDidBegin", "editingChanged", "editingDidEnd"}));

  struct Picker : DropDownMenuDelegate {
    int picked = -1;
    void dropDownMenuDidSelectRow(DropDownMenu&, int row) override { picked = row; }
  };
  auto picker = std::make_shared<Picker>();
  auto menu = std::make_shared<DropDownMenu>(Rect(5, 5, 200, 40), "");
  menu->rows = {"FT-A1", "FT-A2"};
  menu->delegate = picker;
  // With two rows, index 2 is out of range and is refused without telling the delegate.
  EXPECT_FALSE(menu->selectRow(2));
  EXPECT_TRUE(menu->selectRow(1));
  EXPECT_EQ(picker->picked, 1);
  // The selected row's text becomes the menu's title.
  EXPECT_EQ(menu->title, "FT-A2");

  bool done = false;
  Toolbar bar(Rect(0, 0, 320, 0));
  bar.items = {std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace),
               std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done,
                                               [&](BarButtonItem&) { done = true; })};
  // Starting from zero height, sizeToFit gives the toolbar its standard 44-point height.
  bar.sizeToFit();
  EXPECT_EQ(bar.frame().height(), 44);
  // The system Done item is found by its display title, and tapping it runs its action.
  ASSERT_TRUE(bar.itemNamed("Done"));
  EXPECT_TRUE(bar.itemNamed("Done")->tap());
  EXPECT_TRUE(done);
}

TEST_F(ViewsTest, PinnedSubviewFollowsItsContainer) {
  auto container = std::make_shared<View>(Rect(0, 0, 200, 100));
  auto inner = std::make_shared<View>(Rect(5, 5, 10, 10));
  container->addSubview(inner);
  using E = LayoutConstraint::Edge;
  for (auto e : {E::Top, E::Left, E::Right, E::Bottom})
    container->addConstraint({inner.get(), e, container.get(), 1.0, 0.0});
  EXPECT_EQ(inner->frame(), Rect(0, 0, 200, 100));
  container->setFrame(Rect(0, 0, 300, 50));
  EXPECT_EQ(inner->frame(), Rect(0, 0, 300, 50));
  inner->removeFromSuperview();
  // Removing a view from its superview also drops the constraints that refer to it.
  EXPECT_TRUE(container->constraints().empty());
}

TEST_F(ViewsTest, RotationNotifiesAndTurnsTheInterfaceWhenTheTopScreenAllowsIt) {
  struct PortraitOnly : ViewController {
    unsigned supportedInterfaceOrientations() const override {
      return InterfaceOrientationMaskPortrait;
    }
  };
  auto& device = Device::current();
  std::vector<int> notes;
  device::NotificationCenter::defaultCenter().addObserver(
      kDeviceOrientationDidChangeNotification,
      [&](const device::Notification& n) { notes.push_back(n.userInfo["orientation"]); });
  auto root = std::make_shared<ViewController>();
  Application::shared().setRootViewController(root);

  // Device landscape-left maps to interface landscape-right; the screen bounds swap to 667 × 375,
  // and the root view follows.
  device.setOrientation(DeviceOrientationLandscapeLeft);  // notifications off
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(Screen::main().interfaceOrientation(), InterfaceOrientationLandscapeRight);
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 667, 375));
  EXPECT_EQ(root->view()->frame(), Rect(0, 0, 667, 375));

  device.beginGeneratingDeviceOrientationNotifications();
  // Face-up is reported but leaves the interface orientation as it was.
  device.setOrientation(DeviceOrientationFaceUp);
  EXPECT_EQ(Screen::main().interfaceOrientation(), InterfaceOrientationLandscapeRight);
  device.setOrientation(DeviceOrientationPortrait);
  // Only changes made after notifications were turned on are posted.
  EXPECT_EQ(notes, (std::vector<int>{DeviceOrientationFaceUp, DeviceOrientationPortrait}));
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 375, 667));

  auto portraitOnly = std::make_shared<PortraitOnly>();
  // With a portrait-only screen on top, the interface stays portrait although the device reports
  // landscape.
  root->presentViewController(portraitOnly, false);
  device.setOrientation(DeviceOrientationLandscapeRight);
  EXPECT_EQ(Screen::main().interfaceOrientation(), InterfaceOrientationPortrait);
  EXPECT_EQ(device.orientation(), DeviceOrientationLandscapeRight);
}

TEST_F(ViewsTest, StatusBarFollowsTheScreenOnTop) {
  struct Hiding : ViewController {
    bool prefersStatusBarHidden() const override { return true; }
  };
  auto root = std::make_shared<ViewController>();
  Application::shared().setRootViewController(root);
  EXPECT_FALSE(Application::shared().isStatusBarHidden());
  root->presentViewController(std::make_shared<Hiding>(), false);
  // The status bar follows the topmost screen's preference, and dismissing that screen returns the
  // bar to the one beneath.
  EXPECT_TRUE(Application::shared().isStatusBarHidden());
  root->dismissViewController(false);
  EXPECT_FALSE(Application::shared().isStatusBarHidden());
}

// An alert or the mail composer over a screen leaves the status bar as that
// screen wants it, whichever way that is.
TEST_F(ViewsTest, AlertsAndTheMailComposerLeaveTheStatusBarToTheScreenUnder) {
  struct Hiding : ViewController {
    bool prefersStatusBarHidden() const override { return true; }
  };
  const std::vector<std::function<std::shared_ptr<ViewController>()>> overlays = {
      [] { return AlertController::make("Title", "", AlertControllerStyle::Alert); },
      [] { return AlertController::make("Title", "", AlertControllerStyle::ActionSheet); },
      [] { return MailComposeViewController::make(); },
  };
  for (bool screenHides : {true, false}) {
    for (std::size_t i = 0; i < overlays.size(); ++i) {
      auto root = std::make_shared<ViewController>();
      Application::shared().setRootViewController(root);
      // Each overlay is checked over a screen that hides the bar and over one that shows it, under
      // a new root each time.
      auto screen = screenHides ? std::make_shared<Hiding>() : std::make_shared<ViewController>();
      ASSERT_TRUE(root->presentViewController(screen, false));
      auto overlay = overlays[i]();
      ASSERT_TRUE(overlay);
      ASSERT_TRUE(screen->presentViewController(overlay, false));
      ASSERT_EQ(Application::shared().topViewController(), overlay);
      // The overlay is the top controller, yet the bar follows the screen beneath it.
      EXPECT_EQ(Application::shared().isStatusBarHidden(), screenHides)
          << "overlay " << i << " over a screen that " << (screenHides ? "hides" : "shows")
          << " the bar";
    }
  }
  // The shared application is left without a root so later tests start clean.
  Application::shared().setRootViewController(nullptr);
}

TEST_F(ViewsTest, RendersAViewTreeToAPNGAtTheScale) {
  auto view = std::make_shared<View>(Rect(0, 0, 120, 80));
  view->backgroundColor = Color::white();
  auto label = std::make_shared<Label>(Rect(10, 10, 100, 20));
  label->text = "Hello";
  view->addSubview(label);
  auto button = std::make_shared<Button>(Rect(10, 40, 100, 30));
  button->title = "Tap";
  button->backgroundColor = Color::systemBlue();
  button->cornerRadius = 6;
  view->addSubview(button);
  auto png = renderViewToPNG(*view, 2.0);
  ASSERT_TRUE(png);
  // At scale 2 the 120 × 80 view renders as 240 × 160 pixels.
  EXPECT_EQ(pngSize(*png), (std::pair<unsigned, unsigned>{240, 160}));
  // A view with zero width renders nothing.
  EXPECT_FALSE(renderViewToPNG(View(Rect(0, 0, 0, 10)), 2.0));
}

TEST_F(ViewsTest, MailComposerWritesTheMessageWithItsAttachmentToTheOutbox) {
  struct Delegate : MailComposeDelegate {
    std::vector<MailComposeResult> results;
    void mailComposeControllerDidFinish(MailComposeViewController& c, MailComposeResult r,
                                        std::optional<std::string>) override {
      results.push_back(r);
      // The delegate dismisses the composer from its own callback, which is why the root presents
      // nothing after the send.
      c.dismissViewController(true);
    }
  };
  auto delegate = std::make_shared<Delegate>();
  auto root = std::make_shared<ViewController>();
  auto mail = MailComposeViewController::make();
  ASSERT_TRUE(mail);
  mail->mailComposeDelegate = delegate;
  mail->setSubject("[Log] file");
  mail->setToRecipients({"dev@example.com"});
  mail->setMessageBody("See attached.", false);
  mail->addAttachmentData("line one\nline two\n", "text/plain", "log.txt");
  root->presentViewController(mail, true);
  auto sendButton = mail->view()->find<Button>("buttonSend");
  ASSERT_TRUE(sendButton);
  // The composer's view holds a button named buttonSend; tapping it sends the message and reports
  // Sent.
  EXPECT_TRUE(sendButton->tap());
  EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Sent});
  EXPECT_FALSE(root->presentedViewController());

  std::vector<std::filesystem::path> sent;
  // Sending writes the message as one file in the outbox directory; its headers and the encoded
  // attachment are checked by substring.
  for (const auto& e : std::filesystem::directory_iterator(MailComposeViewController::outbox()))
    sent.push_back(e.path());
  ASSERT_EQ(sent.size(), 1u);
  auto text = device::readFile(sent[0]);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Subject: [Log] file"), std::string::npos);
  EXPECT_NE(text->find("To: dev@example.com"), std::string::npos);
  EXPECT_NE(text->find("Content-Type: text/plain; name=\"log.txt\""), std::string::npos);
  EXPECT_NE(text->find("bGluZSBvbmUKbGluZSB0d28K"), std::string::npos);  // the attachment

  // The setting says whether the device can send mail.
  std::ofstream(device::AppHome::root() / "device.json") << R"({"canSendMail": false})";
  EXPECT_FALSE(MailComposeViewController::canSendMail());
  EXPECT_FALSE(MailComposeViewController::make());
  // setCanSendMail overrides the file's setting.
  MailComposeViewController::setCanSendMail(true);
  EXPECT_TRUE(MailComposeViewController::canSendMail());
}

TEST_F(ViewsTest, ShareMenuSavesTheFileToFiles) {
  const auto file = device::AppHome::documents() / "Report.xlsx";
  ASSERT_TRUE(device::writeFileAtomically(file, "PK data", std::filesystem::perms::owner_all));
  auto share = DocumentInteractionController::interactionControllerWithURL(file);
  auto item = std::make_shared<BarButtonItem>("Export", nullptr);
  ASSERT_TRUE(share->presentOptionsMenuFromBarButtonItem(item, true));
  EXPECT_EQ(DocumentInteractionController::visibleMenu(), share);
  // Only one options menu is shown at a time, so a second controller's request is refused while
  // the first is visible.
  EXPECT_FALSE(DocumentInteractionController::interactionControllerWithURL(file)
                   ->presentOptionsMenuFromBarButtonItem(item, true));
  // "Save to Files" copies the document into Files under the home root and closes the menu.
  EXPECT_TRUE(share->chooseOption("Save to Files"));
  EXPECT_FALSE(DocumentInteractionController::visibleMenu());
  EXPECT_EQ(device::readFile(device::AppHome::root() / "Files/Report.xlsx"), "PK data");
  // A document that does not exist cannot open the menu.
  EXPECT_FALSE(DocumentInteractionController::interactionControllerWithURL(
                   device::AppHome::documents() / "missing.xlsx")
                   ->presentOptionsMenuFromBarButtonItem(item, true));
}

struct PageRecorder : ScriptMessageHandler, WebViewNavigationDelegate {
  std::vector<std::string> events;
  void didReceiveScriptMessage(WebView&, const ScriptMessage& m) override {
    // Records a script message as "handler:text", or the body dumped as JSON when it is not text,
    // and navigation results as "finish" or "fail" lines.
    events.push_back(m.name + ":" + (m.text() ? *m.text() : m.body.dump()));
  }
  void didFinishNavigation(WebView& w) override { events.push_back("finish " + *w.url()); }
  void didFailProvisionalNavigation(WebView&, const WebError& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
};

TEST_F(ViewsTest, WebViewLoadsOnlyWebAddressesAndPostsPageMessagesToItsHandler) {
  // The HTTPS test server keeps its TLS files under the test's temp path, and the loader is given
  // its CA file so the connection succeeds.
  testsupport::HttpsServer server(tempPath() / "tls");
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><head><title>Event</title></head><body>"
        "<a href=\"#\" onclick=\"window.webkit.messageHandlers.ios.postMessage('close:')\">"
        "Close</a>"
        "<button "
        "onclick='window.webkit.messageHandlers.ios.postMessage(\"web:https://example.com/x\")'>"
        "<b>More</b> info</button>"
        "<a href=\"https://example.com\">plain link</a>"
        "<button type=\"button\" data-message=\"deep:game://a&amp;b\">Deep</button>"
        "<script>document.addEventListener('click', function (e) {"
        "  var t = e.target.closest('[data-message]');"
        "  if (t) window.webkit.messageHandlers.ios.postMessage(t.getAttribute('data-message'));"
        "});</script></body></html>",
        "text/html");
  });
  ASSERT_TRUE(server.start());
  device::URLLoader::shared().setCAFile(server.caFile());

  auto recorder = std::make_shared<PageRecorder>();
  auto web = std::make_shared<WebView>(Rect(0, 0, 320, 480));
  web->navigationDelegate = recorder;
  web->addScriptMessageHandler("ios", recorder);
  // Addresses that are not web addresses, or that have no host, are refused, including those that
  // merely contain "http". Each refusal is recorded, giving six.
  for (const char* refused : {"about:blank", "javascript:alert('http')", "file:///etc/passwd",
                              "ftp://host/http", "https://", ""})
    EXPECT_FALSE(web->loadRequest({refused})) << refused;
  EXPECT_EQ(web->refusedURLs().size(), 6u);

  ASSERT_TRUE(web->loadRequest(
      {server.baseUrl() + "/page", URLCachePolicy::ReloadIgnoringLocalCacheData, 10}));
  EXPECT_TRUE(web->isLoading());
  // Loading is asynchronous; runUntil drives the loop until it ends.
  ASSERT_TRUE(runUntil([&] { return !web->isLoading(); }));
  EXPECT_EQ(recorder->events, std::vector<std::string>{"finish " + server.baseUrl() + "/page"});
  EXPECT_EQ(web->pageTitle(), "Event");
  // Commands come from the markup: two onclick postMessage calls and one data-message element,
  // while the plain link is not a command. Labels are flattened to text ("More info"), and the
  // entity &amp; is decoded.
  ASSERT_EQ(web->pageCommands().size(), 3u);
  EXPECT_EQ(web->pageCommands()[0].label, "Close");
  EXPECT_EQ(web->pageCommands()[0].message, "close:");
  EXPECT_EQ(web->pageCommands()[1].label, "More info");
  EXPECT_EQ(web->pageCommands()[1].message, "web:https://example.com/x");

  // A data-message element posts to the handler that the page's script names.
  EXPECT_EQ(web->pageCommands()[2].handler, "ios");
  EXPECT_EQ(web->pageCommands()[2].label, "Deep");
  EXPECT_EQ(web->pageCommands()[2].message, "deep:game://a&b");

  EXPECT_TRUE(web->postMessage("ios", web->pageCommands()[0].message));
  // There is no handler named "android", so posting to it fails.
  EXPECT_FALSE(web->postMessage("android", "close:"));
  EXPECT_EQ(recorder->events.back(), "ios:close:");
  // Without a script engine, a tap posts the command's message itself.
  EXPECT_TRUE(web->tapPageCommand(web->pageCommands()[2]));
  EXPECT_EQ(recorder->events.back(), "ios:deep:game://a&b");
  // A command that does not appear on the page is refused.
  EXPECT_FALSE(web->tapPageCommand({"Elsewhere", "ios", "close:"}));

  // Scripts are recorded in order; the test reads them back.
  web->evaluateJavaScript("receiveMessage('hi')");
  EXPECT_EQ(web->evaluatedScripts(), std::vector<std::string>{"receiveMessage('hi')"});

  // A page that cannot be fetched fails the navigation.
  const std::string gone = server.baseUrl() + "/page";
  // With the server stopped, the same address cannot be fetched, and the navigation ends with a
  // "fail" event.
  server.stop();
  ASSERT_TRUE(web->loadRequest({gone, {}, 10}));
  ASSERT_TRUE(runUntil([&] { return !web->isLoading(); }));
  EXPECT_EQ(recorder->events.back().rfind("fail ", 0), 0u) << recorder->events.back();
}

}  // namespace

namespace {

using namespace device::ui;

TEST_F(ViewsTest, AnimationsTakeEffectAtOnceAndCompleteOnTheClock) {
  auto strip = std::make_shared<View>(Rect(0, 0, 375, 100));
  std::vector<bool> completions;
  // The changes in the animation block apply at once; the completion runs with true once 0.5 s
  // have passed on the loop clock.
  View::animate(
      0.5, [&] { strip->transform = AffineTransform::makeTranslation(0, -144); },
      [&](bool finished) { completions.push_back(finished); });
  EXPECT_EQ(strip->transform, AffineTransform::makeTranslation(0, -144));
  EXPECT_EQ(strip->frame(), Rect(0, 0, 375, 100));  // a transform leaves the frame
  EXPECT_EQ(View::lastAnimationDuration(), 0.5);
  loop().advance(0.499);
  EXPECT_TRUE(completions.empty());
  loop().advance(0.001);
  EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(ViewsTest, AHeightConstraintFixesTheHeightAmongEdgeConstraints) {
  // The container's own position does not matter; the strip's frame is in the container's
  // coordinates.
  auto container = std::make_shared<View>(Rect(0, 567, 375, 300));
  auto strip = std::make_shared<View>();
  container->addSubview(strip);
  using Edge = LayoutConstraint::Edge;
  container->addConstraint({strip.get(), Edge::Top, container.get(), 1.0, 0.0});
  // A height constraint with no other view fixes the height at its constant, 100, while the edge
  // constraints set top, left and right.
  container->addConstraint({strip.get(), Edge::Height, nullptr, 1.0, 100.0});
  container->addConstraint({strip.get(), Edge::Left, container.get(), 1.0, 0.0});
  container->addConstraint({strip.get(), Edge::Right, container.get(), 1.0, 0.0});
  EXPECT_EQ(strip->frame(), Rect(0, 0, 375, 100));
  container->setFrame(Rect(0, 0, 667, 200));
  EXPECT_EQ(strip->frame(), Rect(0, 0, 667, 100));
}

TEST_F(ViewsTest, TheWindowsSafeAreaInsetsComeFromTheDeviceFile) {
  // The profile is saved so the test can restore it after changing the device file.
  const auto before = device::DeviceProfile::current();
  EXPECT_EQ(Application::shared().keyWindowSafeAreaInsets(), EdgeInsets{});
  std::ofstream(device::AppHome::root() / "device.json")
      << R"({"safeAreaInsets": {"top": 47, "bottom": 34, "left": -5, "right": "wide"}})";
  // The insets are read when the profile is reloaded from the home, not when the file is written.
  device::DeviceProfile::loadFromHome();
  // Negative and non-numeric values keep the default of 0.
  EXPECT_EQ(Application::shared().keyWindowSafeAreaInsets(), (EdgeInsets{47, 0, 34, 0}));
  // Restoring the saved profile keeps these insets out of later tests.
  device::DeviceProfile::set(before);
}

}  // namespace
