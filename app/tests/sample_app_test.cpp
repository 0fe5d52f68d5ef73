/*
 * Exercises the sample application at four levels: in process over the local platform server
 * through the fixture's loop and view controllers, as a separate program through runProgram and
 * runProgramWith with its exit status and output, through the application delegate's answers to
 * SDK callbacks, and through the pure address and failure-reason helpers. The in-process tests
 * share one sequence: SetUp points the bundle at the test's server, launchToMenu launches and
 * moves the manual clock past the logo, and each test then works on whatever top() returns. The
 * program tests check exit codes: 0 for success, 1 for a failed run or an unreachable server, and
 * 2 for settings refused at start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/AppDelegate.h"
#include "app/SampleApp.h"
#include "app/ServerCheck.h"
#include "app/ViewController.h"
#include "device/foundation/bundle.h"
#include "device/foundation/log_line.h"
#include "device/frontends/desktop/desktop_module.h"
#include "device/ui/alert.h"
#include "device/ui/application.h"
#include "harness/MVTestRunner.h"
#include "harness/MVTestViewer.h"
#include "sample_program.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "server_tls.h"
#include "testsupport/https_server.h"
#include "testsupport/platform_fixture.h"

namespace {

// The sample application over the local platform server, with the sample
// bundle of the source tree pointed at the test's server.
class SampleAppTest : public testsupport::PlatformTest {
 protected:
  // The base setup runs first, then the main bundle is pointed at the source tree's sample bundle
  // and its server host entry is replaced, so that a launch talks to this test's server and not to
  // the host the bundle names.
  void SetUp() override {
    PlatformTest::SetUp();
    device::Bundle::setMainBundlePath(std::filesystem::path(RIDOR_SOURCE_DIR) /
                                      "resources/SampleApp.app");
    device::Bundle::main().overrideInfoValue(
        RIDOR::kServerInfoHostKey, server().baseUrl().substr(std::string("https://").size()));
  }

  // This can be null before anything is shown, so the helpers that rely on it assert it first.
  std::shared_ptr<device::ui::ViewController> top() const {
    return device::ui::Application::shared().topViewController();
  }

  // Launches and lets the logo run its course.
  void launchToMenu() {
    // The delegate is kept in the fixture so that it lives as long as the test.
    delegate_ = sampleapp::launch();
    // The logo is checked only once the SDK reports that it has the server information.
    ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
    ASSERT_TRUE(top());
    EXPECT_EQ(top()->className, "LogoViewController");
    // The manual loop's clock moves 3.5 seconds on, and the menu must then be on top in place of
    // the logo.
    loop().advance(3.5);
    ASSERT_TRUE(top());
    ASSERT_EQ(top()->className, "ViewController");
  }

  // Finds a subview of the top controller's view by name and downcasts it; the result is null if
  // there is no such view or it has another type, so callers assert it before tapping.
  template <typename T>
  std::shared_ptr<T> named(const std::string& name) {
    return std::dynamic_pointer_cast<T>(top()->view()->viewNamed(name));
  }

  // Holds what sampleapp::launch returned.
  std::shared_ptr<AppDelegate> delegate_;
};

// On a first launch the menu becomes the SDK's game root, the original root is kept, the stored
// service mode defaults to ALPHA, and the version label reads "Ver. 1.0.0(1)".
TEST_F(SampleAppTest, LaunchShowsTheLogoThenTheMenuAsTheSdksRoot) {
  launchToMenu();
  auto menu = top();
  EXPECT_EQ(RIDOR::getGameRootViewController(), menu);
  EXPECT_EQ(RIDOR::sharedManager().gameRootViewControllerOriginal,
            device::ui::Application::shared().rootViewController());
  EXPECT_TRUE(RIDOR::sharedManager().isEnterpriseBuild);
  EXPECT_EQ(MVUtil::getCacheText("servicemode"), "ALPHA");
  auto version = std::dynamic_pointer_cast<ViewController>(menu)->labelVersion;
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text, "Ver. 1.0.0(1)");
}

// BETA is stored before launch and must come back as both the SDK mode and segment 1. The segments
// run ALPHA, BETA, REAL, TEST, so picking 3 switches to TEST and stores its text.
TEST_F(SampleAppTest, ServiceModeChoiceIsStoredAndAppliedAtTheNextLoad) {
  MVUtil::setCacheData("servicemode", nlohmann::json("BETA"));
  launchToMenu();
  EXPECT_EQ(RIDOR::getServiceMode(), EServiceModeBeta);
  auto menu = std::dynamic_pointer_cast<ViewController>(top());
  EXPECT_EQ(menu->segmentServiceMode->selectedSegmentIndex, 1);
  ASSERT_TRUE(menu->segmentServiceMode->select(3));  // as a person picks it
  EXPECT_EQ(RIDOR::getServiceMode(), EServiceModeTest);
  EXPECT_EQ(MVUtil::getCacheText("servicemode"), "TEST");
}

// The push token is set before launch because the guest login waits for one.
TEST_F(SampleAppTest, GuestLoginFromTheSdkPopupEndsInTheSuccessAlert) {
  RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
  launchToMenu();
  ASSERT_TRUE(named<device::ui::Button>("buttonLogin")->tap());
  ASSERT_EQ(top()->className, "LoginViewController");
  auto guest = named<device::ui::Button>("buttonGuest");
  ASSERT_TRUE(guest) << "the login popup names its guest button buttonGuest";
  ASSERT_TRUE(guest->tap());
  loop().advance(2);  // the login waits when the user has no push token yet
  ASSERT_TRUE(runUntil([] {
    auto alert = device::ui::AlertCenter::shared().frontAlert();
    // The rfind at position 0 is a prefix test: it matches only titles that start with the success
    // text.
    return alert && alert->alertTitle().rfind("로그인 성공 - ", 0) == 0;
  }));
  auto alert = device::ui::AlertCenter::shared().frontAlert();
  // "type : 1" in the title is the login type that the guest path reports.
  EXPECT_NE(alert->alertTitle().find("type : 1"), std::string::npos) << alert->alertTitle();
  EXPECT_TRUE(alert->tapButton("예"));
}

// The load test runs 20 times with the report exported; the summary counts passes out of runs, the
// report file must exist, and the test screen's log view holds the numbered lines.
TEST_F(SampleAppTest, LoadTestRunsThroughTheTestScreen) {
  launchToMenu();
  sampleapp::LoadTestOptions options;
  options.count = 20;
  options.exportReport = true;
  auto result = sampleapp::runLoadTest(options, nullptr);
  EXPECT_TRUE(result.completed) << result.error;
  EXPECT_EQ(result.summary, "Result : (20/20) - 100.00%");
  ASSERT_TRUE(result.report);
  EXPECT_TRUE(std::filesystem::exists(*result.report));
  EXPECT_NE(result.logView.find("[19] FT-A1 : Passed"), std::string::npos);
  // The test screen closed, keeping the type and count for the next time.
  EXPECT_EQ(top()->className, "ViewController");
  // Count and type are stored as cache text, which is how the next opening of the test screen
  // finds them.
  EXPECT_EQ(MVUtil::getCacheText("RIDOR_CACHE_KEY_TEST_COUNT"), "20");
  EXPECT_EQ(MVUtil::getCacheText("RIDOR_CACHE_KEY_TEST_TYPE"), "0");
}

}  // namespace

namespace {

using sampletest::SampleProgramTest;

// A plain HTTP server built from the sample config replaces the fixture's server address through
// serverInfo_. Without --allow-http no full pass may show up. With the flag the same run must
// succeed, which shows that the refusal came from the flag and not from the server.
TEST_F(SampleProgramTest, PlainHttpServerIsUsedOnlyWithAllowHttp) {
  auto loaded =
      ridor::server::loadConfig(std::string(RIDOR_SOURCE_DIR) + "/server/sample-config.json");
  ASSERT_TRUE(loaded.config) << loaded.error;
  ridor::server::ServerOptions options;
  options.config = *loaded.config;
  options.https = false;
  std::string error;
  auto plain = ridor::server::PlatformServer::create(options, &error);
  ASSERT_TRUE(plain) << error;
  ASSERT_TRUE(plain->start(&error)) << error;
  serverInfo_ = plain->baseUrl();
  // The 60-second time-out bounds the refused run, which only has to fail.
  const std::vector<std::string> run = {"--manual-clock", "--timeout", "60", "--run-test",
                                        "FT-A1",          "--count",   "2"};
  auto refused = runProgram(run);
  EXPECT_EQ(refused.output.find("summary: Result : (2/2)"), std::string::npos) << refused.output;
  auto withFlag = run;
  withFlag.push_back("--allow-http");
  auto allowed = runProgram(withFlag);
  EXPECT_EQ(allowed.status, 0) << allowed.output;
  EXPECT_NE(allowed.output.find("summary: Result : (2/2) - 100.00%"), std::string::npos)
      << allowed.output;
  plain->stop();
}

// The scripted session must reach the logo screen and end signed in as a guest.
TEST_F(SampleProgramTest, ScriptedConsoleSessionLogsInAsGuest) {
  auto outcome = runProgram({"--manual-clock", "--script",
                             std::string(RIDOR_SOURCE_DIR) + "/app/scripts/guest_login.console"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("== Screen LogoView"), std::string::npos);
  EXPECT_NE(outcome.output.find("인증 상태 : Guest"), std::string::npos);
}

// The first script clears the caches. The relaunch waits 4 seconds, past the logo, and expects
// ALPHA bracketed as the selected segment, because the stored mode went with the caches.
TEST_F(SampleProgramTest, MenuBasicsThenARelaunchStartsAgainInAlpha) {
  auto outcome = runProgram({"--manual-clock", "--script",
                             std::string(RIDOR_SOURCE_DIR) + "/app/scripts/menu_basics.console"});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  // The caches went, the stored service mode with them: the next launch in
  // the same home is a first run again.
  const std::string script = (tempPath() / "relaunch.console").string();
  std::ofstream(script) << "wait 4\n"
                           "expect segments segmentServiceMode: [ALPHA] | BETA | REAL | TEST\n"
                           "quit\n";
  auto relaunch = runProgram({"--manual-clock", "--script", script});
  EXPECT_EQ(relaunch.status, 0) << relaunch.output;
}

// With --export the report is written under the program's home, sample-home/Documents, and its
// path is printed.
TEST_F(SampleProgramTest, RunTestDrivesTheTestScreenAndExportsTheReport) {
  auto outcome = runProgram({"--manual-clock", "--run-test", "FT-A2", "--count", "5", "--export"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("summary: Result : (5/5) - 100.00%"), std::string::npos)
      << outcome.output;
  const auto report = tempPath() / "sample-home/Documents/Report.xlsx";
  EXPECT_NE(outcome.output.find("report: " + report.string()), std::string::npos) << outcome.output;
  EXPECT_TRUE(std::filesystem::exists(report));
}

// The load test shows no page and no window, so it runs without the toolkit:
// the dynamic loader's own account of what it maps (LD_DEBUG=files, on
// standard error) names neither WebKitGTK, GTK nor the desktop module that
// brings them.
TEST_F(SampleProgramTest, RunTestLoadsNoWebEngineOrWindowToolkit) {
  // LD_DEBUG=files is passed in the program's environment, so the loader's lines on standard error
  // become part of the captured output.
  auto outcome =
      runProgram({"--manual-clock", "--run-test", "FT-A1", "--count", "3"}, {"LD_DEBUG=files"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("summary: Result : (3/3) - 100.00%"), std::string::npos)
      << outcome.output;
  // The loader did report: the program's own libraries are in its account.
  ASSERT_NE(outcome.output.find("file=libcurl"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find(device::frontends::kDesktopModuleFile), std::string::npos)
      << "the desktop module was loaded";
#ifndef __SANITIZE_ADDRESS__  // sanitizer builds link the toolkit at start (app/CMakeLists.txt)
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3"})
    EXPECT_EQ(outcome.output.find(library), std::string::npos) << library << " was loaded";
#endif
}

// The server may be named by its base address or by the address of its
// information file.
TEST_F(SampleProgramTest, ServerInfoMayBeTheInformationFilesAddress) {
  // The base URL followed by the information file's path must work the same as the base URL alone.
  auto outcome = runProgramWith({"--server-info", server().baseUrl() + RIDOR::kServerInfoPath,
                                 "--ca-file", server().caCertPath(), "--manual-clock", "--run-test",
                                 "FT-A1", "--count", "2"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("summary: Result : (2/2) - 100.00%"), std::string::npos)
      << outcome.output;
}

// Settings that cannot work are refused at start, and a server that cannot
// be reached is reported with the reason; the load test then fails.
TEST_F(SampleProgramTest, UnusableConnectionSettingsAreReportedWithTheirReason) {
  // A second, separate CA is made so that its certificate is valid PEM but does not sign the test
  // server's certificate.
  std::string error;
  const auto otherCa =
      ridor::server::ensureTlsMaterial((tempPath() / "other-tls").string(), &error);
  ASSERT_TRUE(otherCa) << error;
  const std::string notPem = (tempPath() / "not.pem").string();
  std::ofstream(notPem) << "not a certificate\n";
  const std::string base = server().baseUrl();
  const std::string infoFile = base + RIDOR::kServerInfoPath;
  // Status 2 marks settings refused at start (unreadable file, no PEM, wrong path). Status 1 marks
  // a server that could not be used (untrusted certificate, connection refused on port 1).
  struct Case {
    std::vector<std::string> connection;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"--server-info", base, "--ca-file", (tempPath() / "missing.pem").string()},
       2,
       "ridor-sample: --ca-file: cannot read " + (tempPath() / "missing.pem").string()},
      {{"--server-info", base, "--ca-file", notPem}, 2, "holds no PEM certificate"},
      {{"--server-info", base + "/Field/SDK/other.json", "--ca-file", server().caCertPath()},
       2,
       "--server-info " + base + "/Field/SDK/other.json: give the server's base address"},
      {{"--server-info", base, "--ca-file", otherCa->caCert},
       1,
       "ridor-sample: cannot fetch the server information from " + infoFile +
           ": certificate not trusted ("},
      {{"--server-info", "https://127.0.0.1:1", "--ca-file", server().caCertPath()},
       1,
       "ridor-sample: cannot fetch the server information from https://127.0.0.1:1" +
           std::string(RIDOR::kServerInfoPath) + ": connection refused"},
  };
  for (const auto& c : cases) {
    auto args = c.connection;
    // The connection settings come first and the same one-run load test is appended to each.
    args.insert(args.end(), {"--manual-clock", "--run-test", "FT-A1", "--count", "1"});
    const auto outcome = runProgramWith(args);
    EXPECT_EQ(outcome.status, c.status) << c.said << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.said), std::string::npos) << c.said << "\n" << outcome.output;
  }
}

// A count that is not a whole number of runs from 1 to the largest is
// refused in words, before anything runs; --help gives the range.
TEST_F(SampleProgramTest, ACountOfRunsOutsideItsRangeIsRefusedInWords) {
  // The range text is built from the runner's own maximum, so the message and --help are checked
  // against the same bound.
  const std::string range = "from 1 to " + std::to_string(MVTestRunner::kMaxCount);
  // Zero, negatives, fractions, words, exponent form, large values, and "99999999999999999999",
  // which exceeds even an unsigned 64-bit integer, must all be refused the same way.
  for (const std::string count : {"0", "-3", "2.5", "ten", "1e3", "2147483647", "99999999999",
                                  "99999999999999999999", "100001"}) {
    const auto outcome = runProgram({"--manual-clock", "--run-test", "FT-A1", "--count", count});
    EXPECT_NE(outcome.status, 0) << count << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find("the count of runs is a whole number " + range +
                                  " (given: " + count + ")"),
              std::string::npos)
        << outcome.output;
    // No summary means nothing ran before the refusal.
    EXPECT_EQ(outcome.output.find("summary:"), std::string::npos) << outcome.output;
  }
  const auto help = runProgram({"--help"});
  EXPECT_NE(help.output.find("a whole number " + range), std::string::npos) << help.output;
}

// The manual clock starts at the time asked for, so that a scripted session
// shows the same times at every run (the test screen's lines carry them); a
// start that is not such a time, or one without the manual clock, is refused.
TEST_F(SampleProgramTest, ManualClockStartsAtTheTimeAskedFor) {
  const std::string script = (tempPath() / "clock.console").string();
  // After wait 4 and wait 1, the clock started at 03:04:05 stands at least at 03:04:10, still in
  // minute 04. That is why the script expects only the prefix up to the minutes.
  std::ofstream(script) << "wait 4\n"
                           "tap buttonTesting\n"
                           "type textfieldCount 1\n"
                           "tap Run\n"
                           "press OK\n"
                           "wait 1\n"
                           "expect [2030-01-02 03:04:\n"
                           "quit\n";
  // TZ=UTC makes the shown local time equal the UTC start.
  auto outcome = runProgram(
      {"--manual-clock", "--clock-start", "2030-01-02T03:04:05Z", "--script", script}, {"TZ=UTC"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;

  struct Refused {
    std::vector<std::string> args;
    std::string said;
  };
  // A date without a time and a time with an offset other than Z are both refused with the
  // expected format. A start given without --manual-clock is refused by naming that flag.
  for (const auto& c : std::vector<Refused>{
           {{"--manual-clock", "--clock-start", "2030-01-02"}, "YYYY-MM-DDTHH:MM:SSZ: 2030-01-02"},
           {{"--manual-clock", "--clock-start", "2030-01-02T03:04:05+09:00"},
            "YYYY-MM-DDTHH:MM:SSZ: 2030-01-02T03:04:05+09:00"},
           {{"--clock-start", "2030-01-02T03:04:05Z"}, "--manual-clock"}}) {
    auto args = c.args;
    args.insert(args.end(), {"--run-test", "FT-A1", "--count", "1"});
    const auto refused = runProgram(args);
    EXPECT_NE(refused.status, 0) << c.said << "\n" << refused.output;
    EXPECT_NE(refused.output.find(c.said), std::string::npos) << refused.output;
  }
}

// The first run stores FT-A2 and a count of 3. The second run uses the same home and must find
// both already on the test screen.
TEST_F(SampleProgramTest, StoredChoicesSurviveARestartWithTheSameHome) {
  ASSERT_EQ(runProgram({"--manual-clock", "--run-test", "FT-A2", "--count", "3"}).status, 0);
  const std::string script = (tempPath() / "check.console").string();
  std::ofstream(script) << "wait 4\n"
                           "tap buttonTesting\n"
                           "expect FT-A2 : 게스트 로그아웃\n"
                           "expect \"3\"\n"
                           "quit\n";
  auto outcome = runProgram({"--manual-clock", "--script", script});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Texts from outside reach the terminal printable: an address of the server
// information in the message that refuses it, the platform address that the
// server information names in the message that says it fails, and the
// server's code text in the test screen's lines. None of their escape
// sequences or bidirectional controls reaches the output raw.
TEST_F(SampleProgramTest, OutsideTextsReachTheTerminalPrintable) {
  // An escape sequence that clears the screen, followed by the UTF-8 bytes of U+202E, and below it
  // the escaped form the output must show in their place.
  const std::string hostile = "\x1b[2J\xe2\x80\xae";
  const std::string shown = "\\x1b[2J\\u202e";
  // The handlers run on the server's threads while the test thread rewrites the information for
  // each case, so both sides lock this mutex.
  std::mutex mutex;
  std::string info;
  testsupport::HttpsServer peer(tempPath() / "peer-tls");
  peer.server().Get(RIDOR::kServerInfoPath, [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(info, "application/json");
  });
  // Every GET and POST under /v1.0/ answers with the hostile code, which the test screen then
  // shows as "Failed(code : 7…)".
  auto answer = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"code", "7" + hostile}, {"message", "no"}}.dump(),
                    "application/json");
  };
  peer.server().Get(R"(/v1\.0/.*)", answer);
  peer.server().Post(R"(/v1\.0/.*)", answer);
  ASSERT_TRUE(peer.start());
  // Publishes a server information file that names the given platform address.
  auto serverInfo = [&](const std::string& platform) {
    std::lock_guard lock(mutex);
    info = nlohmann::json{{"ServerInfo", {{{"type", "alpha-v1"}, {"ip", platform}, {"port", "1"}}}}}
               .dump();
  };
  const std::vector<std::string> run = {"--ca-file", peer.caFile().string(), "--manual-clock",
                                        "--run-test", "FT-A1", "--count", "1"};
  struct Case {
    const char* name;
    std::string serverInfoAddress;
    std::string platform;
    std::string said;
  } cases[] = {
      {"the refused address of the server information",
       peer.baseUrl() + "/Field/" + hostile,
       peer.baseUrl(),
       "--server-info " + peer.baseUrl() + "/Field/" + shown + ": give the server's base address"},
      {"the platform address that the server information names", peer.baseUrl(),
       "https://127.0.0.1:1/" + hostile,
       "requests to the platform server fail: https://127.0.0.1:1/" + shown},
      {"the server's code on the test screen", peer.baseUrl(), peer.baseUrl(),
       "Failed(code : 7" + shown + ")"},
  };
  // For each case the peer's information is set first, then --server-info is put in front of the
  // run. The output must hold the escaped text and neither raw byte sequence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serverInfo(c.platform);
    auto args = run;
    args.insert(args.begin(), {"--server-info", c.serverInfoAddress});
    const auto outcome = runProgramWith(args);
    EXPECT_NE(outcome.output.find(c.said), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find('\x1b'), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("\xe2\x80\xae"), std::string::npos) << outcome.output;
  }
  peer.stop();
}

}  // namespace

namespace {

// The application delegate's answers to the SDK's callbacks.
class AppDelegateTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The SDK is set up in ALPHA with app_ as the delegate that receives its callbacks.
    RIDOR::initSDK(std::string(kGameKey), EServiceModeAlpha, root_, app_);
  }
  std::shared_ptr<device::ui::OpenAlert> front() const {
    return device::ui::AlertCenter::shared().frontAlert();
  }
  // Made with the fixture, so it already exists when SetUp hands it to initSDK.
  std::shared_ptr<AppDelegate> app_ = std::make_shared<AppDelegate>();
};

// The block fields are filled once. A link failure ignores them, a non-link code 100 shows reason
// and dates, and -1000 is a plain login failure.
TEST_F(AppDelegateTest, FailedLoginAlertsTellLinkBlockAndOtherFailuresApart) {
  auto user = RIDOR::getUser();
  user->blockReason = "cheating";
  user->blockStartDate = "2026-01-01";
  user->blockEndDate = "2026-12-31";
  struct Case {
    bool link;
    int code;
    const char* message;
  } cases[] = {
      {true, 100, "계정 연동 실패 - code : 100"},
      {false, 100, "제재 상태 - code : 100\n\ncheating\n\n2026-01-01 ~ 2026-12-31"},
      {false, -1000, "로그인 실패 - code : -1000"},
  };
  for (const auto& c : cases) {
    RIDOR::sharedManager().isLoginLink = c.link;
    // Each case taps the alert's first button before the next one, so front() always shows the
    // alert that case raised.
    app_->didFailedLogin(c.code);
    ASSERT_TRUE(front());
    EXPECT_EQ(front()->alertMessage(), c.message);
    front()->tapButtonAt(0);
  }
}

TEST_F(AppDelegateTest, AnAgreementScreenThatCannotShowIsToldToThePerson) {
  // The callback is sent through the manager's notification path, the way the SDK would send it.
  RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFailedShowAgreementView,
                                        [](RIDORDelegate& d) { d.didFailedShowAgreementView(); });
  ASSERT_TRUE(front());
  EXPECT_EQ(front()->alertMessage(), "이용 약관을 표시할 수 없습니다.");
}

// The alert offers the cached key under the old platform name first, then the new key under
// provider "3", which is shown as Facebook.
TEST_F(AppDelegateTest, LinkedAccountChoiceLogsInWithThePickedPlatform) {
  auto user = RIDOR::getUser();
  user->isLinked = true;
  user->provider = "3";
  user->platformUID = "NEWKEY";
  user->cachedPlatformUID = "OLDKEY";
  RIDOR::sharedManager().oldPlatformName = "Guest";
  user->pushToken = "PUSH-TOKEN-0123456789";
  app_->didFinishedLoginForLink();
  ASSERT_TRUE(front());
  EXPECT_EQ(front()->buttonTitles(),
            (std::vector<std::string>{"Guest(OLDKEY)", "Facebook(NEWKEY)"}));
  // Picking the old account clears the link flag, and the log shows a login of type 1000.
  EXPECT_TRUE(front()->tapButton("Guest(OLDKEY)"));
  EXPECT_FALSE(RIDOR::sharedManager().isLoginLink);  // a plain login, not a link
  EXPECT_NE(MVLog::sharedManager().logText().value_or("").find("[login] type : 1000"),
            std::string::npos);
}

// With no earlier link, answering "예" keeps linking: isLoginLink stays set and isCheckLinked is
// cleared.
TEST_F(AppDelegateTest, UnlinkedAccountAsksWhetherToGoOnLinking) {
  auto user = RIDOR::getUser();
  user->isLinked = false;
  RIDOR::sharedManager().platformType = EPlatformTypeGooglePlus;
  app_->didFinishedLoginForLink();
  ASSERT_TRUE(front());
  EXPECT_EQ(front()->alertTitle(), "기존 연동 이력이 없습니다. 계속 연동을 진행하시겠습니까?");
  EXPECT_TRUE(front()->tapButton("예"));
  EXPECT_TRUE(RIDOR::sharedManager().isLoginLink);
  EXPECT_FALSE(RIDOR::sharedManager().isCheckLinked);
}

}  // namespace

namespace {

TEST(ServerCheck, ServerInfoAddressesGiveTheDownloadHost) {
  // The scheme and a trailing slash are optional, and the information file's own address gives its
  // host. Any other path, any scheme other than https, an empty host and user information are
  // refused.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://127.0.0.1:8443", "127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "127.0.0.1:8443"},
      {"127.0.0.1:8443", "127.0.0.1:8443"},
      {"https://localhost:8443/Field/SDK/info/info.json", "localhost:8443"},
      {"https://localhost:8443/Field/SDK/other.json", std::nullopt},
      {"ftp://localhost:8443", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@host:1", std::nullopt},
  };
  for (const auto& [address, host] : cases) {
    std::string error;
    EXPECT_EQ(sampleapp::serverInfoHost(address, false, &error), host) << address;
    // The error is filled exactly when no host comes back.
    EXPECT_EQ(error.empty(), host.has_value()) << address << ": " << error;
  }
}

// An address from a bundle or a script may hold anything: the line that
// shows it keeps to the log-line cap once its control characters are
// spelled out.
TEST(ServerCheck, AnAddressIsShownPrintableWithinTheLogLineCap) {
  // 70000 control bytes in each address, one with a bad scheme and one with a path, test the
  // length cap and the escaping together.
  for (const std::string& address :
       {"ftp://" + std::string(70000, '\x01'), "https://host:1/" + std::string(70000, '\x1b')}) {
    std::string error;
    EXPECT_EQ(sampleapp::serverInfoHost(address, false, &error), std::nullopt);
    // The message plus the program's prefix and newline must still fit one log line.
    EXPECT_LE(error.size() + std::string("ridor-sample: \n").size(), device::kMaxLogLineBytes);
    EXPECT_EQ(error.find_first_of("\x01\x1b"), std::string::npos);
    EXPECT_EQ(error.rfind("--server-info ", 0), 0u) << error.substr(0, 40);
  }
}

// A failed request's reason comes first in words, then libcurl's own text.
TEST(ServerCheck, FailureReasonsTellTheCommonCausesApart) {
  using device::URLError;
  // Untrusted-certificate errors are told apart by libcurl's text: a chain problem reads
  // "certificate not trusted", a name mismatch reads "host name mismatch". An empty text leaves
  // the bare reason with no parentheses.
  const std::pair<URLError, std::string> cases[] = {
      {{URLError::ServerCertificateUntrusted,
        "SSL certificate problem: self-signed certificate in certificate chain"},
       "certificate not trusted (SSL certificate problem: self-signed certificate in certificate "
       "chain)"},
      {{URLError::ServerCertificateUntrusted,
        "SSL: no alternative certificate subject name matches target host name 'example.test'"},
       "host name mismatch (SSL: no alternative certificate subject name matches target host "
       "name 'example.test')"},
      {{URLError::CannotConnectToHost, "Failed to connect to 127.0.0.1 port 1 after 0 ms"},
       "connection refused (Failed to connect to 127.0.0.1 port 1 after 0 ms)"},
      {{URLError::TimedOut, ""}, "timed out"},
  };
  for (const auto& [error, reason] : cases)
    EXPECT_EQ(sampleapp::failureReason(device::URLResult{std::nullopt, {}, error}), reason);
  // A result that has a response and no error has no failure reason.
  EXPECT_EQ(sampleapp::failureReason(device::URLResult{device::URLResponse{}, {}, std::nullopt}),
            std::nullopt);
}

}  // namespace
