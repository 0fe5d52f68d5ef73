// The SDK's guest login against libcurl sending the same requests over one kept connection.
//
//   build/bin/ridor-bench-login-vs-curl [--runs K] [--log-echo] 2>/dev/null
//
// The platform server runs in this process on a free loopback port (its own CA, a database
// file in a temporary folder). The SDK is initialised against it on the real clock with the
// sample bundle's screens. One guest login is first sent through a recording relay to learn
// the requests the SDK sends for it (method, path, header fields, body, in order); then, K
// times and alternating:
//   - SDK: tap "buttonGuest" of the login popup and time until didFinishedLogin, less the
//     delayed-login wait as it actually ran (from the "[login] isAuto" log line to the line of
//     the delayed "[excuteLogin]" remote log entry);
//   - curl: one libcurl easy handle, kept for the whole program (so its connection is kept
//     across runs, as the SDK's are), sends the recorded requests in order, each after the
//     previous answer; the access tokens in "x-user-token" are swapped for the ones the
//     server gave this side, in the same roles.
// Prints the medians, their ratio and the number of runs. The SDK's log echo to standard
// error is off unless --log-echo is given.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/url_loader.h"
#include "device/ui/controls.h"
#include "device/ui/view_controller.h"
#include "platform_server.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/screens/RIDORScreens.h"
#include "testsupport/https_server.h"
#include "testsupport/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kGameKey = "C1F8294BE3A0C57F82D14E9B6A0F3C28";

struct RecordedRequest {
  std::string method;
  std::string path;  // with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Hears the SDK's login outcome and when it arrived.
class TimingDelegate : public RIDORDelegate {
 public:
  int finished = 0;
  int failed = 0;
  int lastFailure = 0;
  Clock::time_point finishedAt;

  void didFinishedLogin() override {
    finishedAt = Clock::now();
    ++finished;
  }
  void didFailedLogin(int code) override {
    lastFailure = code;
    ++failed;
  }
};

// Times the delayed-login wait from the log: it starts when "[login] isAuto" is logged (just
// before the delayed task is scheduled) and ends with the first line of the delayed task,
// the one that carries its "[excuteLogin]" remote log entry.
class WaitWatcher : public MVLogDelegate {
 public:
  void didPushedLog(const std::string& line) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (line.find("[login] isAuto : 1") != std::string::npos) {
      start_ = now;
      end_.reset();
      answered_.reset();
    } else if (!answered_ && line.find("[login] response : ") != std::string::npos) {
      answered_ = now;
    } else if (start_ && !end_ && line.find("[excuteLogin] type : ") != std::string::npos) {
      end_ = now;
    }
    if (line.rfind(kSentPrefix, 0) == 0) sent_.push_back(line.substr(kSentPrefix.size()));
  }
  // The transport's lines of the requests sent so far, in the order they were handed to it:
  // "<URLRequest: POST https://...>" and, for a body, "\nbody : " and the body (masked).
  std::vector<std::string> takeSent() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  void reset() {
    std::lock_guard lock(mutex_);
    start_.reset();
    end_.reset();
    answered_.reset();
  }
  // When the login's answer was logged on the main thread; absent when it was not.
  std::optional<Clock::time_point> answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  // The wait of the last login, zero when it had none.
  Clock::duration wait() const {
    std::lock_guard lock(mutex_);
    return start_ && end_ ? *end_ - *start_ : Clock::duration::zero();
  }

 private:
  static constexpr std::string_view kSentPrefix = "[sendAsyncRequest] request : ";
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> start_, end_, answered_;
  std::vector<std::string> sent_;
};

// The recorded requests in the order the SDK sent them. The relay records them in the order
// they arrived, which differs when the SDK's connections race; the transport's log lines
// give the sending order, and a request is matched to its line by method, address and the
// longest shared start of the body (the logged body has its secrets masked).
std::vector<RecordedRequest> inSendingOrder(std::vector<RecordedRequest> arrived,
                                            const std::vector<std::string>& sentLines,
                                            const std::string& base) {
  std::vector<RecordedRequest> ordered;
  for (const auto& line : sentLines) {
    const std::string open = "<URLRequest: ";
    const auto space = line.find(' ', open.size());
    const auto close = line.find('>', space);
    if (line.rfind(open, 0) != 0 || space == std::string::npos || close == std::string::npos)
      continue;
    const std::string method = line.substr(open.size(), space - open.size());
    std::string url = line.substr(space + 1, close - space - 1);
    if (url.rfind(base, 0) == 0) url.erase(0, base.size());
    const auto bodyAt = line.find("\nbody : ", close);
    const std::string body = bodyAt == std::string::npos ? "" : line.substr(bodyAt + 8);
    auto best = arrived.end();
    std::size_t bestShared = 0;
    for (auto it = arrived.begin(); it != arrived.end(); ++it) {
      if (it->method != method || it->path != url) continue;
      const auto shared = static_cast<std::size_t>(
          std::mismatch(body.begin(), body.end(), it->body.begin(), it->body.end()).first -
          body.begin());
      if (best == arrived.end() || shared > bestShared) best = it, bestShared = shared;
    }
    if (best == arrived.end()) continue;
    ordered.push_back(*best);
    arrived.erase(best);
  }
  // Anything not matched keeps its place of arrival at the end.
  ordered.insert(ordered.end(), arrived.begin(), arrived.end());
  return ordered;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Header fields that the HTTP layer writes itself; the rest are replayed as recorded.
bool isTransportField(const std::string& name) {
  static const std::vector<std::string> own = {"host",        "content-length", "connection",
                                               "remote_addr", "remote_port",    "local_addr",
                                               "local_port"};
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return std::find(own.begin(), own.end(), lower) != own.end();
}

size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The access token of a login answer, empty when it has none.
std::string accessTokenOf(const std::string& answer) {
  auto json = nlohmann::json::parse(answer, nullptr, false);
  if (!json.is_object() || !json.contains("accessToken") || !json["accessToken"].is_string())
    return "";
  return json["accessToken"].get<std::string>();
}

// libcurl with one easy handle for every request of every run: one kept connection.
class CurlSide {
 public:
  CurlSide(std::string baseUrl, const std::string& caFile) : base_(std::move(baseUrl)) {
    curl_ = curl_easy_init();
    curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 10L);
  }
  ~CurlSide() { curl_easy_cleanup(curl_); }

  // Sends the requests in order. `previousToken` is the token the SDK held before the
  // recorded login, `newToken` the one that login gave it: in this run they stand for this
  // side's last token and the one this run's login answers. False on any failure.
  bool run(const std::vector<RecordedRequest>& requests, const std::string& recordedPrevious,
           const std::string& recordedNew) {
    std::string current;
    for (const auto& r : requests) {
      curl_slist* fields = nullptr;
      // libcurl's own defaults that the SDK's request did not carry are left out.
      fields = curl_slist_append(fields, "Accept:");
      fields = curl_slist_append(fields, "Expect:");
      for (const auto& [name, value] : r.headers) {
        std::string v = value;
        if (!recordedNew.empty() && v == recordedNew)
          v = current;
        else if (!recordedPrevious.empty() && v == recordedPrevious)
          v = lastToken_;
        fields = curl_slist_append(fields, (name + ": " + v).c_str());
      }
      const std::string url = base_ + r.path;
      curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, fields);
      if (r.method == "POST") {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
      } else {
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
      }
      answer_.clear();
      const CURLcode rc = curl_easy_perform(curl_);
      curl_slist_free_all(fields);
      long status = 0;
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
      long opened = 0;
      curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &opened);
      connectionsOpened_ += opened;
      if (rc != CURLE_OK || status != 200) {
        std::cerr << "curl: " << r.method << " " << r.path << " failed: " << curl_easy_strerror(rc)
                  << " status " << status << "\n";
        return false;
      }
      if (r.path.find("/account/login") != std::string::npos) {
        current = accessTokenOf(answer_);
        if (current.empty()) {
          std::cerr << "curl: the login answer has no access token: " << answer_ << "\n";
          return false;
        }
      }
    }
    if (!current.empty()) lastToken_ = current;
    return true;
  }

  void setLastToken(std::string token) { lastToken_ = std::move(token); }
  // New connections made so far; one when the connection was kept throughout.
  long connectionsOpened() const { return connectionsOpened_; }

 private:
  CURL* curl_ = nullptr;
  std::string base_;
  std::string answer_;
  std::string lastToken_;
  long connectionsOpened_ = 0;
};

int fail(const std::string& what) {
  std::cerr << "login_vs_curl: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  bool echo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--log-echo") {
      echo = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--runs K (>= 20)] [--log-echo]\n";
      return 2;
    }
  }
  if (runs < 20) return fail("--runs must be at least 20");
  curl_global_init(CURL_GLOBAL_DEFAULT);

  testsupport::TempDir temp;
  device::AppHome::set(temp.path() / "home");
  device::DeviceProfile::set(device::DeviceProfile::defaults());
  auto& loop = device::RunLoop::main();
  loop.adoptCurrentThreadAsMain();  // on the real clock: the delayed login really waits
  MVLog::setEchoEnabled(echo);

  // The platform server, as ridor-platform-server runs it: a database file, TLS, own CA.
  auto loaded =
      ridor::server::loadConfig(std::string(RIDOR_SOURCE_DIR) + "/server/sample-config.json");
  if (!loaded.config) return fail("server configuration: " + loaded.error);
  ridor::server::ServerOptions options;
  options.config = *loaded.config;
  options.dbPath = (temp.path() / "platform.db").string();
  options.tlsDir = (temp.path() / "tls").string();
  std::string error;
  auto server = ridor::server::PlatformServer::create(options, &error);
  if (!server || !server->start(&error)) return fail("platform server: " + error);

  // The recording relay shares the server's CA (same TLS folder). It serves the server
  // information naming itself and passes every other request on to the platform server.
  testsupport::HttpsServer relay(temp.path() / "tls");
  std::mutex recordedMutex;
  std::vector<RecordedRequest> recorded;
  httplib::SSLClient upstream("127.0.0.1", server->port());
  upstream.set_ca_cert_path(server->caCertPath());
  upstream.enable_server_certificate_verification(true);
  std::mutex upstreamMutex;
  relay.server().Get(RIDOR::kServerInfoPath, [&](const httplib::Request&, httplib::Response& res) {
    nlohmann::json info = {
        {"ServerInfo", {{{"type", "alpha-v1"}, {"ip", relay.baseUrl()}, {"port", "1"}}}}};
    res.set_content(info.dump(), "application/json");
  });
  auto pass = [&](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r{req.method, req.target, {}, req.body};
    httplib::Headers forward;
    for (const auto& [name, value] : req.headers) {
      if (isTransportField(name)) continue;
      r.headers.emplace_back(name, value);
      forward.emplace(name, value);
    }
    {
      std::lock_guard lock(recordedMutex);
      recorded.push_back(r);
    }
    std::lock_guard lock(upstreamMutex);
    auto answer = req.method == "POST"
                      ? upstream.Post(req.target, forward, req.body, "application/json")
                      : upstream.Get(req.target, forward);
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    res.set_content(answer->body, "application/json");
  };
  relay.server().Get(".*", pass);
  relay.server().Post(".*", pass);
  if (!relay.start()) return fail("the recording relay did not start");

  // The sample bundle's screens, pointed at the relay for the server information.
  const std::filesystem::path sample = std::string(RIDOR_SOURCE_DIR) + "/resources/SampleApp.app";
  const auto bundle = temp.path() / "Sample.app";
  std::filesystem::create_directories(bundle);
  for (const char* item : {"Views.storyboard.json", "logo_v.png", "logo_h.png", "res.bundle"})
    std::filesystem::copy(sample / item, bundle / item, std::filesystem::copy_options::recursive);
  std::ofstream(bundle / "Info.json") << nlohmann::json{
      {"CFBundleIdentifier", "com.ridor.bench"},
      {"CFBundleShortVersionString", "1.0.0"},
      {"RIDORServerInfoHost",
       relay.hostPort()}}.dump(2);
  device::Bundle::setMainBundlePath(bundle);
  device::URLLoader::shared().setCAFile(std::filesystem::path(server->caCertPath()));
  RIDORScreens::registerClasses();

  auto root = std::make_shared<device::ui::ViewController>();
  auto delegate = std::make_shared<TimingDelegate>();
  auto watcher = std::make_shared<WaitWatcher>();
  MVLog::sharedManager().setDelegate(watcher);
  RIDOR::initSDK(std::string(kGameKey), EServiceModeAlpha, root, delegate);
  if (!loop.runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }, 15))
    return fail("the SDK did not get the server information");

  auto idle = [&] {
    return loop.runUntil([] { return device::URLLoader::shared().inFlight() == 0; }, 15);
  };
  // One tap on the guest button; the time from the tap to didFinishedLogin and to the
  // transport's last answer, each less the delayed-login wait, and that wait.
  struct SdkRun {
    double toLogin = 0, toIdle = 0, wait = 0, afterAnswer = 0;
  };
  auto tapGuest = [&]() -> std::optional<SdkRun> {
    // A user without a push token: the login waits before it starts, as on a first launch.
    if (auto user = RIDOR::getUser()) user->pushToken.reset();
    RIDOR::ShowLoginPopup();
    auto popup = root->presentedViewController();
    auto button = popup ? popup->view()->find<device::ui::Button>("buttonGuest") : nullptr;
    if (!button) {
      std::cerr << "no guest button on the login popup\n";
      return std::nullopt;
    }
    watcher->reset();
    const int before = delegate->finished, failedBefore = delegate->failed;
    const auto start = Clock::now();
    button->tap();
    if (!loop.runUntil(
            [&] { return delegate->finished > before || delegate->failed > failedBefore; }, 15) ||
        delegate->finished == before) {
      std::cerr << "the SDK's login did not finish (didFailedLogin " << delegate->lastFailure
                << ")\n";
      return std::nullopt;
    }
    const auto loginAt = delegate->finishedAt;
    if (!idle()) return std::nullopt;
    const auto idleAt = Clock::now();
    const auto wait = watcher->wait();
    const auto answered = watcher->answered().value_or(loginAt);
    return SdkRun{Ms(loginAt - start - wait).count(), Ms(idleAt - start - wait).count(),
                  Ms(wait).count(), Ms(loginAt - answered).count()};
  };

  // The recorded login: what the tap sends. A first login before it gives the user the
  // access token that every later login starts with.
  if (!tapGuest()) return fail("the first login failed");
  const std::string tokenBefore =
      RIDOR::getUser() ? RIDOR::getUser()->accessTokenPlatform.value_or("") : "";
  {
    std::lock_guard lock(recordedMutex);
    recorded.clear();
  }
  watcher->takeSent();
  if (!tapGuest()) return fail("the recorded login failed");
  std::vector<RecordedRequest> requests;
  {
    std::lock_guard lock(recordedMutex);
    requests = inSendingOrder(recorded, watcher->takeSent(), relay.baseUrl());
  }
  const std::string tokenAfter =
      RIDOR::getUser() ? RIDOR::getUser()->accessTokenPlatform.value_or("") : "";
  relay.stop();
  // From here on the SDK talks to the platform server directly.
  RIDOR::sharedManager().urlsAlpha.platform = server->baseUrl() + "/v1.0";
  std::cout << "requests of one guest login (" << requests.size() << "):\n";
  for (const auto& r : requests) {
    std::cout << "  " << r.method << " " << r.path << " (" << r.body.size() << " bytes";
    for (const auto& [name, value] : r.headers) std::cout << ", " << name;
    std::cout << ")\n";
  }

  CurlSide curl(server->baseUrl(), server->caCertPath());
  curl.setLastToken(tokenAfter);
  // Warm-up, not counted: the SDK's first direct connection and curl's connection.
  if (!tapGuest() || !curl.run(requests, tokenBefore, tokenAfter)) return fail("warm-up failed");

  std::vector<double> sdkLogin, sdkIdle, waits, afterAnswer, curlTimes;
  for (int i = 0; i < runs; ++i) {
    auto timeCurl = [&] {
      const auto start = Clock::now();
      if (!curl.run(requests, tokenBefore, tokenAfter)) return false;
      curlTimes.push_back(Ms(Clock::now() - start).count());
      return true;
    };
    auto timeSdk = [&] {
      auto r = tapGuest();
      if (!r) return false;
      sdkLogin.push_back(r->toLogin);
      sdkIdle.push_back(r->toIdle);
      waits.push_back(r->wait);
      afterAnswer.push_back(r->afterAnswer);
      return true;
    };
    // Alternating which side goes first.
    const bool ok = i % 2 ? (timeCurl() && timeSdk()) : (timeSdk() && timeCurl());
    if (!ok) return fail("run " + std::to_string(i + 1) + " failed");
  }

  const double sdk = median(sdkLogin), ref = median(curlTimes);
  std::printf(
      "runs: %d each side, alternating; curl: libcurl, one easy handle (%ld connection(s) "
      "opened in all)\n",
      runs, curl.connectionsOpened());
  std::printf("delayed-login wait as run (subtracted): median %.2f ms\n", median(waits));
  std::printf("SDK  tap -> didFinishedLogin, less the wait: median %.2f ms (min %.2f)\n", sdk,
              *std::min_element(sdkLogin.begin(), sdkLogin.end()));
  std::printf("     of which login answer logged -> didFinishedLogin: median %.2f ms\n",
              median(afterAnswer));
  std::printf("SDK  tap -> last answer, less the wait:      median %.2f ms\n", median(sdkIdle));
  std::printf("curl the same %zu requests in order:          median %.2f ms (min %.2f)\n",
              requests.size(), ref, *std::min_element(curlTimes.begin(), curlTimes.end()));
  std::printf("ratio SDK / curl: %.2f (target <= 1.2)\n", ref > 0 ? sdk / ref : 0.0);

  device::URLLoader::shared().shutdown();
  server->stop();
  curl_global_cleanup();
  return 0;
}
