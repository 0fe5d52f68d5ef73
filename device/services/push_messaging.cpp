#include "device/services/push_messaging.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/files.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/stored_json.h"
#include "device/foundation/url_loader.h"
#include "device/ui/application.h"

namespace device::services {

namespace {
std::mutex configureMutex;
bool configured = false;
std::optional<std::string> configuredSender;

std::string randomToken(std::size_t bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    return {};
  }
  std::string out;
  for (unsigned char c : raw) out += kAlphabet[c & 63];
  return out;
}
}  // namespace

PushMessaging& PushMessaging::messaging() {
  static PushMessaging client;
  return client;
}

void PushMessaging::configure() {
  std::lock_guard lock(configureMutex);
  if (configured) return;
  configured = true;
  auto file = Bundle::main().resourcePath("PushMessaging.json");
  if (!file) return;
  auto text = readFile(*file);
  if (!text) return;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_object() && j.contains("senderID") && j["senderID"].is_string())
    configuredSender = j["senderID"].get<std::string>();
}

bool PushMessaging::isConfigured() {
  std::lock_guard lock(configureMutex);
  return configured && configuredSender.has_value();
}

void PushMessaging::setDelegate(std::weak_ptr<PushMessagingDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::string PushMessaging::tokenFile() const {
  return (AppHome::root() / "Library/PushMessaging/registration.json").string();
}

void PushMessaging::setAPNSToken(const std::vector<std::uint8_t>& deviceToken) {
  {
    std::lock_guard lock(mutex_);
    apnsToken_ = deviceToken;
  }
  issueToken(false);
}

std::optional<std::vector<std::uint8_t>> PushMessaging::apnsToken() const {
  std::lock_guard lock(mutex_);
  return apnsToken_;
}

std::optional<std::string> PushMessaging::fcmToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

void PushMessaging::refreshToken() {
  issueToken(true);
}

void PushMessaging::issueToken(bool forceNew) {
  std::optional<std::string> sender;
  {
    std::lock_guard lock(configureMutex);
    sender = configuredSender;
  }
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (!sender || !apnsToken_) return;
    if (!forceNew && !token_) {
      // The installation keeps its token across launches.
      const auto record = readStoredObject(
          tokenFile(), {{{"senderID", JSONKind::Text}, {"token", JSONKind::Text}}});
      auto saved = record.find("token");
      if (record.value("senderID", "") == *sender && saved != record.end())
        token_ = saved->get<std::string>();
    }
    if (forceNew || !token_) {
      const std::string fresh = randomToken(22) + ":APA91b" + randomToken(134);
      nlohmann::json record{{"senderID", *sender}, {"token", fresh}};
      writeFileAtomically(tokenFile(), record.dump(),
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      token_ = fresh;
    }
    token = *token_;
  }
  wake_.notify_all();
  RunLoop::main().post([this, token] {
    std::shared_ptr<PushMessagingDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_.lock();
    }
    if (delegate) delegate->didReceiveRegistrationToken(*this, token);
  });
}

}  // namespace device::services

namespace device::services {

namespace {

// How long one listen request may wait on the server, and the request's own
// time-out beyond it.
constexpr int kListenWaitSeconds = 20;
constexpr long kListenTimeoutMs = (kListenWaitSeconds + 10) * 1000L;
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
constexpr auto kRetryDelay = std::chrono::seconds(2);

struct ListenTransfer {
  std::string body;
  const std::atomic<bool>* stop = nullptr;

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<ListenTransfer*>(self);
    const size_t n = size * count;
    if (t->body.size() + n > kMaxAnswerBytes) return 0;  // too large: the request fails
    t->body.append(data, n);
    return n;
  }
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<ListenTransfer*>(self)->stop->load() ? 1 : 0;  // 1 aborts
  }
};

// One long-poll: the pushes the server answered, or empty when the request
// failed (no answer, another status, not the expected JSON).
std::optional<std::vector<nlohmann::json>> listenOnce(const std::string& address,
                                                      const std::string& token,
                                                      const std::atomic<bool>& stop) {
  // The URL loader's settings first: making it also sets up libcurl for the
  // whole process, before any handle of this thread exists.
  const auto ca = URLLoader::shared().caFile();
  CURL* easy = curl_easy_init();
  if (!easy) return std::nullopt;
  ListenTransfer transfer;
  transfer.stop = &stop;
  const std::string header = "x-push-token: " + token;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  const std::string url = address + "?wait=" + std::to_string(kListenWaitSeconds);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kListenTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ListenTransfer::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ListenTransfer::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  auto answer = nlohmann::json::parse(transfer.body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  auto pushes = answer.find("pushes");
  if (pushes == answer.end() || !pushes->is_array()) return std::nullopt;
  std::vector<nlohmann::json> list;
  for (auto& push : *pushes) {
    if (push.is_object()) list.push_back(std::move(push));
  }
  return list;
}

}  // namespace

void PushMessaging::listen(const std::string& serverBase) {
  stopListening();
  std::string base = serverBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  {
    std::lock_guard lock(mutex_);
    stopListening_ = false;
  }
  abortListen_ = false;
  listener_ = std::thread([this, address = base + "/push/listen"] { listenLoop(address); });
}

void PushMessaging::stopListening() {
  {
    std::lock_guard lock(mutex_);
    stopListening_ = true;
  }
  abortListen_ = true;
  wake_.notify_all();
  if (listener_.joinable()) listener_.join();
}

PushMessaging::~PushMessaging() {
  stopListening();
}

void PushMessaging::listenLoop(std::string address) {
  for (;;) {
    std::string token;
    {
      std::unique_lock lock(mutex_);
      // Nothing to listen for until the client holds a registration token.
      wake_.wait(lock, [this] { return stopListening_ || token_.has_value(); });
      if (stopListening_) return;
      token = *token_;
    }
    auto pushes = listenOnce(address, token, abortListen_);
    if (pushes) {
      for (auto& payload : *pushes) {
        RunLoop::main().post([payload = std::move(payload)] {
          ui::Application::shared().receiveRemoteNotification(payload);
        });
      }
      continue;
    }
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kRetryDelay, [this] { return stopListening_; })) return;
  }
}

}  // namespace device::services
