// The SDK's web pages (support, coupon, terms, banners, event dashboard) and the Graph-style
// "me" profile used by the Facebook-style sign-in stand-in.
//
// Every page talks back through the page bridge: buttons carry their message ("close:",
// "web:<address>", "deep:<link>") in a data-message attribute, and a click posts it to the
// script message handler "ios" when the page runs inside the app.
#include <cstdio>
#include <sstream>

#include "server_handlers.h"
#include "server_util.h"

namespace ridor::server {
namespace {

using nlohmann::json;

constexpr const char* kBridgeScript = R"js(
function ridorPost(message) {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.ios) {
    handlers.ios.postMessage(message);
  } else {
    console.log('no app bridge for ' + message);
  }
}
document.addEventListener('click', function (event) {
  var target = event.target.closest ? event.target.closest('[data-message]') : null;
  if (target) {
    event.preventDefault();
    ridorPost(target.getAttribute('data-message'));
  }
});
)js";

// The dashboard receives the app's text through
// window.mobileinterface.$emit('custom-message-to-dashboard', text).
constexpr const char* kDashboardScript = R"js(
window.mobileinterface = {
  $emit: function (name, text) {
    if (name !== 'custom-message-to-dashboard') return;
    var item = document.createElement('li');
    item.textContent = String(text);
    document.getElementById('messages').appendChild(item);
  }
};
)js";

struct Button {
  std::string label;
  std::string message;
};

std::string button(const Button& b) {
  return "<button type=\"button\" data-message=\"" + htmlEscape(b.message) + "\">" +
         htmlEscape(b.label) + "</button>\n";
}

// `content` is HTML made by the caller (every value in it already escaped).
std::string page(std::string_view title, std::string_view content,
                 const std::vector<Button>& buttons, std::string_view script = "") {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      htmlEscape(title) +
      "</title>\n<style>body{font-family:sans-serif;margin:1em;background:#1e2335;color:#fff}"
      "button{margin:.3em;padding:.6em 1em;font-size:1em}"
      "th,td{padding:.2em .6em;vertical-align:top}"
      "th{text-align:left;font-weight:normal;white-space:nowrap}"
      "td{overflow-wrap:anywhere}</style>\n</head>\n<body>\n<h1>" +
      htmlEscape(title) + "</h1>\n";
  html += content;
  html += "<nav>\n";
  for (const auto& b : buttons) html += button(b);
  html += "</nav>\n<script>";
  html += kBridgeScript;
  html += script;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

// A table of labelled values. The page is as wide as the phone: a long value
// (a game key, a user key) breaks anywhere rather than run past its edge,
// and the labels beside it stay whole (see the page style).
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string html = "<table>\n";
  for (const auto& [name, value] : rows) {
    html += "<tr><th scope=\"row\">" + htmlEscape(name) + "</th><td>" + htmlEscape(value) +
            "</td></tr>\n";
  }
  return html + "</table>\n";
}

void sendPage(Response& res, const std::string& html) {
  res.setHeader("Cache-Control", "no-store");
  res.setContent(html, "text/html; charset=utf-8");
}

void supportPage(Context& c, const Request& req, Response& res) {
  std::string gameKey = req.param("gameKey");
  const Game* game = c.config.findGame(gameKey);
  std::string content = "<p>Customer support" +
                        (game ? " for " + htmlEscape(game->name) : std::string()) + ".</p>\n" +
                        table({{"Game", gameKey},
                               {"User", req.param("userKey")},
                               {"OS", req.param("os")},
                               {"Version", req.param("version")},
                               {"Model", req.param("model")}});
  sendPage(res, page("Support", content,
                     {{"Close", "close:"},
                      {"Terms in the browser",
                       "web:" + c.baseUrl + "/pages/terms/001?gamekey=" + urlEncode(gameKey)},
                      {"Open in the game", "deep:ridor://support"}}));
}

void couponPage(Context& c, const Request& req, Response& res) {
  // The token identifies the user; it is never written into the page.
  auto account = c.storage.accountForAccessToken(req.param("token"));
  std::string content =
      account ? "<p>Coupons for user <b>" + htmlEscape(account->userKey) + "</b>.</p>\n"
              : std::string("<p>Sign in to use coupons.</p>\n");
  sendPage(res, page("Coupons", content,
                     {{"Close", "close:"},
                      {"Coupon help", "web:" + c.baseUrl + "/pages/coupon"},
                      {"Open the shop", "deep:ridor://shop"}}));
}

void termsPage(Context& c, const Request& req, Response& res) {
  std::string type = req.matches.size() > 1 ? req.matches[1] : std::string();
  const char* title = type == "001" ? "Terms of service" : "Privacy policy";
  std::string content =
      "<p>These are the " + std::string(title) + " of the game.</p>\n" +
      table({{"Game", req.param("gamekey")}, {"Language", req.param("language")}});
  sendPage(res, page(title, content,
                     {{"Close", "close:"},
                      {"Read in the browser", "web:" + c.baseUrl + "/pages/terms/" + type},
                      {"Open in the game", "deep:ridor://terms/" + type}}));
}

void bannerPage(Context& c, const Request& req, Response& res) {
  std::string key = req.matches.size() > 1 ? req.matches[1] : std::string();
  std::string content = "<p>Promotion <b>" + htmlEscape(key) + "</b>.</p>\n";
  sendPage(res,
           page("Promotion", content,
                {{"Close", "close:"},
                 {"Details in the browser", "web:" + c.baseUrl + "/pages/banner/" + urlEncode(key)},
                 {"Go to the offer", "deep:ridor://promotion/" + urlEncode(key)}}));
}

void dashboardPage(Context& c, const Request& req, Response& res) {
  std::string automatic = req.param("auto");
  std::string content = "<p>Opened " +
                        std::string(automatic == "true" ? "automatically" : "on request") +
                        ".</p>\n<p>Messages from the game:</p>\n<ul id=\"messages\"></ul>\n";
  sendPage(res, page("Event dashboard", content,
                     {{"Close", "close:"},
                      {"Event page in the browser", "web:" + c.baseUrl + "/pages/dashboard"},
                      {"Join the event", "deep:ridor://event/dashboard"}},
                     kDashboardScript));
}

// The server's home page, which the sample app's web-view test opens.
void homePage(Context& c, const Request&, Response& res) {
  sendPage(res, page("RIDOR local platform",
                     "<p>This is the home page of the local platform server.</p>\n",
                     {{"Close", "close:"},
                      {"Open in the browser", "web:" + c.baseUrl + "/"},
                      {"Open in the game", "deep:ridor://home"}}));
}

// A profile derived from the token, so that one token always names the same person.
json derivedProfile(const std::string& token) {
  std::string hash = sha256Hex(token);
  unsigned long long number = std::stoull(hash.substr(0, 12), nullptr, 16);
  char id[32];
  std::snprintf(id, sizeof id, "10%014llu", number % 100000000000000ULL);
  std::string tag = hash.substr(0, 6);
  return {{"id", id},
          {"name", "Test User " + tag},
          {"email", "user." + tag + "@example.test"},
          {"gender", (hash[6] < '8') ? "male" : "female"},
          {"locale", "en_US"},
          {"timezone", 0}};
}

void graphMe(Context& c, const Request& req, Response& res) {
  std::string token = req.param("access_token");
  if (token.empty()) {
    return sendJson(res,
                    {{"error",
                      {{"message", "An active access token must be used."},
                       {"type", "OAuthException"},
                       {"code", 2500}}}},
                    400);
  }
  json profile;
  for (const auto& identity : c.config.graphIdentities) {
    if (identity.accessToken == token) profile = identity.profile;
  }
  if (profile.is_null()) profile = derivedProfile(token);

  // Like the Graph API: "id" always, and only the fields asked for when "fields" is given.
  std::string fields = req.param("fields");
  if (fields.empty()) return sendJson(res, profile);
  json answer = {{"id", profile["id"]}};
  std::istringstream list(fields);
  for (std::string field; std::getline(list, field, ',');) {
    if (auto it = profile.find(field); it != profile.end()) answer[field] = *it;
  }
  sendJson(res, answer);
}

}  // namespace

void registerPages(HttpServer& server, Context& context) {
  auto route = [&context](Action action) { return faultable(context, action); };
  server.route("GET", R"(/)", route(homePage));
  server.route("GET", R"(/v1\.0/web/cs)", route(supportPage));
  server.route("GET", R"(/pages/coupon)", route(couponPage));
  server.route("GET", R"(/pages/terms/(001|003))", route(termsPage));
  server.route("GET", R"(/pages/banner/([^/]+))", route(bannerPage));
  server.route("GET", R"(/pages/dashboard)", route(dashboardPage));
  server.route("GET", R"(/graph/me)", route(graphMe));
}

}  // namespace ridor::server
