// Web views in the browser engine (WebKitGTK under a display): navigation
// events, page commands pressed by real clicks, the message bridge, scripts,
// TLS trust through the configured CA, and the load time-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "device/foundation/url_loader.h"
#include "device/ui/web_view.h"
#include "testsupport/https_server.h"
#include "testsupport/loopback_peers.h"
#include "testsupport/stalling_peer.h"
#include "testsupport/temp_home.h"
#include "testsupport/web_engine.h"

namespace {

using namespace device::ui;
using nlohmann::json;
using testsupport::waitForWebEvent;

// A page in the style of the server's: buttons carry their message in
// data-message and one click listener posts it to "ios"; one link posts by
// its own onclick; a script posts values that are not text on demand.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html><head><title>Bridge</title></head><body>
<button type="button" data-message="close:">Close</button>
<button type="button" data-message="web:https://example.com/?q=web:x">Open <b>site</b></button>
<a href="#" onclick="window.webkit.messageHandlers.ios.postMessage('deep:game://x')">Deep</a>
<script>
document.addEventListener('click', function (event) {
  var target = event.target.closest('[data-message]');
  if (target) window.webkit.messageHandlers.ios.postMessage(target.getAttribute('data-message'));
});
function postValues() {
  window.webkit.messageHandlers.ios.postMessage(42);
  window.webkit.messageHandlers.ios.postMessage({kind: 'deep', path: ['a', 1]});
}
</script></body></html>)html";

struct Recorder : ScriptMessageHandler, WebViewNavigationDelegate {
  std::vector<std::string> events;
  std::vector<json> bodies;
  std::vector<WebView*> senders;
  void didReceiveScriptMessage(WebView& w, const ScriptMessage& m) override {
    bodies.push_back(m.body);
    senders.push_back(&w);
  }
  void didStartNavigation(WebView&) override { events.push_back("start"); }
  void didCommitNavigation(WebView&) override { events.push_back("commit"); }
  void didFinishNavigation(WebView&) override { events.push_back("finish"); }
  void didFailProvisionalNavigation(WebView&, const WebError& e) override {
    events.push_back("fail early " + std::to_string(e.code));
    lastError = e.message;
  }
  void didFailNavigation(WebView&, const WebError& e) override {
    events.push_back("fail late " + std::to_string(e.code));
    lastError = e.message;
  }
  // The message of the last failure, for a test's report.
  std::string lastError;
};

class WebKitEngineTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    RIDOR_REQUIRE_WEB_ENGINE();
    server_ = std::make_unique<testsupport::HttpsServer>(tempPath() / "tls");
    server_->server().Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Cache-Control", "max-age=3600");
      res.set_content(kPage, "text/html");
    });
    server_->server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return release_; });
      res.set_content("<html><body>late</body></html>", "text/html");
    });
    ASSERT_TRUE(server_->start());
    device::URLLoader::shared().setCAFile(server_->caFile());
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    if (server_) server_->stop();
    DeviceTest::TearDown();
  }

  std::shared_ptr<WebView> makeView(std::shared_ptr<WebViewConfiguration> configuration = {}) {
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 480), std::move(configuration));
    web->navigationDelegate = recorder_;
    return web;
  }

  ::testing::AssertionResult load(WebView& web, const std::string& path, double timeout = 10) {
    if (!web.loadRequest(
            {server_->baseUrl() + path, URLCachePolicy::ReloadIgnoringLocalCacheData, timeout}))
      return ::testing::AssertionFailure() << path << " was refused";
    auto loaded =
        waitForWebEvent("the page " + path + " to load", [&] { return !web.isLoading(); });
    if (loaded && recorder_->events.back() != "finish")
      return ::testing::AssertionFailure()
             << path << ": " << recorder_->events.back() << " (" << recorder_->lastError << ")";
    return loaded;
  }

  std::unique_ptr<testsupport::HttpsServer> server_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST_F(WebKitEngineTest, RealClicksOnThePageReachTheHandlerAsThePagePostsThem) {
  auto web = makeView();
  web->addScriptMessageHandler("ios", recorder_);
  ASSERT_TRUE(load(*web, "/page"));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start", "commit", "finish"}));
  EXPECT_EQ(web->url(), server_->baseUrl() + "/page");
  EXPECT_EQ(web->pageTitle(), "Bridge");
  ASSERT_EQ(web->pageCommands().size(), 3u);
  EXPECT_EQ(web->pageCommands()[1].label, "Open site");
  EXPECT_EQ(web->pageCommands()[1].handler, "ios");
  EXPECT_EQ(web->pageCommands()[2].message, "deep:game://x");

  for (const auto& command : web->pageCommands()) {
    const std::size_t before = recorder_->bodies.size();
    ASSERT_TRUE(web->tapPageCommand(command)) << command.label;
    ASSERT_TRUE(waitForWebEvent("the message of " + command.label,
                                [&] { return recorder_->bodies.size() > before; }));
    EXPECT_EQ(recorder_->bodies.back(), json(command.message));
    EXPECT_EQ(recorder_->senders.back(), web.get());
  }
  EXPECT_FALSE(web->tapPageCommand({"Missing", "ios", "close:"}));
}

TEST_F(WebKitEngineTest, MessagesThatAreNotTextArriveAsTheValuesPosted) {
  auto web = makeView();
  web->addScriptMessageHandler("ios", recorder_);
  ASSERT_TRUE(load(*web, "/page"));
  web->evaluateJavaScript("postValues()");
  ASSERT_TRUE(
      waitForWebEvent("the two values posted", [&] { return recorder_->bodies.size() == 2; }));
  EXPECT_EQ(recorder_->bodies[0], json(42));
  EXPECT_EQ(recorder_->bodies[1], json({{"kind", "deep"}, {"path", {"a", 1}}}));
}

TEST_F(WebKitEngineTest, ScriptsGiveTheirValueOrTheirError) {
  auto web = makeView();
  ASSERT_TRUE(load(*web, "/page"));
  std::vector<JavaScriptResult> results;
  for (const char* script :
       {"document.title + '!'", "[1, 2].length", "undefined", "throw new Error('broken')"})
    web->evaluateJavaScript(script, [&](const JavaScriptResult& r) { results.push_back(r); });
  ASSERT_TRUE(waitForWebEvent("the four scripts' results", [&] { return results.size() == 4; }));
  EXPECT_EQ(results[0].value, json("Bridge!"));
  EXPECT_EQ(results[1].value, json(2));
  EXPECT_FALSE(results[2].value);
  EXPECT_FALSE(results[2].error);
  ASSERT_TRUE(results[3].error);
  EXPECT_NE(results[3].error->find("broken"), std::string::npos) << *results[3].error;
}

TEST_F(WebKitEngineTest, WebViewsOfOneConfigurationShareItsHandler) {
  auto configuration = std::make_shared<WebViewConfiguration>();
  configuration->userContentController->addScriptMessageHandler("ios", recorder_);
  auto first = makeView(configuration);
  auto second = makeView(configuration);
  ASSERT_TRUE(load(*first, "/page"));
  ASSERT_TRUE(load(*second, "/page"));
  ASSERT_EQ(first->pageCommands().size(), 3u);
  ASSERT_EQ(second->pageCommands().size(), 3u);
  ASSERT_TRUE(second->tapPageCommand(second->pageCommands()[0]));
  ASSERT_TRUE(
      waitForWebEvent("the second view's message", [&] { return recorder_->bodies.size() == 1; }));
  ASSERT_TRUE(first->tapPageCommand(first->pageCommands()[2]));
  ASSERT_TRUE(
      waitForWebEvent("the first view's message", [&] { return recorder_->bodies.size() == 2; }));
  EXPECT_EQ(recorder_->senders, (std::vector<WebView*>{second.get(), first.get()}));
  EXPECT_EQ(recorder_->bodies, (std::vector<json>{"close:", "deep:game://x"}));
}

// Loads that meet the server's certificate at about the same time, before
// it is let through, are each tried again once it is.
TEST_F(WebKitEngineTest, WebViewsThatLoadFromOneServerAtOnceAllTrustIt) {
  const std::string page = server_->baseUrl() + "/page";
  std::vector<std::shared_ptr<WebView>> views;
  for (int i = 0; i < 3; ++i) {
    views.push_back(makeView());
    ASSERT_TRUE(
        views.back()->loadRequest({page, URLCachePolicy::ReloadIgnoringLocalCacheData, 10}));
  }
  ASSERT_TRUE(waitForWebEvent("the three pages to load", [&] {
    return std::none_of(views.begin(), views.end(), [](auto& v) { return v->isLoading(); });
  }));
  EXPECT_EQ(std::count(recorder_->events.begin(), recorder_->events.end(), "finish"), 3)
      << ::testing::PrintToString(recorder_->events);
  for (const auto& view : views) EXPECT_EQ(view->pageTitle(), "Bridge");
}

TEST_F(WebKitEngineTest, AServerTheConfiguredCADidNotSignFailsToLoad) {
  // Another CA: the page's server is not one the configured CA vouches for.
  testsupport::HttpsServer stranger(tempPath() / "other-tls");
  stranger.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPage, "text/html");
  });
  ASSERT_TRUE(stranger.start());
  auto web = makeView();
  ASSERT_TRUE(web->loadRequest({stranger.baseUrl() + "/page", {}, 10}));
  ASSERT_TRUE(
      waitForWebEvent("the untrusted page's load to fail", [&] { return !web->isLoading(); }));
  EXPECT_EQ(recorder_->events.back(),
            "fail early " + std::to_string(device::URLError::ServerCertificateUntrusted));
  EXPECT_TRUE(web->pageCommands().empty());
  stranger.stop();

  // The trusted server's page still loads after that (WebKit now and then
  // gives up at once the attempt that follows a refused certificate).
  ASSERT_TRUE(load(*web, "/page"));
  EXPECT_EQ(recorder_->events.back(), "finish");
  EXPECT_EQ(web->pageTitle(), "Bridge");
}

TEST_F(WebKitEngineTest, ALoadThatOutlastsItsTimeOutStopsAndFails) {
  auto web = makeView();
  ASSERT_TRUE(web->loadRequest({server_->baseUrl() + "/slow", {}, 10}));
  // The time-out counts from the load's start: not while the engine is still
  // starting the page's process (its start is not reported before the run
  // loop runs).
  loop().advance(10.5);
  EXPECT_TRUE(web->isLoading());
  ASSERT_TRUE(
      waitForWebEvent("the slow page's load to start", [&] { return !recorder_->events.empty(); }));
  loop().advance(9);
  EXPECT_TRUE(web->isLoading());
  loop().advance(1.5);
  EXPECT_FALSE(web->isLoading());
  EXPECT_EQ(recorder_->events.back(), "fail early " + std::to_string(device::URLError::TimedOut));
  // What the engine says about the stopped load afterwards changes nothing:
  // a script's answer comes after it.
  bool answered = false;
  web->evaluateJavaScript("1", [&](const JavaScriptResult&) { answered = true; });
  ASSERT_TRUE(waitForWebEvent("a script's answer after the stop", [&] { return answered; }));
  EXPECT_EQ(recorder_->events.back(), "fail early " + std::to_string(device::URLError::TimedOut));
}

// A page that cannot be reached is a failed page, never a loaded one, however
// its address is spelled (WebKit reports the failure at its own spelling:
// default port dropped, host in lower case) and when a redirect leads there.
enum class Unreachable { Refused, RefusedOverTLS, HostInUpperCase, Port80, Port443, Redirected };

class UnreachablePageTest : public WebKitEngineTest,
                            public ::testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachablePageTest, FailsToLoad) {
  const std::string closed = std::to_string(testsupport::closedLoopbackPort());
  ASSERT_NE(closed, "0");
  std::string url;
  switch (GetParam()) {
    case Unreachable::Refused:
      url = "http://127.0.0.1:" + closed + "/page";
      break;
    case Unreachable::RefusedOverTLS:
      url = "https://127.0.0.1:" + closed + "/page";
      break;
    case Unreachable::HostInUpperCase:
      url = "http://LOCALHOST:" + closed + "/page";
      break;
    case Unreachable::Port80:
    case Unreachable::Port443: {
      const int port = GetParam() == Unreachable::Port80 ? 80 : 443;
      if (!testsupport::refusedOnLoopback(port))
        GTEST_SKIP() << "something listens on port " << port << " of this machine";
      url = (port == 80 ? "http" : "https") + std::string("://127.0.0.1:") +
            std::to_string(port) + "/page";
      break;
    }
    case Unreachable::Redirected:
      server_->server().Get("/away", [closed](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("https://127.0.0.1:" + closed + "/page");
      });
      url = server_->baseUrl() + "/away";
      break;
  }
  auto web = makeView();
  ASSERT_TRUE(web->loadRequest({url, {}, 10}));
  ASSERT_TRUE(waitForWebEvent("the load of " + url + " to end", [&] { return !web->isLoading(); }));
  EXPECT_EQ(recorder_->events,
            (std::vector<std::string>{
                "start", "fail early " + std::to_string(device::URLError::CannotConnectToHost)}));
  EXPECT_TRUE(web->pageCommands().empty());
}

std::string addressName(const ::testing::TestParamInfo<Unreachable>& info) {
  const char* names[] = {"Refused", "RefusedOverTLS", "HostInUpperCase",
                         "Port80",  "Port443",        "Redirected"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Addresses, UnreachablePageTest,
                         ::testing::Values(Unreachable::Refused, Unreachable::RefusedOverTLS,
                                           Unreachable::HostInUpperCase, Unreachable::Port80,
                                           Unreachable::Port443, Unreachable::Redirected),
                         addressName);

// A load that has not finished when its time-out passes fails, whatever it
// waits for: the connection taken and nothing more, the TLS hello read and
// never answered, the request read and never answered, the answer begun and
// never ended.
struct Stall {
  testsupport::StallingPeer::Stage stage;
  bool tls;
  const char* name;
};

class StalledLoadTest : public WebKitEngineTest, public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledLoadTest, FailsWhenItsTimeOutPasses) {
  using Stage = testsupport::StallingPeer::Stage;
  const Stall stall = GetParam();
  testsupport::StallingPeer peer(stall.stage,
                                 stall.tls ? std::optional(tempPath() / "tls") : std::nullopt);
  ASSERT_TRUE(peer.start());
  auto web = makeView();
  ASSERT_TRUE(web->loadRequest({peer.baseUrl() + "/page", {}, 10}));
  // A page whose answer has begun is shown as it comes.
  const std::size_t events = stall.stage == Stage::Answer ? 2 : 1;
  ASSERT_TRUE(waitForWebEvent("the load to start and reach its stage", [&] {
    return recorder_->events.size() == events && peer.reached() > 0;
  }));
  loop().advance(9);
  EXPECT_TRUE(web->isLoading());
  loop().advance(1.5);
  EXPECT_FALSE(web->isLoading());
  // What the engine says about the stopped load afterwards changes nothing.
  bool answered = false;
  web->evaluateJavaScript("1", [&](const JavaScriptResult&) { answered = true; });
  ASSERT_TRUE(waitForWebEvent("a script's answer after the stop", [&] { return answered; }));
  const std::string timedOut = std::to_string(device::URLError::TimedOut);
  EXPECT_EQ(recorder_->events,
            stall.stage == Stage::Answer
                ? (std::vector<std::string>{"start", "commit", "fail late " + timedOut})
                : (std::vector<std::string>{"start", "fail early " + timedOut}));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StalledLoadTest,
    ::testing::Values(Stall{testsupport::StallingPeer::Stage::Connected, false, "HttpConnected"},
                      Stall{testsupport::StallingPeer::Stage::Request, false, "HttpRequest"},
                      Stall{testsupport::StallingPeer::Stage::Answer, false, "HttpAnswer"},
                      Stall{testsupport::StallingPeer::Stage::Connected, true, "HttpsConnected"},
                      Stall{testsupport::StallingPeer::Stage::Handshake, true, "HttpsHandshake"},
                      Stall{testsupport::StallingPeer::Stage::Request, true, "HttpsRequest"},
                      Stall{testsupport::StallingPeer::Stage::Answer, true, "HttpsAnswer"}),
    [](const auto& info) { return std::string(info.param.name); });

// WebKit gives up a TLS handshake that gets no answer by itself, before the
// load's time-out: that attempt is tried again, not taken for a finished load,
// and the load fails when its time-out passes.
TEST_F(WebKitEngineTest, AnAttemptWebKitGivesUpByItselfIsNotAFinishedLoad) {
  testsupport::StallingPeer peer(testsupport::StallingPeer::Stage::Handshake, tempPath() / "tls");
  ASSERT_TRUE(peer.start());
  auto web = makeView();
  ASSERT_TRUE(web->loadRequest({peer.baseUrl() + "/page", {}, 10}));
  ASSERT_TRUE(waitForWebEvent("WebKit to give up its first attempt and try again",
                              [&] { return peer.reached() >= 2 || !web->isLoading(); }));
  EXPECT_TRUE(web->isLoading());
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"start"});
  loop().advance(10.5);
  EXPECT_FALSE(web->isLoading());
  EXPECT_EQ(recorder_->events,
            (std::vector<std::string>{"start",
                                      "fail early " + std::to_string(device::URLError::TimedOut)}));
}

// The page processes this test program started (their name as the system
// shows it is cut to 15 letters).
std::vector<pid_t> pageProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == "WebKitWebProces")
      found.push_back(std::stoi(line.substr(0, open)));
  }
  return found;
}

TEST_F(WebKitEngineTest, ALoadWhosePageProcessEndsFails) {
  auto web = makeView();
  ASSERT_TRUE(web->loadRequest({server_->baseUrl() + "/slow", {}, 10}));
  ASSERT_TRUE(
      waitForWebEvent("the slow page's load to start", [&] { return !recorder_->events.empty(); }));
  const auto processes = pageProcesses();
  ASSERT_EQ(processes.size(), 1u);
  ::kill(processes[0], SIGKILL);
  ASSERT_TRUE(waitForWebEvent("the load to fail", [&] { return !web->isLoading(); }));
  EXPECT_EQ(recorder_->events.back(), "fail early " + std::to_string(device::URLError::Unknown));

  // The view loads again, in a new process.
  ASSERT_TRUE(load(*web, "/page"));
  EXPECT_EQ(web->pageTitle(), "Bridge");
}

}  // namespace
