/*
 * Drives the SDK's screens instantiated from the fixture's "Views" storyboard through taps, the
 * test clock and the device's orientation, and checks what they present, what they log and what
 * they report to the game's delegate. A login start is detected by its log line "[login] type : N"
 * through the fixture's logged(), so cases clear the log first, and timed behaviour is checked by
 * advancing loop() just short of and then to its delay. Cases inside one test share the SDK's
 * state, so each case restores what it changed, dismisses what it presented or advances the clock
 * and settles before the next. Scenes are made with scene() and presented on root_, or opened
 * through RIDOR's calls that present on the game root.
 */
#include <gtest/gtest.h>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/ui/application.h"
#include "device/ui/device.h"
#include "device/ui/mail_compose.h"
#include "screens_fixture.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/AccountInfoViewController.h"
#include "sdk/screens/AccountLinkViewController.h"
#include "sdk/screens/LogViewController.h"
#include "sdk/screens/LoginViewController.h"
#include "sdk/screens/LogoViewController.h"
#include "sdk/screens/MVScreenTexts.h"

namespace {

using namespace device::ui;
using screenstest::ScreensTest;

TEST_F(ScreensTest, EveryViewsSceneOfTheseScreensLoadsWithItsClass) {
  // Each pair is a storyboard identifier and the class name its scene must report.
  const std::vector<std::pair<const char*, const char*>> scenes = {
      {"LoginView", "LoginViewController"},
      {"LogoView", "LogoViewController"},
      {"AccountLink", "AccountLinkViewController"},
      {"AccountInfo", "AccountInfoViewController"},
      {"LogViewer", "LogViewController"},
      {"BannerView", "BannerViewController"},
      {"BannerTestView", "BannerTestViewController"},
      {"SupportView", "SupportViewController"},
      {"AgreementView", "AgreementViewController"},
      {"CommonWebView", "CommonWebViewController"}};
  auto board = Storyboard::named("Views");
  ASSERT_TRUE(board) << Storyboard::lastLoadError();
  for (const auto& [id, cls] : scenes) {
    auto made = board->instantiateViewController(id);
    ASSERT_TRUE(made) << board->lastError();
    EXPECT_EQ(made->className, cls);
  }
  // Every screen class is registered, so the launch hook names none.
  RIDOR::didFinishLaunching(Application::shared(), nullptr);
  EXPECT_FALSE(logged("screen class is not registered"));
}

// --------------------------------------------------------------- login popup

TEST_F(ScreensTest, LoginPopupClosesAndStartsEachSignInGoogleHalfASecondLater) {
  // `delay` is the time in seconds between the tap and the login line; only Google has one.
  struct Case {
    const char* button;
    int type;
    double delay;
  };
  for (const Case& c : std::vector<Case>{{"buttonFacebook", EPlatformTypeFacebook, 0},
                                         {"buttonGuest", EPlatformTypeGuest, 0},
                                         {"buttonApple", EPlatformTypeApple, 0},
                                         {"buttonGoogle", EPlatformTypeGooglePlus, 0.5}}) {
    SCOPED_TRACE(c.button);
    // Cleared per case so the previous case's login line cannot satisfy this one.
    MVLog::clearLogs();
    RIDOR::ShowLoginPopup();
    auto popup = std::dynamic_pointer_cast<LoginViewController>(root_->presentedViewController());
    ASSERT_TRUE(popup);
    // The wait button and indicator start hidden.
    EXPECT_TRUE(popup->buttonWait->hidden);
    EXPECT_TRUE(popup->indicatorWait->hidden);
    auto button = popup->view()->find<Button>(c.button);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->tap());
    // The tap closes the popup at once, before any delayed login starts.
    EXPECT_FALSE(root_->presentedViewController());
    const std::string line = "[login] type : " + std::to_string(c.type);
    // For Google, the line is absent at 0.49 s and present at exactly 0.5 s.
    if (c.delay > 0) {
      EXPECT_FALSE(logged(line));
      loop().advance(c.delay - 0.01);
      EXPECT_FALSE(logged(line));
      loop().advance(0.01);
    }
    EXPECT_TRUE(logged(line));
    // A login from the popup is a plain login, not a link; the link chooser sets this flag.
    EXPECT_FALSE(RIDOR::sharedManager().isLoginLink);
    loop().advance(3);  // lets delayed logins start before the next case
    ASSERT_TRUE(settle());
  }
}

TEST_F(ScreensTest, EnterpriseBuildRefusesAppleWithAnAlertAndKeepsTheScreenOpen) {
  RIDOR::sharedManager().isEnterpriseBuild = true;
  // The user's current platform is set to guest before the popup opens.
  RIDOR::getUser()->platformType = EPlatformTypeGuest;
  RIDOR::ShowLoginPopup();
  auto popup = root_->presentedViewController();
  ASSERT_TRUE(std::dynamic_pointer_cast<LoginViewController>(popup));
  RIDOR::ShowLoginPopup();  // declined: the root already presents the popup
  EXPECT_EQ(root_->presentedViewController(), popup);
  auto chooser = scene("AccountLink");
  ASSERT_TRUE(chooser);

  // The same refusal is checked on the login popup and on the link chooser.
  for (const auto& screen : {popup, chooser}) {
    SCOPED_TRACE(screen->className);
    // Dismisses whatever the root presents without animation, so the screen can be presented
    // afresh.
    root_->dismissViewController(false);
    ASSERT_TRUE(root_->presentViewController(screen, true));
    ASSERT_TRUE(screen->view()->find<Button>("buttonApple")->tap());
    EXPECT_EQ(root_->presentedViewController(), screen);
    auto alert = frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->styleName(), "alertView");
    EXPECT_EQ(alert->alertTitle(), "");
    // An untitled alert with the enterprise text and a single localised OK button.
    EXPECT_EQ(alert->alertMessage(), kTextEnterpriseApple);
    EXPECT_EQ(alert->buttonTitles(),
              std::vector<std::string>{*MVUtil::getLocalString(std::string("TEXT_OK"))});
    EXPECT_TRUE(alert->tapButtonAt(0));
    EXPECT_FALSE(frontAlert());
    EXPECT_EQ(root_->presentedViewController(), screen);
    loop().advance(1);
    // One second later no Apple login (type 2, as the link chooser's Apple row also logs) has
    // started.
    EXPECT_FALSE(logged("[login] type : 2"));
  }
}

// ------------------------------------------------------------- link chooser

TEST_F(ScreensTest, LinkChooserRefusesWithoutLoginAndForTheSameServiceElseLinks) {
  // `userType` is the current platform, `service` the type number the login line must carry, and
  // `alert` the refusal title expected.
  struct Case {
    int userType;
    const char* button;
    int service;
    const char* alert;  // nullptr: the link starts
  };
  // Without a login every button is refused; the service already in use is refused; any other
  // service starts a link.
  const std::vector<Case> cases = {
      {EPlatformTypeNone, "buttonFacebook", 0, kTextLinkNoLogin},
      {EPlatformTypeNone, "buttonGoogle", 1, kTextLinkNoLogin},
      {EPlatformTypeNone, "buttonApple", 2, kTextLinkNoLogin},
      {EPlatformTypeFacebook, "buttonFacebook", 0, kTextLinkSameService},
      {EPlatformTypeFacebook, "buttonGoogle", 1, nullptr},
      {EPlatformTypeApple, "buttonApple", 2, kTextLinkSameService},
      {EPlatformTypeGuest, "buttonFacebook", 0, nullptr},
      {EPlatformTypeGuest, "buttonGoogle", 1, nullptr},
      {EPlatformTypeGuest, "buttonApple", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.userType) + " " + c.button);
    MVLog::clearLogs();
    // Set before the chooser is presented.
    RIDOR::getUser()->platformType = c.userType;
    auto chooser = scene("AccountLink");
    ASSERT_TRUE(root_->presentViewController(chooser, true));
    ASSERT_TRUE(chooser->view()->find<Button>(c.button)->tap());
    // The platform-type line is logged only for the Apple button, whether it is refused or not.
    EXPECT_EQ(logged("[RIDOR sharedManager].platformType : " + std::to_string(c.userType)),
              c.service == 2);
    if (c.alert) {
      EXPECT_EQ(root_->presentedViewController(), chooser);
      // The refusal alert is presented by the chooser itself, not by the root.
      auto alert = std::dynamic_pointer_cast<AlertController>(chooser->presentedViewController());
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->alertTitle(), c.alert);
      EXPECT_EQ(alert->alertMessage(), "");
      EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{kTextYes});
      // Answering closes only the alert; no login starts a second later, and the chooser is
      // dismissed before the next case.
      EXPECT_TRUE(alert->tapButton(kTextYes));
      EXPECT_FALSE(chooser->presentedViewController());
      EXPECT_EQ(root_->presentedViewController(), chooser);
      loop().advance(1);
      EXPECT_FALSE(logged("[login] type :"));
      root_->dismissViewController(false);
      continue;
    }
    // Otherwise the chooser closes at once.
    EXPECT_FALSE(root_->presentedViewController());
    const std::string line = "[login] type : " + std::to_string(c.service);
    // Google (service 1) starts half a second after the tap, as in the login popup.
    if (c.service == 1) {
      EXPECT_FALSE(logged(line));
      loop().advance(0.5);
    }
    EXPECT_TRUE(logged(line));
    // Both link flags are set when the link starts.
    EXPECT_TRUE(RIDOR::sharedManager().isLoginLink);
    EXPECT_TRUE(RIDOR::sharedManager().isCheckLinked);
    loop().advance(3);
    ASSERT_TRUE(settle());
  }
}

// --------------------------------------------------------------------- logo

class LogoDelegate : public RIDORDelegate {
 public:
  // Counts each didFinishedShowLogo the delegate receives.
  LogoDelegate() : RIDORDelegate({Op::didFinishedShowLogo}) {}
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didFinishedShowLogo() override { ++shown; }
  int shown = 0;
};

TEST_F(ScreensTest, LogoClosesAfterThreeAndAHalfSecondsWithOrWithoutADelegateAnswering) {
  // In the false case the new delegate is never registered, so its count must stay 0.
  for (bool answering : {true, false}) {
    SCOPED_TRACE(answering);
    auto delegate = std::make_shared<LogoDelegate>();
    if (answering) RIDOR::setDelgate(delegate);
    // The argument is the fixed-rotation flag, off here.
    RIDOR::ShowLogoPopup(false);
    auto logo = std::dynamic_pointer_cast<LogoViewController>(root_->presentedViewController());
    ASSERT_TRUE(logo);
    EXPECT_FALSE(logo->wasAnimated());
    EXPECT_FALSE(logo->prefersStatusBarHidden());
    // At 3.49 s the logo is still up with no callback; at 3.5 s it has closed.
    loop().advance(3.49);
    EXPECT_EQ(root_->presentedViewController(), logo);
    EXPECT_EQ(delegate->shown, 0);
    loop().advance(0.01);
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(delegate->shown, answering ? 1 : 0);
    // Restores the fixture's delegate before the next case or the end of the test.
    RIDOR::setDelgate(delegate_);
  }
}

TEST_F(ScreensTest, LogoShowsTheImageOfTheOrientation) {
  // `screenOrientation` is the SDK setting, `deviceAtLoad` the device's orientation when the logo
  // opens, `turnTo` the turn after, and the two flags whether the landscape image shows at each
  // point.
  struct Case {
    int screenOrientation;
    bool fixedRotation;
    int deviceAtLoad;
    int turnTo;
    bool landscapeAtLoad;
    bool landscapeAfterTurn;
  };
  const std::vector<Case> cases = {
      // No fixed screen orientation: the device decides.
      {0, false, DeviceOrientationPortrait, DeviceOrientationLandscapeLeft, false, true},
      {0, false, DeviceOrientationLandscapeRight, DeviceOrientationPortrait, true, false},
      // Face up and face down change nothing.
      {0, false, DeviceOrientationLandscapeLeft, DeviceOrientationFaceUp, true, true},
      {0, false, DeviceOrientationPortrait, DeviceOrientationFaceDown, false, false},
      // A fixed rotation keeps the image of the load.
      {0, true, DeviceOrientationPortrait, DeviceOrientationLandscapeLeft, false, false},
      {0, true, DeviceOrientationLandscapeLeft, DeviceOrientationPortrait, true, true},
      // A screen orientation of 3 or 4 is landscape, any other non-zero
      // value portrait, whatever the device does.
      {3, false, DeviceOrientationPortrait, DeviceOrientationPortraitUpsideDown, true, true},
      {4, false, DeviceOrientationPortrait, DeviceOrientationLandscapeLeft, true, true},
      {1, false, DeviceOrientationLandscapeLeft, DeviceOrientationLandscapeRight, false, false},
      {2, false, DeviceOrientationLandscapeRight, DeviceOrientationLandscapeLeft, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screenOrientation) + "/" + std::to_string(c.fixedRotation) + "/" +
                 std::to_string(c.deviceAtLoad) + "->" + std::to_string(c.turnTo));
    // Both the setting and the device orientation are set before the logo is shown, since the
    // image is chosen at load.
    RIDOR::sharedManager().screenOrientation = c.screenOrientation;
    Device::current().setOrientation(c.deviceAtLoad);
    RIDOR::ShowLogoPopup(c.fixedRotation);
    auto logo = std::dynamic_pointer_cast<LogoViewController>(root_->presentedViewController());
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->fixedRotation, c.fixedRotation);
    EXPECT_TRUE(Device::current().isGeneratingDeviceOrientationNotifications());
    // Exactly one of the two logo images is visible at a time.
    EXPECT_EQ(logo->imageLogoH->hidden, !c.landscapeAtLoad);
    EXPECT_EQ(logo->imageLogoV->hidden, c.landscapeAtLoad);
    Device::current().setOrientation(c.turnTo);
    EXPECT_EQ(logo->imageLogoH->hidden, !c.landscapeAfterTurn);
    EXPECT_EQ(logo->imageLogoV->hidden, c.landscapeAfterTurn);
    // The logo closes by itself after its show time, leaving the root free for the next case.
    loop().advance(LogoViewController::kShowSeconds);
    EXPECT_FALSE(root_->presentedViewController());
  }
}

// ---------------------------------------------------------- account screen

TEST_F(ScreensTest, AccountScreenShowsTheLoginAndItsCloseRestoresTheRootAndUnregistersIt) {
  RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
  auto info = std::dynamic_pointer_cast<AccountInfoViewController>(scene("AccountInfo"));
  ASSERT_TRUE(info);
  // As the host opens it: presented, made the root, registered.
  ASSERT_TRUE(RIDOR::getGameRootViewController()->presentViewController(info, true));
  // The function names are used as they stand.
  RIDOR::replacGameRootViewController(info);
  RIDOR::setAccountInfoViewController(info);
  EXPECT_TRUE(info->prefersStatusBarHidden());
  EXPECT_FALSE(info->buttonLink->hidden);
  EXPECT_TRUE(info->buttonLogout->hidden);
  EXPECT_EQ(info->labelStatus->text, "인증 상태 : " + RIDOR::getPlatformName());
  EXPECT_EQ(info->labelUID->text, "User Key : ");  // a cleared user has an empty key
  EXPECT_EQ(info->labelPlatformUID->text, "");

  // A login meanwhile is presented over it and refreshes its labels.
  RIDOR::ShowLoginPopup();
  // The login popup is presented by the account screen, which is now the game root.
  auto popup = info->presentedViewController();
  ASSERT_TRUE(std::dynamic_pointer_cast<LoginViewController>(popup));
  popup->view()->find<Button>("buttonGuest")->tap();
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_->last(), "didFinishedLogin");
  RIDOR::updateAccountInfoViewController();  // as the host does after a login
  EXPECT_EQ(info->labelStatus->text, "인증 상태 : Guest");
  // After the login the key label carries the user's platform UID.
  EXPECT_EQ(info->labelUID->text, "User Key : " + *RIDOR::getUser()->platformUID);

  // Its link button presents the link chooser over it; the chooser is dismissed right after.
  info->view()->find<Button>("link")->tap();
  EXPECT_TRUE(
      std::dynamic_pointer_cast<AccountLinkViewController>(info->presentedViewController()));
  info->dismissViewController(false);

  // The close puts root_ back as the game root, unregisters the screen and leaves nothing
  // presented.
  info->view()->find<Button>("buttonClose")->tap();
  EXPECT_EQ(RIDOR::getGameRootViewController(), root_);
  EXPECT_FALSE(RIDOR::sharedManager().accountInfoViewController);
  EXPECT_FALSE(root_->presentedViewController());
}

// --------------------------------------------------------------- log viewer

TEST_F(ScreensTest, LogViewerShowsASnapshotAndAfterClearLogsOnlyTheTwoBreaks) {
  // Eighty lines give a log long enough to scroll.
  for (int i = 0; i < 80; ++i) MVLog::pushLog("line %d", i);
  auto viewer = std::dynamic_pointer_cast<LogViewController>(scene("LogViewer"));
  ASSERT_TRUE(root_->presentViewController(viewer, true));
  // The viewer shows the log text between one leading and one trailing newline.
  const std::string snapshot = "\n" + MVLog::sharedManager().logText().value_or("") + "\n";
  EXPECT_EQ(viewer->textviewLog->text(), snapshot);
  // Scrolled to the end.
  const auto& log = *viewer->textviewLog;
  // An offset of content height minus frame height is the bottom of the text.
  EXPECT_DOUBLE_EQ(log.contentOffset().y, log.contentSize.height - log.frame().height());
  // The last visible line is the empty one after the trailing newline.
  EXPECT_EQ(log.visibleLines().back(), "");

  MVLog::pushLog("later");  // a snapshot does not follow the log
  EXPECT_EQ(viewer->textviewLog->text(), snapshot);
  // Reload takes a new snapshot, which now holds the later line.
  viewer->view()->find<Button>("buttonReload")->tap();
  EXPECT_NE(viewer->textviewLog->text().find("later"), std::string::npos);

  // Clear empties both the view and the log itself.
  viewer->view()->find<Button>("buttonClear")->tap();
  EXPECT_EQ(viewer->textviewLog->text(), "");
  EXPECT_EQ(MVLog::sharedManager().lineCount(), 0u);
  viewer->view()->find<Button>("buttonClose")->tap();
  EXPECT_FALSE(root_->presentedViewController());

  auto reopened = std::dynamic_pointer_cast<LogViewController>(scene("LogViewer"));
  root_->presentViewController(reopened, true);
  // After a clear a new viewer shows just the two wrapping newlines around empty text.
  EXPECT_EQ(reopened->textviewLog->text(), "\n\n");
}

TEST_F(ScreensTest, LogMailWritesTheFileClosesTheViewerAndSendsWithoutSecretsInClear) {
  RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
  RIDOR::Login(EPlatformTypeGuest);
  ASSERT_TRUE(waitForEvents(1));
  const std::string token = *RIDOR::getUser()->accessTokenPlatform;
  // Longer than eight characters, so finding it in the file would not be a chance match.
  ASSERT_GT(token.size(), 8u);

  for (bool canSend : {true, false}) {
    SCOPED_TRACE(canSend);
    MailComposeViewController::setCanSendMail(canSend);
    auto viewer = scene("LogViewer");
    ASSERT_TRUE(root_->presentViewController(viewer, true));
    viewer->view()->find<Button>("buttonMail")->tap();
    // Tapping mail writes documents/log.txt with the whole log text before any mail screen opens.
    const auto file = device::readFile(device::AppHome::documents() / "log.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, MVLog::sharedManager().logText().value_or(""));
    EXPECT_NE(file->find("[login]"), std::string::npos);
    // The login is logged but its access token does not appear in the file.
    EXPECT_EQ(file->find(token), std::string::npos);
    auto mail =
        std::dynamic_pointer_cast<MailComposeViewController>(root_->presentedViewController());
    // Without mail support nothing stays presented: the viewer closes and no mail screen opens.
    if (!canSend) {
      EXPECT_FALSE(root_->presentedViewController());
      continue;
    }
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->subject(), "[RIDOR] Log file");
    EXPECT_EQ(mail->messageBody(), "Log file is attached.");
    EXPECT_FALSE(mail->isHTML());
    ASSERT_EQ(mail->attachments().size(), 1u);
    EXPECT_EQ(mail->attachments()[0].fileName, "log.txt");
    EXPECT_EQ(mail->attachments()[0].mimeType, "text/plain");
    EXPECT_EQ(mail->attachments()[0].data, *file);
    ASSERT_TRUE(mail->view()->find<Button>("buttonSend")->tap());
    EXPECT_FALSE(root_->presentedViewController());  // the facade's mail callback closed it
    // Only the sending case reaches here, so the outbox holds exactly one message.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(MailComposeViewController::outbox()),
                      std::filesystem::directory_iterator()),
        1);
  }
}

}  // namespace
