// Starts the SDK the way a game does at launch (initialisation with the game
// key, the alpha service mode, a root screen and a delegate), waits for the
// server-information file, and prints what the SDK learnt: its version, the
// device record and the base addresses of every service mode.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/url_loader.h"
#include "device/ui/application.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"

namespace fs = std::filesystem;

namespace {

// Its login callbacks do nothing; the tool only needs some delegate to hand to initSDK.
struct StartupDelegate : RIDORDelegate {
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
};

// The launch delegate builds a root view controller and starts the SDK with the bundle's
// "RIDORGameKey" in `mode` (alpha unless changed), so it must be set on the application before
// launch() is called.
struct Launcher : device::ui::ApplicationDelegate {
  int mode = EServiceModeAlpha;
  bool didFinishLaunching(device::ui::Application& app, const nlohmann::json&) override {
    auto root = std::make_shared<device::ui::ViewController>();
    app.setRootViewController(root);
    RIDOR::initSDK(device::Bundle::main().infoString("RIDORGameKey"), mode, root,
                   std::make_shared<StartupDelegate>());
    return true;
  }
};

// Absent values print as "(none)", so a field the SDK never filled stays visible in the report.
std::string show(const std::optional<std::string>& t) {
  return t ? *t : "(none)";
}

// Resolves the running executable through /proc/self/exe, so the default bundle is the
// SampleApp.app beside the binary, whatever the working directory.
fs::path exeDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Starts the SDK against a platform server and prints what it learnt."};
  std::string home = (fs::temp_directory_path() / "ridor-startup-home").string();
  std::string bundle = (exeDir() / "SampleApp.app").string();
  std::string caFile, infoHost;
  double timeout = 15;
  bool showLog = false;
  cli.add_option("--home", home, "application home folder");
  cli.add_option("--bundle", bundle, "application bundle folder");
  cli.add_option("--ca-file", caFile, "CA certificate of the platform server to trust");
  cli.add_option("--server-info-host", infoHost,
                 "download host (host:port) of the server-information file");
  cli.add_option("--timeout", timeout, "seconds to wait for the server information");
  cli.add_flag("--log", showLog, "print the SDK's log at the end");
  CLI11_PARSE(cli, argc, argv);

  // The order matters: the loop is adopted before anything posts to it, and the home is set before
  // the device profile is loaded from it.
  device::RunLoop::main().adoptCurrentThreadAsMain();
  device::AppHome::set(home);
  device::DeviceProfile::loadFromHome();
  device::Bundle::setMainBundlePath(bundle);
  // Exit code 2 means the bundle folder is missing; exit code 1 is kept for a server that gave no
  // usable information.
  if (!device::Bundle::main().exists()) {
    std::cerr << "ridor-startup: no application bundle at " << bundle << "\n";
    return 2;
  }
  // The host and CA overrides are applied before launch, so they are already in place when the
  // launch delegate starts the SDK.
  if (!infoHost.empty())
    device::Bundle::main().overrideInfoValue(RIDOR::kServerInfoHostKey, infoHost);
  if (!caFile.empty()) device::URLLoader::shared().setCAFile(fs::path(caFile));
  // Echo is turned off so stdout holds only the report; the log text is still kept and is searched
  // below.
  MVLog::setEchoEnabled(false);

  auto launcher = std::make_shared<Launcher>();
  auto& app = device::ui::Application::shared();
  app.setDelegate(launcher);
  app.launch();

  RIDOR& sdk = RIDOR::sharedManager();
  // Stops at the first logged "[checkServerInfo] response" or after `timeout` seconds. A response
  // line alone does not prove the information was usable, so isGetServerInfo is checked at the
  // end.
  const bool answered = device::RunLoop::main().runUntil(
      [] {
        return MVLog::sharedManager().logText().value_or("").find("[checkServerInfo] response") !=
               std::string::npos;
      },
      timeout);

  std::cout << "server information : " << show(RIDOR::serverInfoAddress()) << "\n";
  std::cout << "SDK version        : " << show(sdk.sdkVersion) << " (build " << sdk.versionNumber
            << ")\n";
  std::cout << "game key           : " << show(sdk.gameKey) << "\n";
  std::cout << "device key         : " << show(sdk.deviceInfo->mobileID) << "\n";
  std::cout << "device             : " << show(sdk.deviceInfo->mobileModel) << ", OS "
            << show(sdk.deviceInfo->osVersion) << ", " << show(sdk.deviceInfo->locale) << ", "
            << show(sdk.deviceInfo->carrierName) << "\n";
  const std::pair<const char*, int> modes[] = {{"alpha", EServiceModeAlpha},
                                               {"beta", EServiceModeBeta},
                                               {"real", EServiceModeReal},
                                               {"test", EServiceModeTest}};
  // Switches the global service mode to read each mode's base addresses in turn; the line after
  // the loop restores alpha.
  for (const auto& [name, mode] : modes) {
    RIDOR::setServiceMode(mode);
    std::printf("%-5s platform %s | support %s | coupon %s\n", name,
                show(RIDOR::getPlatformBaseUrl()).c_str(), show(RIDOR::getSupportBaseUrl()).c_str(),
                show(RIDOR::getCouponBaseUrl()).c_str());
  }
  RIDOR::setServiceMode(EServiceModeAlpha);
  if (showLog) std::cout << "\n" << MVLog::sharedManager().logText().value_or("");
  device::URLLoader::shared().shutdown();
  // The report is printed in every case; exit 1 follows a timed-out wait or server information the
  // SDK did not accept.
  if (!answered || !sdk.isGetServerInfo) {
    std::cerr << "ridor-startup: no usable server information from "
              << show(RIDOR::serverInfoAddress()) << "\n";
    return 1;
  }
  return 0;
}
