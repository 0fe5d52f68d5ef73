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
#include "testsupport/temp_home.h"

namespace {

using namespace device::ui;

class ViewsTest : public testsupport::DeviceTest {};

// Width and height of a PNG image, from its header.
std::pair<unsigned, unsigned> pngSize(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

TEST_F(ViewsTest, TextViewScrollsTheEndIntoView) {
  TextView log(Rect(0, 0, 300, 10 * 14 * 1.2));  // ten lines high
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  log.setText(text);
  EXPECT_EQ(log.lineCount(), 31u);
  EXPECT_EQ(log.contentOffset().y, 0);
  log.scrollRangeToVisible({log.text().size(), 0});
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

TEST_F(ViewsTest, TextFieldDropDownAndToolbarTellTheirTargets) {
  std::vector<std::string> events;
  auto field = std::make_shared<TextField>(Rect(0, 0, 100, 30));
  for (auto e :
       {ControlEvent::EditingDidBegin, ControlEvent::EditingChanged, ControlEvent::EditingDidEnd})
    field->addTarget(e, controlEventName(e),
                     [&events, e](View*) { events.push_back(controlEventName(e)); });
  auto screen = std::make_shared<View>(Rect(0, 0, 375, 667));
  screen->addSubview(field);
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
  EXPECT_FALSE(menu->selectRow(2));
  EXPECT_TRUE(menu->selectRow(1));
  EXPECT_EQ(picker->picked, 1);
  EXPECT_EQ(menu->title, "FT-A2");

  bool done = false;
  Toolbar bar(Rect(0, 0, 320, 0));
  bar.items = {std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::FlexibleSpace),
               std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done,
                                               [&](BarButtonItem&) { done = true; })};
  bar.sizeToFit();
  EXPECT_EQ(bar.frame().height(), 44);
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

  device.setOrientation(DeviceOrientationLandscapeLeft);  // notifications off
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(Screen::main().interfaceOrientation(), InterfaceOrientationLandscapeRight);
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 667, 375));
  EXPECT_EQ(root->view()->frame(), Rect(0, 0, 667, 375));

  device.beginGeneratingDeviceOrientationNotifications();
  device.setOrientation(DeviceOrientationFaceUp);
  EXPECT_EQ(Screen::main().interfaceOrientation(), InterfaceOrientationLandscapeRight);
  device.setOrientation(DeviceOrientationPortrait);
  EXPECT_EQ(notes, (std::vector<int>{DeviceOrientationFaceUp, DeviceOrientationPortrait}));
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 375, 667));

  auto portraitOnly = std::make_shared<PortraitOnly>();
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
      auto screen = screenHides ? std::make_shared<Hiding>() : std::make_shared<ViewController>();
      ASSERT_TRUE(root->presentViewController(screen, false));
      auto overlay = overlays[i]();
      ASSERT_TRUE(overlay);
      ASSERT_TRUE(screen->presentViewController(overlay, false));
      ASSERT_EQ(Application::shared().topViewController(), overlay);
      EXPECT_EQ(Application::shared().isStatusBarHidden(), screenHides)
          << "overlay " << i << " over a screen that " << (screenHides ? "hides" : "shows")
          << " the bar";
    }
  }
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
  EXPECT_EQ(pngSize(*png), (std::pair<unsigned, unsigned>{240, 160}));
  EXPECT_FALSE(renderViewToPNG(View(Rect(0, 0, 0, 10)), 2.0));
}

TEST_F(ViewsTest, MailComposerWritesTheMessageWithItsAttachmentToTheOutbox) {
  struct Delegate : MailComposeDelegate {
    std::vector<MailComposeResult> results;
    void mailComposeControllerDidFinish(MailComposeViewController& c, MailComposeResult r,
                                        std::optional<std::string>) override {
      results.push_back(r);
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
  EXPECT_TRUE(sendButton->tap());
  EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Sent});
  EXPECT_FALSE(root->presentedViewController());

  std::vector<std::filesystem::path> sent;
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
  EXPECT_FALSE(DocumentInteractionController::interactionControllerWithURL(file)
                   ->presentOptionsMenuFromBarButtonItem(item, true));
  EXPECT_TRUE(share->chooseOption("Save to Files"));
  EXPECT_FALSE(DocumentInteractionController::visibleMenu());
  EXPECT_EQ(device::readFile(device::AppHome::root() / "Files/Report.xlsx"), "PK data");
  EXPECT_FALSE(DocumentInteractionController::interactionControllerWithURL(
                   device::AppHome::documents() / "missing.xlsx")
                   ->presentOptionsMenuFromBarButtonItem(item, true));
}

struct Recorder : ScriptMessageHandler, WebViewNavigationDelegate {
  std::vector<std::string> events;
  void didReceiveScriptMessage(WebView&, const ScriptMessage& m) override {
    events.push_back(m.name + ":" + (m.text() ? *m.text() : m.body.dump()));
  }
  void didFinishNavigation(WebView& w) override { events.push_back("finish " + *w.url()); }
  void didFailProvisionalNavigation(WebView&, const WebError& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
};

TEST_F(ViewsTest, WebViewLoadsOnlyWebAddressesAndPostsPageMessagesToItsHandler) {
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

  auto recorder = std::make_shared<Recorder>();
  auto web = std::make_shared<WebView>(Rect(0, 0, 320, 480));
  web->navigationDelegate = recorder;
  web->addScriptMessageHandler("ios", recorder);
  for (const char* refused : {"about:blank", "javascript:alert('http')", "file:///etc/passwd",
                              "ftp://host/http", "https://", ""})
    EXPECT_FALSE(web->loadRequest({refused})) << refused;
  EXPECT_EQ(web->refusedURLs().size(), 6u);

  ASSERT_TRUE(web->loadRequest(
      {server.baseUrl() + "/page", URLCachePolicy::ReloadIgnoringLocalCacheData, 10}));
  EXPECT_TRUE(web->isLoading());
  ASSERT_TRUE(runUntil([&] { return !web->isLoading(); }));
  EXPECT_EQ(recorder->events, std::vector<std::string>{"finish " + server.baseUrl() + "/page"});
  EXPECT_EQ(web->pageTitle(), "Event");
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
  EXPECT_FALSE(web->postMessage("android", "close:"));
  EXPECT_EQ(recorder->events.back(), "ios:close:");
  // Without a script engine, a tap posts the command's message itself.
  EXPECT_TRUE(web->tapPageCommand(web->pageCommands()[2]));
  EXPECT_EQ(recorder->events.back(), "ios:deep:game://a&b");
  EXPECT_FALSE(web->tapPageCommand({"Elsewhere", "ios", "close:"}));

  web->evaluateJavaScript("receiveMessage('hi')");
  EXPECT_EQ(web->evaluatedScripts(), std::vector<std::string>{"receiveMessage('hi')"});

  // A page that cannot be fetched fails the navigation.
  const std::string gone = server.baseUrl() + "/page";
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
  auto container = std::make_shared<View>(Rect(0, 567, 375, 300));
  auto strip = std::make_shared<View>();
  container->addSubview(strip);
  using Edge = LayoutConstraint::Edge;
  container->addConstraint({strip.get(), Edge::Top, container.get(), 1.0, 0.0});
  container->addConstraint({strip.get(), Edge::Height, nullptr, 1.0, 100.0});
  container->addConstraint({strip.get(), Edge::Left, container.get(), 1.0, 0.0});
  container->addConstraint({strip.get(), Edge::Right, container.get(), 1.0, 0.0});
  EXPECT_EQ(strip->frame(), Rect(0, 0, 375, 100));
  container->setFrame(Rect(0, 0, 667, 200));
  EXPECT_EQ(strip->frame(), Rect(0, 0, 667, 100));
}

TEST_F(ViewsTest, TheWindowsSafeAreaInsetsComeFromTheDeviceFile) {
  const auto before = device::DeviceProfile::current();
  EXPECT_EQ(Application::shared().keyWindowSafeAreaInsets(), EdgeInsets{});
  std::ofstream(device::AppHome::root() / "device.json")
      << R"({"safeAreaInsets": {"top": 47, "bottom": 34, "left": -5, "right": "wide"}})";
  device::DeviceProfile::loadFromHome();
  // Negative and non-numeric values keep the default of 0.
  EXPECT_EQ(Application::shared().keyWindowSafeAreaInsets(), (EdgeInsets{47, 0, 34, 0}));
  device::DeviceProfile::set(before);
}

}  // namespace
