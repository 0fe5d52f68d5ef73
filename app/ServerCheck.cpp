#include "app/ServerCheck.h"

#include <fstream>
#include <iterator>

#include "device/foundation/log_line.h"
#include "sdk/core/RIDOR.h"

namespace sampleapp {

namespace {

constexpr double kCheckTimeoutSeconds = 10;

// An address or a reason from outside, as a line on standard error shows
// it: made printable and cut, so that the line with the program's own words
// around it keeps to the log-line cap.
std::string shown(const std::string& text) {
  return device::printableLogLine(text, device::kMaxLogLineBytes / 4);
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The kind of a failure: the first words of its reason.
std::string kindOf(const device::URLError& error) {
  using device::URLError;
  switch (error.code) {
    case URLError::ServerCertificateUntrusted:
      // libcurl reports both as a failed peer verification; only its text
      // tells a name that does not match from an issuer that is not trusted.
      return contains(error.message, "host name") || contains(error.message, "subject name")
                 ? "host name mismatch"
                 : "certificate not trusted";
    case URLError::SecureConnectionFailed:
      return contains(error.message, "certificate file") || contains(error.message, "CA")
                 ? "the CA file cannot be used"
                 : "secure connection failed";
    case URLError::CannotConnectToHost:
      return "connection refused";
    case URLError::CannotFindHost:
      return "host not found";
    case URLError::TimedOut:
      return "timed out";
    case URLError::NotConnectedToInternet:
      return "no network";
    case URLError::NetworkConnectionLost:
      return "connection lost";
    case URLError::UnsupportedURL:
      return "unsupported address";
    case URLError::DataLengthExceedsMaximum:
      return "answer too large";
    default:
      return "request failed";
  }
}

}  // namespace

std::optional<std::string> serverInfoHost(const std::string& address, bool allowHttp,
                                          std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    // The address is shown as the terminal may show it: it may come from a
    // bundle or a script, not from the person typing.
    if (error) *error = "--server-info " + shown(address) + ": " + why;
    return std::nullopt;
  };
  std::string rest = address;
  std::string scheme;
  if (rest.rfind("https://", 0) == 0) {
    rest = rest.substr(8);
  } else if (allowHttp && rest.rfind("http://", 0) == 0) {
    rest = rest.substr(7);
    scheme = "http://";
  } else if (rest.find("://") != std::string::npos) {
    return fail("the server information is fetched over https only (http with --allow-http)");
  }
  const auto slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  if (host.empty() || host.find_first_of("?#@ ") != std::string::npos)
    return fail("no host:port in it");
  if (!path.empty() && path != "/" && path != RIDOR::kServerInfoPath) {
    return fail(std::string("give the server's base address or the address of its information "
                            "file (") +
                RIDOR::kServerInfoPath + ")");
  }
  return scheme + host;
}

std::optional<std::string> failureReason(const device::URLResult& result) {
  if (result.response && !result.error) return std::nullopt;
  const device::URLError error = result.error.value_or(device::URLError{});
  std::string reason = kindOf(error);
  if (!error.message.empty()) reason += " (" + error.message + ")";
  return reason;
}

std::optional<std::string> caFileProblem(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return "cannot read " + path;
  if (!contains(text, "-----BEGIN CERTIFICATE-----")) return path + " holds no PEM certificate";
  return std::nullopt;
}

std::optional<std::string> ServerCheck::check(const std::string& what, const std::string& url,
                                              bool needsSuccess) {
  device::URLRequest request;
  request.url = url;
  request.timeoutSeconds = kCheckTimeoutSeconds;
  const auto result = device::URLLoader::shared().sendSynchronous(request);
  std::optional<std::string> reason = failureReason(result);
  std::string kind = reason ? kindOf(result.error.value_or(device::URLError{})) : "";
  if (!reason && needsSuccess &&
      (result.response->statusCode < 200 || result.response->statusCode > 299)) {
    kind = "HTTP " + std::to_string(result.response->statusCode);
    reason = kind;
  }
  if (!reason) return std::nullopt;
  if (reported_.insert(kind).second)
    out_ << "ridor-sample: " << what << " " << shown(url) << ": " << shown(*reason) << "\n";
  return reason;
}

}  // namespace sampleapp
