#include "device/ui/web_view.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "device/foundation/run_loop.h"
#include "device/foundation/url_loader.h"

namespace device::ui {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Text of an HTML fragment: tags dropped, blanks folded, common entities.
std::string plainText(const std::string& html) {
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
  for (auto [from, to] : {std::pair{"&amp;", "&"},
                          {"&lt;", "<"},
                          {"&gt;", ">"},
                          {"&quot;", "\""},
                          {"&#39;", "'"},
                          {"&nbsp;", " "}}) {
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at)) {
      out.replace(at, std::char_traits<char>::length(from), to);
      ++at;
    }
  }
  std::string folded;
  for (char c : out) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!folded.empty() && folded.back() != ' ') folded += ' ';
    } else {
      folded += c;
    }
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

std::vector<PageCommand> findCommands(const std::string& html) {
  // A link or button whose script posts a fixed text to a message handler.
  static const std::regex element(R"(<(a|button)\b([^>]*)>([\s\S]*?)</\1\s*>)", std::regex::icase);
  static const std::regex post(
      R"re(messageHandlers\.(\w+)\.postMessage\(\s*(?:'([^']*)'|"([^"]*)"|&quot;(.*?)&quot;)\s*\))re");
  std::vector<PageCommand> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string attributes = (*it)[2].str();
    std::smatch m;
    if (!std::regex_search(attributes, m, post)) continue;
    PageCommand command;
    command.handler = m[1].str();
    command.message = m[2].matched ? m[2].str() : m[3].matched ? m[3].str() : m[4].str();
    command.label = plainText((*it)[3].str());
    if (command.label.empty()) command.label = command.message;
    found.push_back(std::move(command));
  }
  return found;
}

}  // namespace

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

WebView::WebView(Rect frame) : View(frame), generation_(std::make_shared<std::uint64_t>(0)) {}

WebView::~WebView() = default;

bool WebView::loadRequest(const WebRequest& request) {
  if (!isWebAddress(request.url)) {
    refused_.push_back(request.url);
    return false;
  }
  stopLoading();
  request_ = request;
  loading_ = true;
  const std::uint64_t generation = ++*generation_;
  if (auto d = navigationDelegate.lock()) d->didStartNavigation(*this);

  URLRequest fetch;
  fetch.url = request.url;
  fetch.timeoutSeconds = request.timeoutSeconds;
  fetch.setHeader("Accept", "text/html,*/*");
  if (request.cachePolicy == URLCachePolicy::ReloadIgnoringLocalCacheData)
    fetch.setHeader("Cache-Control", "no-cache");
  std::weak_ptr<View> weak = weak_from_this();
  URLLoader::shared().sendAsynchronous(fetch, [weak, generation](URLResult result) {
    auto self = std::dynamic_pointer_cast<WebView>(weak.lock());
    if (!self) return;
    if (result.error || !result.response) {
      const int code = result.error ? result.error->code : URLError::Unknown;
      self->finishLoad(generation, false, code, {}, result.error ? result.error->message : "");
      return;
    }
    self->finishLoad(generation, true, 0, std::move(result.data), {});
  });
  return true;
}

void WebView::finishLoad(std::uint64_t generation, bool ok, int code, std::string body,
                         std::string message) {
  if (generation != *generation_ || !loading_) return;
  loading_ = false;
  auto keep = weak_from_this().lock();
  if (!ok) {
    if (auto d = navigationDelegate.lock()) d->didFailNavigation(*this, code, message);
    return;
  }
  setPage(std::move(body));
  if (auto d = navigationDelegate.lock()) d->didFinishNavigation(*this);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  stopLoading();
  request_ = WebRequest{baseURL};
  setPage(html);
  if (auto d = navigationDelegate.lock()) d->didFinishNavigation(*this);
}

void WebView::setPage(std::string html) {
  html_ = std::move(html);
  commands_ = findCommands(html_);
}

void WebView::stopLoading() {
  ++*generation_;
  loading_ = false;
}

std::optional<std::string> WebView::url() const {
  if (!request_) return std::nullopt;
  return request_->url;
}

std::string WebView::pageTitle() const {
  static const std::regex title(R"(<title[^>]*>([\s\S]*?)</title\s*>)", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(html_, m, title)) return {};
  return plainText(m[1].str());
}

void WebView::evaluateJavaScript(const std::string& script,
                                 std::function<void(std::optional<std::string>)> completion) {
  scripts_.push_back(script);
  if (completion) RunLoop::main().post([completion] { completion(std::nullopt); });
}

void WebView::addScriptMessageHandler(const std::string& name,
                                      std::weak_ptr<ScriptMessageHandler> handler) {
  handlers_[name] = std::move(handler);
}

void WebView::removeScriptMessageHandler(const std::string& name) {
  handlers_.erase(name);
}

bool WebView::hasScriptMessageHandler(const std::string& name) const {
  auto it = handlers_.find(name);
  return it != handlers_.end() && !it->second.expired();
}

bool WebView::postMessage(const std::string& handlerName, const std::string& body) {
  auto it = handlers_.find(handlerName);
  if (it == handlers_.end()) return false;
  auto handler = it->second.lock();
  if (!handler) return false;
  auto keep = weak_from_this().lock();
  handler->didReceiveScriptMessage(*this, ScriptMessage{handlerName, body});
  return true;
}

}  // namespace device::ui
