/*
 * Sends the SDK's HTTP requests and turns their answers into JSON. Each shorter sendAsyncRequest
 * overload fills in the missing method, header fields or body and calls the five-argument form.
 * That form and sendSyncRequest both build the request through buildRequest, which also writes a
 * masked log line, and both pass the body through parse. A transport failure reaches the
 * completion with all four arguments absent, and then showAlertNetworkError runs; otherwise the
 * completion gets the response, the raw data, and either a parsed answer or an error.
 */
#include "sdk/core/MVNetwork.h"

#include "device/foundation/stored_json.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"

namespace {
// The request as a log line shows it, secret query values masked.
std::string maskedDescription(const device::URLRequest& request) {
  // Works on a copy, so only the logged text carries the masked address; the request that is sent
  // keeps the real one.
  device::URLRequest shown = request;
  shown.url = MVMaskURL(request.url);
  return shown.description();
}
}  // namespace

device::URLRequest MVNetwork::buildRequest(const std::string& url, const std::string& method,
                                           const std::optional<MVHeaders>& headerValues,
                                           const std::optional<std::string>& body) {
  device::URLRequest request;
  request.url = url;
  request.timeoutSeconds = kTimeoutSeconds;
  request.method = method;
  request.setHeader("Accept", "application/json");
  request.setHeader("Content-Type", "application/json");
  // The caller's fields are added to the two JSON fields. They carry the
  // user's token, so they go only to the origin the caller addressed.
  if (headerValues) {
    for (const auto& [name, value] : *headerValues) {
      request.setHeader(name, value);
      request.originOnlyHeaders.push_back(name);
    }
  }
  if (body) {
    request.body = *body;
    // The body is logged through MVMaskJSONText, so secret keys inside it are masked; a body that
    // is not JSON is logged as it stands.
    MVLog::pushLog("[sendAsyncRequest] request : %@\nbody : %@", maskedDescription(request),
                   MVMaskJSONText(*body));
  } else {
    MVLog::pushLog("[sendAsyncRequest] request : %@", maskedDescription(request));
  }
  return request;
}

std::pair<std::optional<nlohmann::json>, std::optional<MVError>> MVNetwork::parse(
    const std::string& data) {
  // The depth check runs on the raw text before any parsing, so a deeply nested answer is refused
  // without being parsed and yields the error code kErrorTooDeep.
  if (device::jsonNestedDeeperThan(data, kMaxAnswerDepth))
    return {std::nullopt, MVError{kErrorTooDeep, MVFormat("The answer is nested deeper than %d "
                                                          "levels.",
                                                          kMaxAnswerDepth)}};
  try {
    return {nlohmann::json::parse(data), std::nullopt};
  } catch (const nlohmann::json::exception& e) {
    // The library's exception id becomes the error code (for example 101 for a syntax error) and
    // its message becomes the text. An empty body also lands here, because parsing empty input
    // throws.
    return {std::nullopt, MVError{e.id, e.what()}};
  }
}

void MVNetwork::sendAsyncRequest(const std::string& url, MVNetworkHandler handler) {
  sendAsyncRequest(url, "GET", std::optional<MVHeaders>{}, std::optional<std::string>{},
                   std::move(handler));
}

void MVNetwork::sendAsyncRequest(const std::string& url, const std::string& method,
                                 MVNetworkHandler handler) {
  sendAsyncRequest(url, method, std::optional<MVHeaders>{}, std::optional<std::string>{},
                   std::move(handler));
}

void MVNetwork::sendAsyncRequest(const std::string& url, const std::string& method,
                                 const std::optional<MVHeaders>& headerValues,
                                 MVNetworkHandler handler) {
  sendAsyncRequest(url, method, headerValues, std::optional<std::string>{}, std::move(handler));
}

void MVNetwork::sendAsyncRequest(const std::string& url, const std::string& method,
                                 const std::optional<std::string>& body, MVNetworkHandler handler) {
  sendAsyncRequest(url, method, std::optional<MVHeaders>{}, body, std::move(handler));
}

void MVNetwork::sendAsyncRequest(const std::string& url, const std::string& method,
                                 const std::optional<MVHeaders>& headerValues,
                                 const std::optional<std::string>& body, MVNetworkHandler handler) {
  auto request = buildRequest(url, method, headerValues, body);
  device::URLLoader::shared().sendAsynchronous(
      std::move(request), [handler = std::move(handler)](device::URLResult result) {
        // A transport error counts as failure here even when a response arrived, unlike in
        // sendSyncRequest.
        if (result.error || !result.response) {
          if (handler) handler(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
          showAlertNetworkError();
          return;
        }
        // The body is parsed whatever the HTTP status, so an empty or non-JSON body gives an error
        // alongside a valid response.
        auto [answer, error] = parse(result.data);
        if (handler) handler(result.response, result.data, answer, error);
      });
}

bool MVNetwork::sendSyncRequest(const std::string& url, const std::string& method,
                                const std::optional<MVHeaders>& headerValues,
                                MVNetworkHandler handler) {
  auto request = buildRequest(url, method, headerValues, std::nullopt);
  device::URLResult result = device::URLLoader::shared().sendSynchronous(request);
  // Only a missing response counts as failure; a transport error that comes with a response still
  // reaches the completion, and the call returns true.
  if (!result.response) {
    if (handler) handler(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    showAlertNetworkError();
    return false;
  }
  std::optional<nlohmann::json> answer;
  std::optional<MVError> error;
  // Parsing is skipped only when the body is empty and a transport error exists, so that error is
  // reported instead of the empty-input parse error. Example: empty data plus a transport error
  // skips parse, and the next line copies that error's code and message.
  if (!result.data.empty() || !result.error) std::tie(answer, error) = parse(result.data);
  // A parse error takes precedence; the transport error fills in only when parsing produced none.
  if (!error && result.error) error = MVError{result.error->code, result.error->message};
  if (handler) handler(result.response, result.data, answer, error);
  return true;
}

void MVNetwork::showAlertNetworkError() {}
