// ridor-sample: the sample application. It starts as the phone would start
// it (the SDK, the logo, then the main menu) and is driven either by a
// person at the console or, with --run-test, by its own test screen.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/AppDelegate.h"
#include "app/SampleApp.h"
#include "app/ServerCheck.h"
#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/log_line.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/stored_json.h"
#include "device/foundation/terminal_text.h"
#include "device/foundation/url_loader.h"
#include "device/frontends/console/console_frontend.h"
#include "device/frontends/desktop/desktop_module.h"
#include "device/services/push_messaging.h"
#include "device/ui/application.h"
#include "harness/MVTestReporter.h"
#include "harness/MVTestRunner.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"

namespace fs = std::filesystem;

namespace {

fs::path exeDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

// A calendar time written "YYYY-MM-DDTHH:MM:SSZ" (UTC); nothing when the text
// is not one.
std::optional<std::chrono::system_clock::time_point> utcTime(const std::string& text) {
  std::tm fields{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields);
  if (!end || *end) return std::nullopt;
  return std::chrono::system_clock::from_time_t(::timegm(&fields));
}

fs::path defaultHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return fs::path(xdg) / "ridor/sample-home";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local/share/ridor/sample-home";
  return fs::temp_directory_path() / "ridor-sample-home";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"RIDOR sample application"};
  std::string home = defaultHome().string();
  std::string bundle = (exeDir() / "SampleApp.app").string();
  std::string serverInfo;
  std::string caFile = (exeDir() / "../../run/tls/ca.pem").lexically_normal().string();
  std::string testType;
  long count = 1;
  std::string script;
  std::string launchPush;
  bool exportReport = false, showLog = false, manualClock = false, allowHttp = false;
  double timeout = 300;
  cli.add_option("--home", home, "application home folder");
  cli.add_option("--bundle", bundle, "application bundle folder");
  cli.add_option("--server-info", serverInfo,
                 "the platform server's address (https://host:port), or the address of its "
                 "server-information file");
  auto* caOption = cli.add_option(
      "--ca-file", caFile,
      "CA certificate of the platform server to trust (default: " + caFile + ", when it is there)");
  cli.add_flag("--allow-http", allowHttp,
               "accept plain-HTTP platform addresses on a loopback host (a local server "
               "started with --http)");
  cli.add_option("--run-test", testType,
                 "run the load test without a person: FT-A1 (guest logins) or FT-A2 (guest "
                 "logins, each followed by a logout); exits with status 1 when a run failed, the "
                 "server could not be reached or --timeout passed")
      ->check(CLI::IsMember({"FT-A1", "FT-A2"}));
  const std::string countRange = "from 1 to " + std::to_string(MVTestRunner::kMaxCount);
  cli.add_option("--count", count, "number of runs for --run-test: a whole number " + countRange)
      ->check(CLI::Validator(
          [countRange](std::string& text) -> std::string {
            long value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
                value > MVTestRunner::kMaxCount)
              return "the count of runs is a whole number " + countRange + " (given: " + text + ")";
            return {};
          },
          "1 <= N <= " + std::to_string(MVTestRunner::kMaxCount)));
  cli.add_flag("--export", exportReport, "export Report.xlsx after --run-test");
  cli.add_option("--timeout", timeout,
                 "seconds --run-test may take in all, more than 0 and at most a day (default 300)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || !(value > 0) ||
                value > sampleapp::kLongestTimeoutSeconds)
              return "the time-out is a number of seconds, more than 0 and at most " +
                     std::to_string(static_cast<long>(sampleapp::kLongestTimeoutSeconds)) +
                     " (given: " + text + ")";
            return {};
          },
          "0 < SECONDS <= 86400"));
  cli.add_flag("--log", showLog, "echo the SDK's log to standard error");
  cli.add_option("--script", script, "console commands from this file instead of standard input");
  cli.add_option("--launch-push", launchPush,
                 "launch as if the person opened this push: a JSON file with the notification's "
                 "payload");
  std::string frontendName;
  cli.add_option("--frontend", frontendName,
                 "desktop (a window) or console; default: desktop when there is a display and "
                 "standard input is a terminal, console otherwise")
      ->check(CLI::IsMember({"desktop", "console"}));
  auto* manualClockOption = cli.add_flag(
      "--manual-clock", manualClock,
      "time passes at once: only through \"wait\" in the console; with --run-test the app's "
      "own delays pass at once, and the report's dates and latencies still come from the real "
      "clock");
  std::string clockStart;
  cli.add_option("--clock-start", clockStart,
                 "with --manual-clock: the time the clock starts at, YYYY-MM-DDTHH:MM:SSZ (UTC); "
                 "default: now")
      ->needs(manualClockOption)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return utcTime(text) ? "" : "not a time YYYY-MM-DDTHH:MM:SSZ: " + text;
          },
          "TIME"));
  CLI11_PARSE(cli, argc, argv);

  auto& loop = device::RunLoop::main();
  loop.adoptCurrentThreadAsMain();
  const bool console = testType.empty();
  if (manualClock) {
    loop.setClock(clockStart.empty() ? std::make_shared<device::ManualClock>()
                                     : std::make_shared<device::ManualClock>(*utcTime(clockStart)));
  }
  device::AppHome::set(home);
  device::DeviceProfile::loadFromHome();
  RIDOR::setAllowsPlainHTTPOnLoopback(allowHttp);
  device::Bundle::setMainBundlePath(bundle);
  if (!device::Bundle::main().exists()) {
    std::cerr << "ridor-sample: no application bundle at " << bundle << "\n";
    return 2;
  }
  if (!serverInfo.empty()) {
    std::string error;
    const auto host = sampleapp::serverInfoHost(serverInfo, allowHttp, &error);
    if (!host) {
      std::cerr << "ridor-sample: " << error << "\n";
      return 2;
    }
    device::Bundle::main().overrideInfoValue(RIDOR::kServerInfoHostKey, *host);
  }
  // The default CA file is used when it is there; one that was asked for
  // must be usable, or every request would fail for a reason shown nowhere.
  if (caOption->count() > 0 || fs::exists(caFile)) {
    if (auto problem = sampleapp::caFileProblem(caFile)) {
      std::cerr << "ridor-sample: --ca-file: " << *problem << "\n";
      return 2;
    }
    device::URLLoader::shared().setCAFile(fs::path(caFile));
  }
  MVLog::setEchoEnabled(showLog);

  nlohmann::json launchOptions = nlohmann::json::object();
  if (!launchPush.empty()) {
    // Read as the stored files are: a regular file only, without blocking,
    // and no larger than a pretty-printed payload can sensibly be.
    const auto read = device::readRegularFile(launchPush, sampleapp::kMaxLaunchPushFileBytes);
    std::string why = read.problem;
    auto payload =
        read.text ? device::ui::remoteNotificationPayload(*read.text, &why) : std::nullopt;
    if (!payload) {
      std::cerr << "ridor-sample: --launch-push: " << launchPush
                << " is not a push payload: " << why << "\n";
      return 2;
    }
    launchOptions[device::ui::kLaunchOptionsRemoteNotificationKey] = std::move(*payload);
  }

  // The SDK fetches the server information at launch and tells no one why
  // that failed; one request of our own says why, on standard error.
  sampleapp::ServerCheck check(std::cerr);
  const auto infoAddress = RIDOR::serverInfoAddress();
  bool serverInfoReachable = false;
  if (!infoAddress) {
    std::cerr << "ridor-sample: no server-information host in the bundle; give --server-info\n";
  } else {
    serverInfoReachable =
        !check.check("cannot fetch the server information from", *infoAddress, true).has_value();
  }
  // Pushes sent to this installation's token come over the platform server's
  // push channel, on the host that serves the server information.
  auto& messaging = device::services::PushMessaging::messaging();
  if (infoAddress) {
    messaging.listen(infoAddress->substr(
        0, infoAddress->size() - std::string_view(RIDOR::kServerInfoPath).size()));
  }

  if (console) {
    // Web pages run in WebKitGTK when there is a display (a desktop, or Xvfb
    // started by scripts/run), so their buttons can be pressed from here.
    std::ifstream file;
    if (!script.empty()) {
      file.open(script);
      if (!file) {
        std::cerr << "ridor-sample: cannot read " << script << "\n";
        return 2;
      }
    }
    // WebKitGTK and GTK come with the desktop module, loaded only here.
    std::string noEngine;
    auto* desktop = device::frontends::loadDesktopModule(&noEngine);
    const bool engine = desktop && desktop->startWebEngine(&noEngine);
    if (frontendName.empty())
      frontendName = engine && ::isatty(STDIN_FILENO) ? "desktop" : "console";
    if (frontendName == "desktop") {
      if (!engine) {
        std::cerr << "ridor-sample: --frontend desktop: " << noEngine << "\n";
        return 2;
      }
      if (script.empty()) desktop->useDesktopBrowser();
      // Screenshots named without a folder go to the application's documents.
      std::string why;
      auto frontend = desktop->openWindow(std::cout,
                                          {.manualClock = manualClock,
                                           .echoCommands = !script.empty(),
                                           .screenshotFolder = device::AppHome::documents(),
                                           .title = "ridor-sample"},
                                          &why);
      if (!frontend) {
        std::cerr << "ridor-sample: --frontend desktop: " << why << "\n";
        return 2;
      }
      auto delegate = sampleapp::launch(launchOptions);
      // Commands from a script, or from the terminal beside the window.
      int status = 0;
      if (!script.empty()) {
        status = frontend->run(file);
      } else if (::isatty(STDIN_FILENO)) {
        status = frontend->run(std::cin);
      } else {
        status = frontend->run();
      }
      frontend.reset();
      messaging.stopListening();
      device::URLLoader::shared().shutdown();
      return status;
    }
    if (engine) {
      std::cout << "web pages: WebKitGTK\n";
      // A scripted session only records what it would open in the browser.
      if (script.empty()) desktop->useDesktopBrowser();
    } else {
      std::cout << "web pages: static, without scripts (" << noEngine << ")\n";
    }
    // The terminal belongs to the console; the SDK's log stays in memory
    // unless asked for.
    device::frontends::ConsoleFrontend frontend(
        std::cout, {.manualClock = manualClock, .echoCommands = !script.empty()});
    auto delegate = sampleapp::launch(launchOptions);
    const int status = script.empty() ? frontend.run(std::cin) : frontend.run(file);
    messaging.stopListening();
    device::URLLoader::shared().shutdown();
    return status;
  }

  if (!serverInfoReachable) {
    messaging.stopListening();
    device::URLLoader::shared().shutdown();
    return 1;
  }
  auto delegate = sampleapp::launch(launchOptions);
  sampleapp::LoadTestOptions options;
  options.type = testType == "FT-A2" ? 1 : 0;
  options.count = count;
  options.exportReport = exportReport;
  options.timeoutSeconds = timeout;
  auto result = sampleapp::runLoadTest(options, ::isatty(STDOUT_FILENO) ? &std::cout : nullptr);
  // The test screen's lines carry the server's texts (its codes and messages).
  std::cout << device::terminalLines(result.logView);
  if (!result.summary.empty()) std::cout << "summary: " << result.summary << "\n";
  if (result.report) std::cout << "report: " << result.report->string() << "\n";
  const auto records = MVTestReporter::sharedInstance().testActors.value_or(
      std::vector<std::shared_ptr<MVTestBaseActor>>{});
  int status = 0;
  if (!result.completed) {
    std::cerr << "ridor-sample: " << result.error << "\n";
    status = 1;
  }
  const auto failed = std::count_if(records.begin(), records.end(),
                                    [](const auto& r) { return r->result != "Passed"; });
  if (failed > 0) {
    std::cerr << "ridor-sample: " << failed << " of " << records.size() << " runs failed\n";
    status = 1;
  }
  if (!RIDOR::sharedManager().isGetServerInfo) {
    // Out of time, the server information may only not have come yet.
    if (!result.timedOut) {
      std::cerr << "ridor-sample: the server information from "
                << device::printableLogLine(*infoAddress, device::kMaxLogLineBytes / 4)
                << " could not be used\n";
    }
    status = 1;
  } else if (std::any_of(records.begin(), records.end(),
                         [](const auto& r) { return r->responseCode == "-1002"; })) {
    // Runs that got no answer: say why the platform server is out of reach.
    if (const auto base = RIDOR::getPlatformBaseUrl(); base && !base->empty())
      check.check("requests to the platform server fail:", *base, false);
  }
  messaging.stopListening();
  device::URLLoader::shared().shutdown();
  return status;
}
