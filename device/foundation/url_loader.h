#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/foundation/run_loop.h"

namespace device {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct URLRequest {
  std::string url;
  std::string method = "GET";
  HeaderFields headers;  // one value per field name (names compare case-insensitively)
  // Names of fields that go only to the origin (scheme, host, port) the
  // request was addressed to: a redirect elsewhere goes on without them.
  std::vector<std::string> originOnlyHeaders;
  std::optional<std::string> body;
  double timeoutSeconds = 60;

  // Replaces the field's value, or adds the field.
  void setHeader(const std::string& name, const std::string& value);
  std::optional<std::string> header(const std::string& name) const;
  // "<URLRequest: GET https://host/path>" for log lines.
  std::string description() const;
};

struct URLResponse {
  std::string url;  // the address that answered, after redirects
  long statusCode = 0;
  HeaderFields headers;
  std::optional<std::string> header(const std::string& name) const;
  std::string description() const;
};

// Codes follow the phone's URL-loading error numbering.
struct URLError {
  enum Code : int {
    Unknown = -1,
    BadRequest = -1000,  // a header field holds a line break
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    TooManyRedirects = -1007,
    NotConnectedToInternet = -1009,
    SecureConnectionRequired = -1022,  // a redirect from https to http
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
  };
  int code = Unknown;
  std::string message;
};

struct URLResult {
  std::optional<URLResponse> response;  // absent when no answer came back
  std::string data;
  std::optional<URLError> error;
};

using URLCompletion = std::function<void(URLResult)>;

// URL loading over libcurl. One network thread runs a multi handle for all
// asynchronous requests and hands each outcome to the given run loop (the
// main queue unless told otherwise). Like the phone's URL loading, it opens
// at most kMaxConnectionsPerHost connections to a host and keeps them open;
// further requests wait in the loader's queue, and a request's time-out
// starts when it gets its connection. Certificates are always verified: the
// system's trust store, plus a CA file given by configuration (the local
// platform server's own CA). Only http and https are loaded. Redirects are
// followed (at most kMaxRedirects) but never from https to http, and
// origin-only fields stay behind when one leads to another origin. A header
// field with a line break fails the request before anything is sent.
class URLLoader {
 public:
  static URLLoader& shared();
  static constexpr int kMaxRedirects = 10;
  static constexpr std::size_t kMaxConnectionsPerHost = 6;

  URLLoader();
  ~URLLoader();
  URLLoader(const URLLoader&) = delete;
  URLLoader& operator=(const URLLoader&) = delete;

  // An extra CA certificate file to trust; empty to trust only the system's.
  void setCAFile(std::optional<std::filesystem::path> file);
  std::optional<std::filesystem::path> caFile() const;
  // Largest answer body accepted; a larger one fails the request.
  void setMaxResponseBytes(std::size_t bytes) { maxResponseBytes_ = bytes; }

  void sendAsynchronous(URLRequest request, URLCompletion completion, RunLoop* queue = nullptr);
  // Blocks the calling thread until the answer or the time-out.
  URLResult sendSynchronous(const URLRequest& request);

  // Stops the network thread; requests in flight are dropped unanswered.
  void shutdown();
  // Requests sent whose completion has not run yet.
  std::size_t inFlight() const;

 private:
  struct Transfer;
  struct Shared;

  void ensureThread();
  void deliver(RunLoop* queue, URLCompletion completion, URLResult result);
  void threadMain();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::atomic<std::size_t> maxResponseBytes_{16u << 20};
};

}  // namespace device
