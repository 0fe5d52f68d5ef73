#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/foundation/run_loop.h"
#include "device/ui/view.h"

namespace device::ui {

class WebView;
class WebViewEngine;

// A message a page posts to a named handler
// (window.webkit.messageHandlers.<name>.postMessage(body)). The body is the
// value the page posted, as it is: a text is a JSON string, a number a JSON
// number, an object a JSON object.
struct ScriptMessage {
  std::string name;
  nlohmann::json body;
  // The body when the page posted a text; nullptr otherwise.
  const std::string* text() const { return body.get_ptr<const std::string*>(); }
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void didReceiveScriptMessage(WebView& webView, const ScriptMessage& message) = 0;
};

// The message handlers that the pages of every web view made with it can
// post to. One controller may serve several web views.
class UserContentController {
 public:
  void addScriptMessageHandler(const std::string& name,
                               std::weak_ptr<ScriptMessageHandler> handler);
  void removeScriptMessageHandler(const std::string& name);
  std::shared_ptr<ScriptMessageHandler> handler(const std::string& name) const;
  std::vector<std::string> handlerNames() const;

 private:
  friend class WebView;
  std::map<std::string, std::weak_ptr<ScriptMessageHandler>> handlers_;
  // The web views made with this controller, told when a name is added.
  std::vector<std::weak_ptr<WebView>> views_;
};

// What a web view is made with; several web views may share one.
struct WebViewConfiguration {
  bool allowsInlineMediaPlayback = false;
  bool mediaPlaybackRequiresUserAction = true;
  std::shared_ptr<UserContentController> userContentController =
      std::make_shared<UserContentController>();
};

// How one web view scrolls and reacts to gestures.
struct WebViewSettings {
  bool scrollEnabled = true;
  bool bounces = true;
  bool showsVerticalScrollIndicator = true;
  bool showsHorizontalScrollIndicator = true;
  bool allowsBackForwardNavigationGestures = false;
};

// Why a navigation failed. Codes are those of URLError (TimedOut,
// ServerCertificateUntrusted, ...). A stopped load reports nothing.
struct WebError {
  int code = -1;
  std::string message;
};

// Told how a page load goes: started, committed (the first answer arrived
// and the page is being shown), finished; a failure before the commit is
// the early one (nothing was shown), a failure after it the late one.
class WebViewNavigationDelegate {
 public:
  virtual ~WebViewNavigationDelegate() = default;
  virtual void didStartNavigation(WebView& webView) {}
  virtual void didCommitNavigation(WebView& webView) {}
  virtual void didFinishNavigation(WebView& webView) {}
  virtual void didFailProvisionalNavigation(WebView& webView, const WebError& error) {}
  virtual void didFailNavigation(WebView& webView, const WebError& error) {}
};

enum class URLCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

struct WebRequest {
  std::string url;
  URLCachePolicy cachePolicy = URLCachePolicy::UseProtocolCachePolicy;
  double timeoutSeconds = 60;
};

// Something on a loaded page that posts a message when a person taps it.
struct PageCommand {
  std::string label;    // the element's text
  std::string handler;  // the message handler it posts to
  std::string message;  // the text it posts ("close:", "web:...", "deep:...")
};

// What evaluating a script gave: its value (absent for undefined), or the
// error it raised.
struct JavaScriptResult {
  std::optional<nlohmann::json> value;
  std::optional<std::string> error;
};

// A view that shows web pages. It loads only http and https addresses.
// The page runs in the web engine the program chose (see
// setEngineFactory): a browser engine in programs and integration tests,
// or the static engine of the model's unit tests, which fetches the page
// over the device's URL loading, keeps its HTML and runs no script.
//
// A load has a time-out of its own: when the request's time passes, counted
// from the moment the engine starts the load, before the page finished, the
// load stops and fails with URLError::TimedOut.
// Main thread only; every delegate and handler call comes on the main
// thread.
class WebView : public View {
 public:
  explicit WebView(Rect frame = {}, std::shared_ptr<WebViewConfiguration> configuration = {});
  ~WebView() override;
  std::string typeName() const override { return "WebView"; }

  const std::shared_ptr<WebViewConfiguration>& configuration() const { return configuration_; }

  // Starts loading; false (nothing loaded) for an address that is not http
  // or https.
  bool loadRequest(const WebRequest& request);
  // Shows the HTML as the page of `baseURL` without fetching anything.
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void stopLoading();

  const std::optional<WebRequest>& request() const { return request_; }
  // The address of the page shown (or being loaded).
  std::optional<std::string> url() const;
  bool isLoading() const { return loading_; }
  // The page's HTML as fetched (static engine only; empty with a browser engine).
  const std::string& html() const { return html_; }
  // The page's title, empty when it has none.
  const std::string& pageTitle() const { return title_; }
  // The page's commands, in page order: elements whose click posts a
  // message to a handler.
  const std::vector<PageCommand>& pageCommands() const { return commands_; }
  // Presses a command of the page as a finger would. A browser engine sends
  // a real click to the element, so the page's own listeners post the
  // message; the static engine, which runs no script, posts it. False when
  // the page has no such command.
  bool tapPageCommand(const PageCommand& command);
  // Every address that was refused because it was not http or https.
  const std::vector<std::string>& refusedURLs() const { return refused_; }

  // Runs the script in the page; `completion`, when given, runs later on
  // the main queue with the result. The static engine runs nothing: no
  // value and no error.
  void evaluateJavaScript(const std::string& script,
                          std::function<void(const JavaScriptResult&)> completion = {});
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }

  // Shorthands for this web view's user content controller (shared with
  // the other web views of its configuration).
  void addScriptMessageHandler(const std::string& name,
                               std::weak_ptr<ScriptMessageHandler> handler);
  void removeScriptMessageHandler(const std::string& name);
  bool hasScriptMessageHandler(const std::string& name) const;
  // A page posts `body` to the named handler; false when there is no such
  // handler (the page's call then does nothing).
  bool postMessage(const std::string& handlerName, const nlohmann::json& body);

  const WebViewSettings& settings() const { return settings_; }
  void setSettings(const WebViewSettings& settings);

  void frameDidChange() override;

  std::weak_ptr<WebViewNavigationDelegate> navigationDelegate;
  bool opaque = true;

  // The engine new web views run their pages in; programs choose it once,
  // before they make web views. Without a factory, the static engine.
  using EngineFactory = std::function<std::unique_ptr<WebViewEngine>(WebView&)>;
  static void setEngineFactory(EngineFactory factory);
  // Loads and engine operations (scripts, taps) under way in every web
  // view: a session on a manual clock waits for them as for the network.
  static std::size_t workInProgress();

 private:
  friend class WebViewEngine;
  friend class UserContentController;

  void engineDidStart(const std::string& url);
  void engineDidCommit(const std::string& url);
  void engineDidFinish();
  void engineDidFail(const WebError& error);
  void engineDidChangePage(std::string title, std::vector<PageCommand> commands, std::string html);
  void engineDidReceiveMessage(const std::string& name, const nlohmann::json& body);
  void setLoading(bool loading);
  void cancelTimeout();
  void startTimeout(double seconds);
  WebViewEngine& engine();

  std::shared_ptr<WebViewConfiguration> configuration_;
  std::unique_ptr<WebViewEngine> engine_;
  WebViewSettings settings_;
  std::optional<WebRequest> request_;
  std::optional<std::string> currentURL_;
  bool loading_ = false;
  bool committed_ = false;
  std::string html_;
  std::string title_;
  std::vector<PageCommand> commands_;
  std::vector<std::string> refused_;
  std::vector<std::string> scripts_;
  std::optional<RunLoop::TimerId> timeout_;
  // The time-out of the load asked for, until the engine starts it.
  std::optional<double> timeoutOnStart_;
  std::uint64_t loadCount_ = 0;
};

// What runs a web view's pages. The web view drives it on the main thread
// and it reports back through the protected calls, on the main thread too.
class WebViewEngine {
 public:
  explicit WebViewEngine(WebView& view) : view_(view) {}
  virtual ~WebViewEngine() = default;
  WebViewEngine(const WebViewEngine&) = delete;
  WebViewEngine& operator=(const WebViewEngine&) = delete;

  virtual void load(const WebRequest& request) = 0;
  virtual void loadHTML(const std::string& html, const std::string& baseURL) = 0;
  // Stops the load under way; it reports nothing more about it.
  virtual void stop() = 0;
  virtual void evaluate(const std::string& script,
                        std::function<void(JavaScriptResult)> completion) = 0;
  virtual bool tap(const PageCommand& command) = 0;
  // A handler name was added to the configuration's controller.
  virtual void addHandlerName(const std::string& name) {}
  virtual void applySettings(const WebViewSettings& settings) {}
  virtual void resize(Rect frame) {}

 protected:
  WebView& view() { return view_; }
  void didStart(const std::string& url) { view_.engineDidStart(url); }
  void didCommit(const std::string& url) { view_.engineDidCommit(url); }
  void didFinish() { view_.engineDidFinish(); }
  void didFail(const WebError& error) { view_.engineDidFail(error); }
  void didChangePage(std::string title, std::vector<PageCommand> commands, std::string html = {}) {
    view_.engineDidChangePage(std::move(title), std::move(commands), std::move(html));
  }
  void didReceiveMessage(const std::string& name, const nlohmann::json& body) {
    view_.engineDidReceiveMessage(name, body);
  }
  // An operation of the engine starts or ends (counted in workInProgress).
  static void beginWork();
  static void endWork();

 private:
  WebView& view_;
};

// Whether an address is one a web view loads: an http or https address
// with a host.
bool isWebAddress(const std::string& url);

// The commands of a page's HTML: links and buttons whose click handler
// posts a fixed text to a message handler, and elements that carry their
// message in a data-message attribute, which the page's script posts to
// the message handler that script names.
std::vector<PageCommand> findPageCommands(const std::string& html);

}  // namespace device::ui
