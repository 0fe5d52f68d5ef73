#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ui/view.h"

namespace device::ui {

class WebView;

// A message a page posts to a named handler
// (window.webkit.messageHandlers.<name>.postMessage(body)).
struct ScriptMessage {
  std::string name;
  std::string body;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void didReceiveScriptMessage(WebView& webView, const ScriptMessage& message) = 0;
};

// Told how a page load goes.
class WebViewNavigationDelegate {
 public:
  virtual ~WebViewNavigationDelegate() = default;
  virtual void didStartNavigation(WebView& webView) {}
  virtual void didFinishNavigation(WebView& webView) {}
  virtual void didFailNavigation(WebView& webView, int errorCode, const std::string& message) {}
};

enum class URLCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

struct WebRequest {
  std::string url;
  URLCachePolicy cachePolicy = URLCachePolicy::UseProtocolCachePolicy;
  double timeoutSeconds = 60;
};

// Something on a loaded page that posts a message when a person taps it: a
// link or button whose script calls a message handler.
struct PageCommand {
  std::string label;    // the element's text
  std::string handler;  // the message handler it posts to
  std::string message;  // the text it posts ("close:", "web:...", "deep:...")
};

// A view that shows web pages. It loads only http and https addresses: the
// page is fetched over the device's URL loading and kept as HTML. There is
// no script engine: evaluated scripts are recorded, and what a page would
// post to a message handler is posted with postMessage() (by a front end
// from the page's commands, or by a test).
class WebView : public View {
 public:
  explicit WebView(Rect frame = {});
  ~WebView() override;
  std::string typeName() const override { return "WebView"; }

  // Starts loading; false (nothing loaded) for an address that is not http
  // or https.
  bool loadRequest(const WebRequest& request);
  // Shows the HTML as the page of `baseURL` without fetching anything.
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void stopLoading();

  const std::optional<WebRequest>& request() const { return request_; }
  std::optional<std::string> url() const;
  bool isLoading() const { return loading_; }
  const std::string& html() const { return html_; }
  // The page's title element, empty when it has none.
  std::string pageTitle() const;
  // The page's commands, in page order.
  const std::vector<PageCommand>& pageCommands() const { return commands_; }
  // Every address that was refused because it was not http or https.
  const std::vector<std::string>& refusedURLs() const { return refused_; }

  // Records the script; `completion`, when given, runs on the main queue
  // with no result (there is no script engine).
  void evaluateJavaScript(const std::string& script,
                          std::function<void(std::optional<std::string> error)> completion = {});
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }

  void addScriptMessageHandler(const std::string& name,
                               std::weak_ptr<ScriptMessageHandler> handler);
  void removeScriptMessageHandler(const std::string& name);
  bool hasScriptMessageHandler(const std::string& name) const;
  // A page posts `body` to the named handler; false when there is no such
  // handler (the page's call then does nothing).
  bool postMessage(const std::string& handlerName, const std::string& body);

  std::weak_ptr<WebViewNavigationDelegate> navigationDelegate;
  bool opaque = true;

 private:
  void finishLoad(std::uint64_t generation, bool ok, int code, std::string body,
                  std::string message);
  void setPage(std::string html);

  std::optional<WebRequest> request_;
  bool loading_ = false;
  std::string html_;
  std::vector<PageCommand> commands_;
  std::vector<std::string> refused_;
  std::vector<std::string> scripts_;
  std::map<std::string, std::weak_ptr<ScriptMessageHandler>> handlers_;
  // Each load has a generation; an answer for an older one is dropped.
  std::shared_ptr<std::uint64_t> generation_;
};

// Whether an address is one a web view loads: an http or https address
// with a host.
bool isWebAddress(const std::string& url);

}  // namespace device::ui
