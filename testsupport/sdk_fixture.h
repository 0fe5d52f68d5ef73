#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "device/foundation/bundle.h"
#include "device/foundation/url_loader.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/https_server.h"
#include "testsupport/temp_home.h"

namespace testsupport {

// A device test with an application bundle of its own and an HTTPS peer on
// loopback whose CA the device trusts. Routes go on https().server() before
// startServer(); writeBundle() then points the Info.plist's download host of
// the server-information file at that peer.
class SdkTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    https_ = std::make_unique<HttpsServer>(tempPath() / "tls");
  }
  void TearDown() override {
    https_->stop();
    DeviceTest::TearDown();
  }

  void startServer() {
    ASSERT_TRUE(https_->start());
    device::URLLoader::shared().setCAFile(https_->caFile());
  }

  // Writes Info.json (merged over the defaults) and res.bundle/version.
  void writeBundle(const nlohmann::json& info = nlohmann::json::object(),
                   const std::string& version = "7") {
    const auto dir = tempPath() / "Sample.app";
    std::filesystem::create_directories(dir / "res.bundle");
    nlohmann::json all = {{"CFBundleIdentifier", "com.ridor.test"},
                          {"CFBundleShortVersionString", "1.0.0"},
                          {"RIDORServerInfoHost", https_->hostPort()}};
    all.update(info);
    std::ofstream(dir / "Info.json") << all.dump(2);
    std::ofstream(dir / "res.bundle/version") << version;
    device::Bundle::setMainBundlePath(dir);
  }

  HttpsServer& https() { return *https_; }

  // The server information of a peer that is itself the alpha platform server.
  std::string selfServerInfo() const {
    return nlohmann::json{
        {"ServerInfo", {{{"type", "alpha-v1"}, {"ip", https_->baseUrl()}, {"port", "1"}}}}}
        .dump();
  }
  // Serves that information at the information file's path.
  void serveSelfServerInfo() {
    https_->server().Get(RIDOR::kServerInfoPath,
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.set_content(selfServerInfo(), "application/json");
                         });
  }

 private:
  std::unique_ptr<HttpsServer> https_;
};

}  // namespace testsupport
