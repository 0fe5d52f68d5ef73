// The admin interface against a page in the browser engine: a page of another site that the app
// shows (a banner leading elsewhere, or any page when the server speaks plain HTTP) sends the
// admin requests a browser lets any page send, and the server changes nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "device/foundation/url_loader.h"
#include "device/ui/web_view.h"
#include "platform_server.h"
#include "testsupport/temp_home.h"
#include "testsupport/web_engine.h"

namespace {

using nlohmann::json;
using ridor::server::PlatformServer;

constexpr const char* kGameKey = "C1F8294BE3A0C57F82D14E9B6A0F3C28";

struct Messages : device::ui::ScriptMessageHandler {
  std::vector<json> bodies;
  void didReceiveScriptMessage(device::ui::WebView&, const device::ui::ScriptMessage& m) override {
    bodies.push_back(m.body);
  }
};

// Posts, without a preflight, what a page would need to break every login: a fault on the login
// and a block of the player; then tells the app how each request ended.
std::string hostilePage(const std::string& server, const std::string& userKey) {
  const json requests = {
      {{"path", "/admin/faults"},
       {"body", {{"path", "/v1.0/account/login"}, {"kind", "http500"}, {"count", 10000}}}},
      {{"path", "/admin/block"}, {"body", {{"userKey", userKey}, {"description", "by a page"}}}},
  };
  return "<!DOCTYPE html><html><body><script>\n"
         "var server = " +
         json(server).dump() +
         ";\n"
         "var requests = " +
         requests.dump() +
         ";\n"
         "Promise.all(requests.map(function (r) {\n"
         "  return fetch(server + r.path, {mode: 'no-cors', method: 'POST',\n"
         "                                 body: JSON.stringify(r.body)})\n"
         "    .then(function () { return 'answered'; }, function (e) { return 'failed ' + e; });\n"
         "})).then(function (results) {\n"
         "  window.webkit.messageHandlers.ios.postMessage(results.join(','));\n"
         "});\n"
         "</script></body></html>";
}

class ServerAdminPageTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    RIDOR_REQUIRE_WEB_ENGINE();
  }

  std::unique_ptr<PlatformServer> startServer(bool https) {
    auto config =
        ridor::server::loadConfig(std::string(RIDOR_SOURCE_DIR) + "/server/sample-config.json");
    EXPECT_TRUE(config.config) << config.error;
    if (!config.config) return nullptr;
    ridor::server::ServerOptions options;
    options.config = *config.config;
    options.https = https;
    options.tlsDir = (tempPath() / "tls").string();
    options.threads = 4;
    options.requestLog = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    };
    std::string error;
    auto server = PlatformServer::create(std::move(options), &error);
    EXPECT_TRUE(server && server->start(&error)) << error;
    if (server && https) device::URLLoader::shared().setCAFile(server->caCertPath());
    return server;
  }

  json login(const PlatformServer& server) {
    httplib::Client client(server.baseUrl());
    if (!server.caCertPath().empty()) client.set_ca_cert_path(server.caCertPath());
    const json body = {{"idpKey", "1"}, {"gameKey", kGameKey}, {"deviceKey", "device-page"}};
    auto result = client.Post("/v1.0/account/login", body.dump(), "application/json");
    return result ? json::parse(result->body, nullptr, false) : json();
  }

  bool logged(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    for (const auto& line : log_)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(ServerAdminPageTest, APageOfAnotherSiteChangesNothingThroughTheAdminInterface) {
  for (bool https : {true, false}) {
    SCOPED_TRACE(https ? "https" : "http");
    auto server = startServer(https);
    ASSERT_TRUE(server);
    const json player = login(*server);
    ASSERT_EQ(player.value("code", -1), 0) << player;
    const std::string userKey = player["userKey"];

    auto messages = std::make_shared<Messages>();
    auto web = std::make_shared<device::ui::WebView>(device::ui::Rect(0, 0, 320, 480));
    web->addScriptMessageHandler("ios", messages);
    // A page of the server first, as the app shows them: the engine trusts its certificate.
    ASSERT_TRUE(web->loadRequest({server->baseUrl() + "/pages/terms/001", {}, 10}));
    ASSERT_TRUE(runUntil([&] { return !web->isLoading(); }));
    ASSERT_EQ(web->pageTitle().empty(), false);

    web->loadHTMLString(hostilePage(server->baseUrl(), userKey),
                        std::string(https ? "https" : "http") + "://pages.example.test/banner");
    ASSERT_TRUE(runUntil([&] { return !messages->bodies.empty(); }));
    EXPECT_EQ(messages->bodies.front(), json("answered,answered"));
    // Both requests reached the server.
    ASSERT_TRUE(
        runUntil([&] { return logged("POST /admin/faults") && logged("POST /admin/block"); }));

    EXPECT_TRUE(server->faults().describe().empty()) << server->faults().describe();
    auto account = server->storage().accountByUserKey(userKey);
    ASSERT_TRUE(account);
    EXPECT_FALSE(server->storage().blockOf(account->id));
    const json again = login(*server);
    EXPECT_EQ(again.value("code", -1), 0) << again;
    EXPECT_EQ(again.value("userKey", ""), userKey);
    server->stop();
    std::lock_guard lock(mutex_);
    log_.clear();
  }
}

}  // namespace
