#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace device::services {

class PushMessaging;

// Told about every registration token: the first one and each refresh.
class PushMessagingDelegate {
 public:
  virtual ~PushMessagingDelegate() = default;
  virtual void didReceiveRegistrationToken(PushMessaging& messaging, const std::string& token) = 0;
};

// The push-messaging client: once the app is configured and the device's
// push token has been handed over, it holds a registration token for this
// installation, kept in the application home across launches, and tells its
// delegate on the main queue. The configuration is "PushMessaging.json" in
// the main bundle ({"senderID": "..."}); without it the client stays idle.
class PushMessaging {
 public:
  static PushMessaging& messaging();
  // Reads the configuration once; later calls do nothing.
  static void configure();
  static bool isConfigured();

  void setDelegate(std::weak_ptr<PushMessagingDelegate> delegate);
  // The device's push token (hex text), as the operating system gave it.
  void setAPNSToken(const std::string& deviceToken);
  std::optional<std::string> apnsToken() const;
  // The current registration token; absent until one was issued.
  std::optional<std::string> fcmToken() const;
  // Drops the token (as a refresh would) and issues a new one.
  void refreshToken();

 private:
  void issueToken(bool forceNew);
  std::string tokenFile() const;

  mutable std::mutex mutex_;
  std::weak_ptr<PushMessagingDelegate> delegate_;
  std::optional<std::string> senderID_;
  std::optional<std::string> apnsToken_;
  std::optional<std::string> token_;
};

}  // namespace device::services
