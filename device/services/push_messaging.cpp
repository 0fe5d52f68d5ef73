#include "device/services/push_messaging.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/files.h"
#include "device/foundation/run_loop.h"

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

void PushMessaging::setAPNSToken(const std::string& deviceToken) {
  {
    std::lock_guard lock(mutex_);
    apnsToken_ = deviceToken;
  }
  issueToken(false);
}

std::optional<std::string> PushMessaging::apnsToken() const {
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
      if (auto text = readFile(tokenFile())) {
        auto j = nlohmann::json::parse(*text, nullptr, false);
        if (j.is_object() && j.value("senderID", "") == *sender && j.contains("token") &&
            j["token"].is_string())
          token_ = j["token"].get<std::string>();
      }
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
