// Runs the SDK's screens in the terminal: the SDK starts as a game starts
// it, shows its logo and then its login popup, and the console front end
// shows each screen and takes commands (from a script file or standard
// input). A small home screen opens the other SDK screens.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/clock.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/url_loader.h"
#include "device/frontends/console/console_frontend.h"
#include "device/ui/application.h"
#include "device/ui/controls.h"
#include "device/ui/storyboard.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/RIDORScreens.h"

namespace fs = std::filesystem;
using namespace device::ui;

namespace {

fs::path exeDir() {
  // Reads the Linux /proc link to the running binary, so the default bundle sits beside it;
  // read_symlink throws a filesystem_error when the link cannot be read.
  return fs::read_symlink("/proc/self/exe").parent_path();
}

// Presents a scene of "Views" on the game root, as a host does.
std::shared_ptr<ViewController> presentViewsScene(const char* scene) {
  // Unlike the SDK's own scene loading, a failure here is not logged; the screen is returned even
  // when there is no root to present it.
  auto screen = Storyboard::instantiate("Views", scene);
  auto root = RIDOR::getGameRootViewController();
  if (screen && root) root->presentViewController(screen, true);
  return screen;
}

// The demo's own home screen: one button per SDK screen.
class DemoHomeViewController : public ViewController {
 public:
  DemoHomeViewController() {
    restorationIdentifier = "Demo";
    bindAction("pushLogin", [](View*) { RIDOR::ShowLoginPopup(); });
    bindAction("pushLogo", [](View*) { RIDOR::ShowLogoPopup(false); });
    bindAction("pushLogView", [](View*) { presentViewsScene("LogViewer"); });
    bindAction("pushSettings", [](View*) {
      // The account screen becomes the root while it shows, as in a host.
      if (auto info = presentViewsScene("AccountInfo")) {
        // The root is replaced only when the scene was made, and the same controller is also
        // handed over as the account info screen.
        RIDOR::replacGameRootViewController(info);
        RIDOR::setAccountInfoViewController(info);
      }
    });
    bindAction("pushLogout", [](View*) { RIDOR::Logout(); });
  }

  void viewDidLoad() override {
    // Each title also names its button, for example "buttonLogin", and each action matches a name
    // bound in the constructor.
    const std::pair<const char*, const char*> buttons[] = {{"Login", "pushLogin"},
                                                           {"Logo", "pushLogo"},
                                                           {"Account", "pushSettings"},
                                                           {"Log", "pushLogView"},
                                                           {"Logout", "pushLogout"}};
    // Buttons are 44 high with 10 points between them, so they stack at y = 40, 94, 148, 202 and
    // 256.
    double y = 40;
    for (const auto& [title, action] : buttons) {
      auto b = std::make_shared<Button>(Rect(20, y, 200, 44));
      b->name = std::string("button") + title;
      b->title = title;
      b->addTarget(ControlEvent::TouchUpInside, action,
                   [this, action = std::string(action)](View* s) { performAction(action, s); });
      view()->addSubview(b);
      y += 54;
    }
  }
};

class DemoDelegate : public RIDORDelegate {
 public:
  explicit DemoDelegate(device::frontends::ConsoleFrontend& console)
      : RIDORDelegate({Op::didFinishedLoginForLink, Op::didFinishedShowLogo, Op::didFinishedLogout,
                       Op::didFailedLogout, Op::didFinishedGetAccountLinkStatus}),
        console_(console) {}

  void didFinishedLogin() override {
    auto user = RIDOR::getUser();
    // A missing user or UID prints an empty key.
    console_.note("didFinishedLogin - UserKey : " +
                  (user ? user->platformUID.value_or("") : std::string()));
    // After a login, the facade is asked to refresh its account info screen.
    RIDOR::updateAccountInfoViewController();
  }
  void didFailedLogin(int code) override {
    console_.note("didFailedLogin - code : " + std::to_string(code));
  }
  void didFinishedLoginForLink() override { console_.note("didFinishedLoginForLink"); }
  void didFinishedLogout() override { console_.note("didFinishedLogout"); }
  void didFailedLogout() override { console_.note("didFailedLogout"); }
  void didFinishedGetAccountLinkStatus() override {
    console_.note("didFinishedGetAccountLinkStatus");
  }
  void didFinishedShowLogo() override {
    console_.note("didFinishedShowLogo");
    // The logo closes itself right after this callback; the popup follows.
    device::RunLoop::main().post([] { RIDOR::ShowLoginPopup(); });
  }

 private:
  device::frontends::ConsoleFrontend& console_;
};

struct Launcher : ApplicationDelegate {
  std::shared_ptr<RIDORDelegate> sdkDelegate;
  // The root is set on the application before initSDK receives it as the game root; the launch
  // options are not used.
  bool didFinishLaunching(Application& app, const nlohmann::json&) override {
    auto root = std::make_shared<DemoHomeViewController>();
    app.setRootViewController(root);
    // The game key is the bundle's info value "RIDORGameKey", and the SDK runs in alpha service
    // mode.
    RIDOR::initSDK(device::Bundle::main().infoString("RIDORGameKey"), EServiceModeAlpha, root,
                   sdkDelegate);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Shows the SDK's screens in the terminal and takes commands."};
  std::string home = (fs::temp_directory_path() / "ridor-console-home").string();
  std::string bundle = (exeDir() / "SampleApp.app").string();
  std::string caFile, infoHost, script;
  bool manualClock = false;
  cli.add_option("--home", home, "application home folder");
  cli.add_option("--bundle", bundle, "application bundle folder");
  cli.add_option("--ca-file", caFile, "CA certificate of the platform server to trust");
  cli.add_option("--server-info-host", infoHost,
                 "download host (host:port) of the server-information file");
  cli.add_option("--script", script, "read commands from this file instead of standard input");
  cli.add_flag("--manual-clock", manualClock,
               "let time pass only through \"wait\", at once (scripted sessions)");
  // CLI11_PARSE returns from main on --help or on a bad option.
  CLI11_PARSE(cli, argc, argv);

  auto& loop = device::RunLoop::main();
  // The calling thread becomes the main run loop's thread before anything is posted to it.
  loop.adoptCurrentThreadAsMain();
  // With a manual clock, delayed tasks such as the logo's 3.5-second timer fire only when "wait"
  // moves time forward.
  if (manualClock) loop.setClock(std::make_shared<device::ManualClock>());
  device::AppHome::set(home);
  // The device profile is read from the home folder, so AppHome has to be set first.
  device::DeviceProfile::loadFromHome();
  device::Bundle::setMainBundlePath(bundle);
  if (!device::Bundle::main().exists()) {
    std::cerr << "ridor-console-demo: no application bundle at " << bundle << "\n";
    return 2;
  }
  // An empty host leaves the bundle's own server-information host in place.
  if (!infoHost.empty())
    device::Bundle::main().overrideInfoValue(RIDOR::kServerInfoHostKey, infoHost);
  if (!caFile.empty()) device::URLLoader::shared().setCAFile(fs::path(caFile));
  std::ifstream file;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      std::cerr << "ridor-console-demo: cannot read " << script << "\n";
      return 2;
    }
  }
  // The terminal belongs to the console; the SDK's log stays in memory.
  MVLog::setEchoEnabled(false);

  device::frontends::ConsoleFrontend console(
      std::cout, {.manualClock = manualClock, .echoCommands = !script.empty()});
  // Classes are registered before launch so that the storyboard "Views" can make the SDK's scenes.
  RIDORScreens::registerClasses();
  auto launcher = std::make_shared<Launcher>();
  // The delegate is attached before launch, because didFinishLaunching hands it to initSDK.
  launcher->sdkDelegate = std::make_shared<DemoDelegate>(console);
  auto& app = Application::shared();
  app.setDelegate(launcher);
  app.launch();
  // The logo is asked for after launch, once initSDK has the game root;
  // DemoDelegate::didFinishedShowLogo then opens the login popup.
  RIDOR::ShowLogoPopup(false);

  // The console runs the session from the script or standard input, and its result becomes the
  // exit status.
  const int status = script.empty() ? console.run(std::cin) : console.run(file);
  // The loader is shut down after the session ends, before main returns.
  device::URLLoader::shared().shutdown();
  return status;
}
