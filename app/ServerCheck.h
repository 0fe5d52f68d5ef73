#pragma once

#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "device/foundation/url_loader.h"

namespace sampleapp {

// The download host of the server information ("host:port") named by the
// program's --server-info: a base address ("https://host:port",
// "host:port") or the information file's own address
// ("https://host:port/Field/SDK/info/info.json"). With `allowHttp`, an
// "http://" address keeps its scheme ("http://host:port"); the SDK takes it
// only for a loopback host. Empty, with `error` set, for anything else.
std::optional<std::string> serverInfoHost(const std::string& address, bool allowHttp,
                                          std::string* error);

// Why a request got no answer, in words a person can act on ("certificate
// not trusted", "host name mismatch", "connection refused", ...), followed by
// the transport's own message. Empty when an answer came back.
std::optional<std::string> failureReason(const device::URLResult& result);

// A missing or unreadable CA file, or one that holds no PEM certificate:
// the reason, else empty.
std::optional<std::string> caFileProblem(const std::string& path);

// Checks addresses of the platform server the way the program's requests
// would reach them, and says on `out` why a check failed: once for each
// kind of failure, so that a thousand failed runs explain themselves once.
class ServerCheck {
 public:
  explicit ServerCheck(std::ostream& out) : out_(out) {}

  // Sends one GET to `url` and waits for it. On a failure (no answer or,
  // with `needsSuccess`, an HTTP status other than 2xx) prints
  // "<what> <url>: <reason>" unless a failure of that kind was printed
  // before, and answers the reason.
  std::optional<std::string> check(const std::string& what, const std::string& url,
                                   bool needsSuccess);

 private:
  std::ostream& out_;
  std::set<std::string> reported_;
};

}  // namespace sampleapp
