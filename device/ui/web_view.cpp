/*
 * Loads web pages into a view through an exchangeable engine, by default a static engine that
 * fetches a page's HTML with URLLoader and reads its title and tappable commands from it with
 * regular expressions. The engine reports start, commit, finish, failure and the page's contents
 * through WebViewEngine's protected calls. The view turns these reports into its loading state and
 * its navigation delegate calls. A process-wide count of loading views feeds workInProgress. Each
 * load's time-out is armed when the engine reports the start, and loadCount_ voids timers of older
 * loads. The engine is made lazily and registers the view with its UserContentController, which
 * tells registered engines about newly added handler names and routes page messages to weakly held
 * handlers.
 */
#include "device/ui/web_view.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "device/foundation/run_loop.h"
#include "device/foundation/url_loader.h"

namespace device::ui {

namespace {

// Casting each byte to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Text of an HTML fragment: tags dropped, blanks folded, common entities.
std::string plainText(const std::string& html) {
  // Each '>' becomes a space so text of adjacent elements stays apart, e.g. "<b>a</b><i>b</i>"
  // gives " a  b ", folded below to "a b".
  std::string out;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') {
      inTag = true;
    } else if (c == '>') {
      inTag = false;
      out += ' ';
    } else if (!inTag) {
      out += c;
    }
  }
  // Entities are decoded only after tags are gone, so a decoded "&lt;" stays text and never opens
  // a tag.
  for (auto [from, to] : {std::pair{"&amp;", "&"},
                          {"&lt;", "<"},
                          {"&gt;", ">"},
                          {"&quot;", "\""},
                          {"&#39;", "'"},
                          {"&nbsp;", " "}}) {
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at)) {
      out.replace(at, std::char_traits<char>::length(from), to);
      // Resuming one character past the replacement keeps a produced "&" from being matched again
      // by the same entity in this pass.
      ++at;
    }
  }
  std::string folded;
  for (char c : out) {
    // A run of whitespace becomes one space, and a leading run is dropped because nothing precedes
    // it.
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!folded.empty() && folded.back() != ' ') folded += ' ';
    } else {
      folded += c;
    }
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

// The handler that a page's scripts post to, for elements that carry their
// message in data-message (the page's one click listener posts it).
std::string scriptHandlerName(const std::string& html) {
  // The lazy body match ends each script at its first closing tag.
  static const std::regex script(R"(<script\b[^>]*>([\s\S]*?)</script\s*>)", std::regex::icase);
  // "messageHandlers.ios.postMessage", or through a variable that holds
  // the handlers ("handlers.ios.postMessage").
  static const std::regex handler(R"(\.(\w+)\.postMessage\s*\()");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script);
       it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[1].str();
    std::smatch m;
    // Both tests must hold in the same script body; the first such script wins, and its first
    // ".<word>.postMessage(" gives the name, e.g. "messageHandlers.ios.postMessage(x)" gives
    // "ios".
    if (body.find("messageHandlers") != std::string::npos && std::regex_search(body, m, handler))
      return m[1].str();
  }
  return {};
}

// Wrapping the value in a dummy element lets plainText decode entities and fold spaces, e.g.
// "a&amp;b" gives "a&b".
std::string attributeText(const std::string& value) {
  return plainText("<x>" + value + "</x>");
}

}  // namespace

// The backreference makes the closing tag match the opening name, and the lazy body ends at its
// first such closing tag.
std::vector<PageCommand> findPageCommands(const std::string& html) {
  // A link or button whose script posts a fixed text to a message handler,
  // or any element with a data-message attribute.
  static const std::regex element(R"(<(a|button|div|span|li|p|img)\b([^>]*)>([\s\S]*?)</\1\s*>)",
                                  std::regex::icase);
  // The posted text may be quoted with single quotes, double quotes, or &quot; when the attribute
  // itself is in double quotes; groups 2 to 4 hold it.
  static const std::regex post(
      R"re(messageHandlers\.(\w+)\.postMessage\(\s*(?:'([^']*)'|"([^"]*)"|&quot;(.*?)&quot;)\s*\))re");
  static const std::regex dataMessage(R"re(\bdata-message\s*=\s*(?:"([^"]*)"|'([^']*)'))re",
                                      std::regex::icase);
  // Computed once per page; empty means data-message elements yield no commands.
  const std::string pageHandler = scriptHandlerName(html);
  std::vector<PageCommand> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string attributes = (*it)[2].str();
    std::smatch m;
    PageCommand command;
    // An explicit postMessage in the attributes takes precedence over a data-message on the same
    // element.
    if (std::regex_search(attributes, m, post)) {
      command.handler = m[1].str();
      // This text is kept as written, while a data-message value is entity-decoded below.
      command.message = m[2].matched ? m[2].str() : m[3].matched ? m[3].str() : m[4].str();
    } else if (!pageHandler.empty() && std::regex_search(attributes, m, dataMessage)) {
      command.handler = pageHandler;
      command.message = attributeText(m[1].matched ? m[1].str() : m[2].str());
    } else {
      continue;
    }
    // An element without text, such as an img, falls back to its message as label.
    command.label = plainText((*it)[3].str());
    if (command.label.empty()) command.label = command.message;
    found.push_back(std::move(command));
  }
  return found;
}

namespace {

// The engine of the model's unit tests: it fetches the page over the
// device's URL loading and keeps its HTML; it runs no script, so a tap on a
// page command posts the command's message itself.
class StaticEngine : public WebViewEngine {
 public:
  explicit StaticEngine(WebView& view)
      : WebViewEngine(view), generation_(std::make_shared<std::uint64_t>(0)) {}
  // Bumping the counter here makes any fetch still in flight see a mismatch and return before it
  // touches this destroyed engine.
  ~StaticEngine() override { ++*generation_; }

  void load(const WebRequest& request) override {
    // loadHTML and stop bump the counter too, so an answer arriving after either is dropped.
    const std::uint64_t generation = ++*generation_;
    // Reported before the fetch so the view arms its time-out from this moment.
    didStart(request.url);
    URLRequest fetch;
    fetch.url = request.url;
    fetch.timeoutSeconds = request.timeoutSeconds;
    fetch.setHeader("Accept", "text/html,*/*");
    if (request.cachePolicy == URLCachePolicy::ReloadIgnoringLocalCacheData)
      fetch.setHeader("Cache-Control", "no-cache");
    // The callback holds the view only weakly, so a pending fetch does not keep it alive.
    std::weak_ptr<View> weak = view().weak_from_this();
    auto generations = generation_;
    URLLoader::shared().sendAsynchronous(
        fetch, [this, weak, generations, generation, url = request.url](URLResult result) {
          auto keep = weak.lock();
          if (!keep || *generations != generation) return;
          if (result.error || !result.response) {
            WebError error;
            // An answer with neither error nor response fails with URLError::Unknown.
            error.code = result.error ? result.error->code : URLError::Unknown;
            error.message = result.error ? result.error->message : "no answer";
            didFail(error);
            return;
          }
          // The response's own URL is preferred; the requested one is used when it is empty.
          didCommit(result.response->url.empty() ? url : result.response->url);
          // The page's title, commands and HTML are set before the finish report reaches the
          // delegate.
          show(std::move(result.data));
          didFinish();
        });
  }

  // Start, commit, page and finish are all reported within this call.
  void loadHTML(const std::string& html, const std::string& baseURL) override {
    ++*generation_;
    didStart(baseURL);
    didCommit(baseURL);
    show(html);
    didFinish();
  }

  void stop() override { ++*generation_; }

  void evaluate(const std::string&, std::function<void(JavaScriptResult)> completion) override {
    // Posting defers the completion, so it never runs inside evaluate; the result carries neither
    // value nor error.
    RunLoop::main().post([completion = std::move(completion)] { completion({}); });
  }

  bool tap(const PageCommand& command) override {
    return view().postMessage(command.handler, command.message);
  }

 private:
  void show(std::string html) {
    static const std::regex title(R"(<title[^>]*>([\s\S]*?)</title\s*>)", std::regex::icase);
    std::smatch m;
    std::string text = std::regex_search(html, m, title) ? plainText(m[1].str()) : std::string();
    auto commands = findPageCommands(html);
    didChangePage(std::move(text), std::move(commands), std::move(html));
  }

  // Each load has a generation; an answer for an older one is dropped.
  std::shared_ptr<std::uint64_t> generation_;
};

WebView::EngineFactory& engineFactory() {
  static WebView::EngineFactory factory;
  return factory;
}

// Counts views whose loading_ is true; setLoading changes it only on a transition.
std::size_t& activeLoads() {
  static std::size_t count = 0;
  return count;
}

}  // namespace

void UserContentController::addScriptMessageHandler(const std::string& name,
                                                    std::weak_ptr<ScriptMessageHandler> handler) {
  // A name already present only gets its handler replaced; engines are told only about names new
  // to the controller.
  const bool added = handlers_.find(name) == handlers_.end();
  handlers_[name] = std::move(handler);
  if (!added) return;
  std::erase_if(views_, [](const auto& v) { return v.expired(); });
  for (const auto& weak : views_) {
    if (auto view = weak.lock()) view->engine().addHandlerName(name);
  }
}

void UserContentController::removeScriptMessageHandler(const std::string& name) {
  // The engines keep the name registered: a page's post to it then finds no
  // handler here and does nothing.
  handlers_.erase(name);
}

// Null both for an unknown name and for a handler whose owner has gone.
std::shared_ptr<ScriptMessageHandler> UserContentController::handler(
    const std::string& name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : it->second.lock();
}

// Names come out in the map's sorted order.
std::vector<std::string> UserContentController::handlerNames() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

bool isWebAddress(const std::string& url) {
  const std::string l = lower(url);
  std::size_t rest = 0;
  if (l.rfind("https://", 0) == 0) {
    rest = 8;
  } else if (l.rfind("http://", 0) == 0) {
    rest = 7;
  } else {
    return false;
  }
  // A host must follow the scheme.
  return rest < l.size() && l[rest] != '/' && l[rest] != '?' && l[rest] != '#';
}

void WebView::setEngineFactory(EngineFactory factory) {
  engineFactory() = std::move(factory);
}

static std::size_t& engineOperations() {
  static std::size_t count = 0;
  return count;
}

std::size_t WebView::workInProgress() {
  return activeLoads() + engineOperations();
}

void WebViewEngine::beginWork() {
  ++engineOperations();
}

void WebViewEngine::endWork() {
  // Guards against wrapping below zero on an unmatched endWork.
  if (engineOperations() > 0) --engineOperations();
}

WebView::WebView(Rect frame, std::shared_ptr<WebViewConfiguration> configuration)
    : View(frame),
      configuration_(configuration ? std::move(configuration)
                                   : std::make_shared<WebViewConfiguration>()) {
  // A configuration given without a controller gets one, which every view sharing that
  // configuration then sees.
  if (!configuration_->userContentController)
    configuration_->userContentController = std::make_shared<UserContentController>();
}

WebView::~WebView() {
  cancelTimeout();
  // setLoading will not run again, so a load still under way is removed from the count here.
  if (loading_) --activeLoads();
  // Resetting here destroys the engine while every member of the view is still intact.
  engine_.reset();
}

WebViewEngine& WebView::engine() {
  // Made on first use: the engine needs the web view's shared owner, which
  // does not exist yet in the constructor.
  if (!engine_) {
    // A factory may return null; the static engine is used then.
    if (engineFactory()) engine_ = engineFactory()(*this);
    if (!engine_) engine_ = std::make_unique<StaticEngine>(*this);
    auto& views = configuration_->userContentController->views_;
    std::erase_if(views, [](const auto& v) { return v.expired(); });
    views.push_back(std::static_pointer_cast<WebView>(shared_from_this()));
    // Settings set before the engine existed reach it now.
    engine_->applySettings(settings_);
  }
  return *engine_;
}

void WebView::setLoading(bool loading) {
  if (loading == loading_) return;
  loading_ = loading;
  if (loading) {
    ++activeLoads();
  } else {
    --activeLoads();
    // Ending a load always disarms its time-out.
    cancelTimeout();
  }
}

void WebView::cancelTimeout() {
  if (timeout_) RunLoop::main().cancel(*timeout_);
  timeout_.reset();
  timeoutOnStart_.reset();
}

void WebView::startTimeout(double seconds) {
  const std::uint64_t load = loadCount_;
  std::weak_ptr<View> weak = weak_from_this();
  // The captured load number voids this timer once another load starts or the load is stopped,
  // e.g. with a 60-second time-out a second loadRequest makes the first timer return at once.
  timeout_ = RunLoop::main().postAfter(seconds, [weak, load] {
    auto self = std::static_pointer_cast<WebView>(weak.lock());
    if (!self || self->loadCount_ != load || !self->loading_) return;
    self->timeout_.reset();
    // Stopping first keeps the engine from reporting more about the load; the failure is then
    // reported while loading_ is still true, so engineDidFail does not ignore it.
    self->engine().stop();
    self->engineDidFail({URLError::TimedOut, "The request timed out."});
  });
}

bool WebView::loadRequest(const WebRequest& request) {
  if (!isWebAddress(request.url)) {
    // Refused addresses are recorded, and the current page and load are left untouched.
    refused_.push_back(request.url);
    return false;
  }
  // Ends any earlier load and bumps loadCount_, voiding its time-out.
  stopLoading();
  request_ = request;
  ++loadCount_;
  auto& e = engine();
  // The time-out is the request's own: it counts from the moment the engine
  // starts loading, not while a browser engine is still starting the page's
  // process (seconds on a busy machine).
  timeoutOnStart_ = request.timeoutSeconds;
  e.load(request);
  // Marks the view loading even when the engine reports its start later; when the engine reported
  // it inside load, this changes nothing.
  setLoading(true);
  return true;
}

// No time-out is armed; the view counts as loading only between the engine's start and finish
// reports, and request_ holds only the base URL.
void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  stopLoading();
  request_ = WebRequest{baseURL};
  ++loadCount_;
  engine().loadHTML(html, baseURL);
}

void WebView::stopLoading() {
  if (engine_) engine_->stop();
  // Stopping reports nothing to the delegate; the bumped count only voids a pending time-out.
  ++loadCount_;
  setLoading(false);
}

std::optional<std::string> WebView::url() const {
  // The address the engine last reported is preferred over the one requested.
  if (currentURL_) return currentURL_;
  if (!request_) return std::nullopt;
  return request_->url;
}

void WebView::engineDidStart(const std::string& url) {
  // Also a navigation the page starts by itself (a link, a script).
  setLoading(true);
  // The time-out is armed only at the first start report after loadRequest; later starts of the
  // same page do not restart it.
  if (timeoutOnStart_) {
    startTimeout(*timeoutOnStart_);
    timeoutOnStart_.reset();
  }
  committed_ = false;
  currentURL_ = url;
  // Holding a shared owner keeps the view alive even if the delegate drops its last other owner.
  auto keep = shared_from_this();
  if (auto d = navigationDelegate.lock()) d->didStartNavigation(*this);
}

void WebView::engineDidCommit(const std::string& url) {
  // Reports for a load that was stopped, timed out or already finished are ignored.
  if (!loading_) return;
  committed_ = true;
  currentURL_ = url;
  auto keep = shared_from_this();
  if (auto d = navigationDelegate.lock()) d->didCommitNavigation(*this);
}

void WebView::engineDidFinish() {
  if (!loading_) return;
  setLoading(false);
  auto keep = shared_from_this();
  if (auto d = navigationDelegate.lock()) d->didFinishNavigation(*this);
}

void WebView::engineDidFail(const WebError& error) {
  if (!loading_) return;
  setLoading(false);
  auto keep = shared_from_this();
  if (auto d = navigationDelegate.lock()) {
    // A failure after commit is the late one; before it, the provisional one.
    if (committed_) {
      d->didFailNavigation(*this, error);
    } else {
      d->didFailProvisionalNavigation(*this, error);
    }
  }
}

void WebView::engineDidChangePage(std::string title, std::vector<PageCommand> commands,
                                  std::string html) {
  title_ = std::move(title);
  commands_ = std::move(commands);
  html_ = std::move(html);
}

void WebView::engineDidReceiveMessage(const std::string& name, const nlohmann::json& body) {
  postMessage(name, body);
}

bool WebView::tapPageCommand(const PageCommand& command) {
  const auto& all = commands_;
  // Only a command equal in label, handler and message to one of the current page's is pressed.
  if (std::find_if(all.begin(), all.end(), [&](const PageCommand& c) {
        return c.label == command.label && c.message == command.message &&
               c.handler == command.handler;
      }) == all.end())
    return false;
  return engine().tap(command);
}

void WebView::evaluateJavaScript(const std::string& script,
                                 std::function<void(const JavaScriptResult&)> completion) {
  // Every script is recorded, whatever the engine does with it.
  scripts_.push_back(script);
  engine().evaluate(script, [completion = std::move(completion)](JavaScriptResult result) {
    // The completion is optional, so it is called only when given.
    if (completion) completion(result);
  });
}

void WebView::addScriptMessageHandler(const std::string& name,
                                      std::weak_ptr<ScriptMessageHandler> handler) {
  engine();  // registers this view with the controller, so it learns the name
  configuration_->userContentController->addScriptMessageHandler(name, std::move(handler));
}

void WebView::removeScriptMessageHandler(const std::string& name) {
  configuration_->userContentController->removeScriptMessageHandler(name);
}

bool WebView::hasScriptMessageHandler(const std::string& name) const {
  return configuration_->userContentController->handler(name) != nullptr;
}

bool WebView::postMessage(const std::string& handlerName, const nlohmann::json& body) {
  auto handler = configuration_->userContentController->handler(handlerName);
  // False also when the handler's owner has gone.
  if (!handler) return false;
  auto keep = shared_from_this();
  handler->didReceiveScriptMessage(*this, ScriptMessage{handlerName, body});
  return true;
}

void WebView::setSettings(const WebViewSettings& settings) {
  settings_ = settings;
  // Stored for an engine made later when none exists yet.
  if (engine_) engine_->applySettings(settings_);
}

void WebView::frameDidChange() {
  if (engine_) engine_->resize(frame());
}

}  // namespace device::ui
