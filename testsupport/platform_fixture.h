#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/foundation/bundle.h"
#include "device/foundation/url_loader.h"
#include "device/ui/view_controller.h"
#include "platform_server.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/admin_client.h"
#include "testsupport/temp_home.h"

namespace testsupport {

// Records what the SDK tells the game, in order.
class RecordingDelegate : public RIDORDelegate {
 public:
  RecordingDelegate()
      : RIDORDelegate({Op::didFinishedLoginForLink, Op::didFinishedLogout, Op::didFailedLogout,
                       Op::didFinishedGetAccountLinkStatus, Op::didFinishedAgreedPush}) {}

  std::vector<std::string> events;
  // The stored "platformtype" at the moment didFinishedLogin arrived.
  std::optional<std::string> platformTypeAtLogin;

  void didFinishedLogin() override {
    platformTypeAtLogin = MVUtil::getCacheText("platformtype");
    events.push_back("didFinishedLogin");
  }
  void didFailedLogin(int code) override {
    events.push_back("didFailedLogin:" + std::to_string(code));
  }
  void didFinishedLoginForLink() override { events.push_back("didFinishedLoginForLink"); }
  void didFinishedLogout() override { events.push_back("didFinishedLogout"); }
  void didFailedLogout() override { events.push_back("didFailedLogout"); }
  void didFinishedGetAccountLinkStatus() override {
    events.push_back("didFinishedGetAccountLinkStatus");
  }
  void didFinishedAgreedPush() override { events.push_back("didFinishedAgreedPush"); }

  std::string last() const { return events.empty() ? "" : events.back(); }
};

// A device test with the local platform server running in-process over
// HTTPS on a free loopback port (sample configuration, in-memory database),
// an application bundle pointing at it, and the SDK initialised with the
// sample game key, a root screen and a recording delegate.
class PlatformTest : public DeviceTest {
 protected:
  static constexpr const char* kGameKey = "C1F8294BE3A0C57F82D14E9B6A0F3C28";

  void SetUp() override {
    DeviceTest::SetUp();
    MVLog::setEchoEnabled(false);
    startServer();
  }

  // Starts the server, or stops it and starts it again on a new port, with
  // the fixture's options as `adjust` changes them (a database file, its
  // storage budget), and points the bundle at it. The TLS material stays.
  void startServer(const std::function<void(ridor::server::ServerOptions&)>& adjust = {}) {
    if (server_) server_->stop();
    server_.reset();
    auto loaded =
        ridor::server::loadConfig(std::string(RIDOR_SOURCE_DIR) + "/server/sample-config.json");
    ASSERT_TRUE(loaded.config) << loaded.error;
    ridor::server::ServerOptions options;
    options.config = *loaded.config;
    options.tlsDir = (tempPath() / "tls").string();
    options.threads = 8;
    options.requestLog = [this](const std::string& line) {
      std::lock_guard lock(requestsMutex_);
      requests_.push_back(line);
    };
    configureServer(options);
    if (adjust) adjust(options);
    std::string error;
    server_ = ridor::server::PlatformServer::create(options, &error);
    ASSERT_TRUE(server_) << error;
    ASSERT_TRUE(server_->start(&error)) << error;
    device::URLLoader::shared().setCAFile(std::filesystem::path(server_->caCertPath()));
    writeBundle();
  }

  void TearDown() override {
    if (server_) server_->stop();
    DeviceTest::TearDown();
  }

  // Lets a test change the server's options before it starts.
  virtual void configureServer(ridor::server::ServerOptions&) {}

  void writeBundle() {
    const auto dir = tempPath() / "Sample.app";
    std::filesystem::create_directories(dir / "res.bundle");
    const std::string hostPort = server_->baseUrl().substr(std::string("https://").size());
    nlohmann::json info = {{"CFBundleIdentifier", "com.ridor.test"},
                           {"CFBundleShortVersionString", "1.2.3"},
                           {"RIDORServerInfoHost", hostPort}};
    std::ofstream(dir / "Info.json") << info.dump(2);
    std::ofstream(dir / "res.bundle/version") << "3";
    device::Bundle::setMainBundlePath(dir);
  }

  // Initialises the SDK and waits for the server information.
  void initSDK() {
    RIDOR::initSDK(std::string(kGameKey), EServiceModeAlpha, root_, delegate_);
    ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
  }

  // Initialises the SDK and logs in as a guest with a push token.
  void initSDKAndLogInAsGuest() {
    initSDK();
    RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
    RIDOR::Login(EPlatformTypeGuest);
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(delegate_->last(), "didFinishedLogin");
  }

  // Waits until the delegate has heard `count` events and the transport is idle.
  bool waitForEvents(std::size_t count) {
    return runUntil([&] {
      return delegate_->events.size() >= count && device::URLLoader::shared().inFlight() == 0;
    });
  }
  // Waits until every request in flight has been answered and handled.
  bool settle() {
    return runUntil([] { return device::URLLoader::shared().inFlight() == 0; }) &&
           (loop().runPending(), true);
  }

  ridor::server::PlatformServer& server() { return *server_; }
  // An admin request to the server, as an operator sends it (with the admin secret); a POST
  // sends `body` as JSON.
  httplib::Result admin(const std::string& method, const std::string& path,
                        const nlohmann::json& body = nlohmann::json::object()) {
    return adminRequest(*server_, method, path, body);
  }
  // How many requests the server has answered whose line ("POST /v1.0/auth/refresh 200")
  // starts with `prefix`.
  int requestsStartingWith(const std::string& prefix) {
    std::lock_guard lock(requestsMutex_);
    int n = 0;
    for (const auto& line : requests_)
      if (line.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  std::unique_ptr<ridor::server::PlatformServer> server_;
  std::mutex requestsMutex_;
  std::vector<std::string> requests_;
  std::shared_ptr<device::ui::ViewController> root_ =
      std::make_shared<device::ui::ViewController>();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

}  // namespace testsupport
