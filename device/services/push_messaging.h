#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  // The device's push token, the bytes the operating system gave the app.
  // The client keeps them as they are and issues a registration token of
  // its own for the installation.
  void setAPNSToken(const std::vector<std::uint8_t>& deviceToken);
  std::optional<std::vector<std::uint8_t>> apnsToken() const;
  // The current registration token; absent until one was issued.
  std::optional<std::string> fcmToken() const;
  // Drops the token (as a refresh would) and issues a new one.
  void refreshToken();

  // Pushes reach the app through the push service's channel: the local
  // platform server's long-poll GET <serverBase>/push/listen, asked with the
  // current registration token (header "x-push-token") over the URL loader's
  // HTTPS settings and CA. Each push that arrives is handed to the running
  // application on the main queue, as the operating system delivers a
  // remote notification; a part of an answer that is not a push the app
  // takes is dropped alone, with a line on the device's log, and so is a
  // push larger than the most of an answer that is read (1 MiB). Each listen
  // names the last push taken ("after"), kept with the registration token
  // across launches: the server keeps a push until then, so a push answered
  // while the app was quitting comes at the next launch, and none comes
  // twice. The channel runs on a thread of its own until stopListening()
  // (or the end of the process); a failed request is tried again two
  // seconds later. Listening again replaces the address.
  void listen(const std::string& serverBase);
  void stopListening();
  ~PushMessaging();

 private:
  void listenLoop(std::string address);
  void issueToken(bool forceNew);
  std::string tokenFile() const;
  // Writes the registration token and the last push taken (mutex_ held).
  void saveRegistration();

  mutable std::mutex mutex_;
  std::weak_ptr<PushMessagingDelegate> delegate_;
  std::optional<std::string> senderID_;
  std::optional<std::vector<std::uint8_t>> apnsToken_;
  std::optional<std::string> token_;
  std::optional<std::uint64_t> received_;  // the id of the last push taken with token_

  std::condition_variable wake_;  // with mutex_: a token arrived, or stop
  bool stopListening_ = false;
  std::atomic<bool> abortListen_{false};  // ends a listen request under way
  std::thread listener_;
};

}  // namespace device::services
