#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "device/foundation/url_loader.h"

// An error handed to an MVNetworkHandler: the JSON parse error, or (for the
// synchronous request) the request's own error.
struct MVError {
  int code = 0;
  std::string message;
};

using MVHeaders = std::map<std::string, std::string>;

// The completion of every request: response, raw data, parsed answer and
// parse error. After a transport failure all four are absent.
using MVNetworkHandler = std::function<void(
    const std::optional<device::URLResponse>& response, const std::optional<std::string>& data,
    const std::optional<nlohmann::json>& answer, const std::optional<MVError>& error)>;

// The SDK's one HTTP client: one request per call, sent once, with a
// 10-second time-out and the JSON "Accept" and "Content-Type" fields; the
// answer is parsed as JSON and handed to the completion on the main queue.
// The HTTP status is not looked at here: it reaches the completion with the
// response, for the callers that tell a server failure from an answer.
class MVNetwork {
 public:
  static constexpr double kTimeoutSeconds = 10;
  // Answers nested deeper than this are malformed: no answer, a parse error.
  static constexpr std::size_t kMaxAnswerDepth = 64;
  // The code of that parse error.
  static constexpr int kErrorTooDeep = 3840;

  static void sendAsyncRequest(const std::string& url, MVNetworkHandler handler);
  static void sendAsyncRequest(const std::string& url, const std::string& method,
                               MVNetworkHandler handler);
  static void sendAsyncRequest(const std::string& url, const std::string& method,
                               const std::optional<MVHeaders>& headerValues,
                               MVNetworkHandler handler);
  static void sendAsyncRequest(const std::string& url, const std::string& method,
                               const std::optional<std::string>& body, MVNetworkHandler handler);
  static void sendAsyncRequest(const std::string& url, const std::string& method,
                               const std::optional<MVHeaders>& headerValues,
                               const std::optional<std::string>& body, MVNetworkHandler handler);
  // Blocks the calling thread; answers whether a response came back.
  static bool sendSyncRequest(const std::string& url, const std::string& method,
                              const std::optional<MVHeaders>& headerValues,
                              MVNetworkHandler handler);
  // Runs after each transport failure; shows nothing.
  static void showAlertNetworkError();

  static device::URLRequest buildRequest(const std::string& url, const std::string& method,
                                         const std::optional<MVHeaders>& headerValues,
                                         const std::optional<std::string>& body);
  // The parsed answer, or the parse error (also for an answer nested
  // deeper than kMaxAnswerDepth).
  static std::pair<std::optional<nlohmann::json>, std::optional<MVError>> parse(
      const std::string& data);
};
