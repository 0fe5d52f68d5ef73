#include "device/ui/web_engine_webkit.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "device/foundation/log_line.h"
#include "device/foundation/run_loop.h"
#include "device/foundation/url_loader.h"
#include "device/ui/application.h"
#include "device/ui/render.h"
#include "device/ui/web_view.h"

namespace device::ui::webkit {

namespace {

using nlohmann::json;

// Size a page is laid out at while its view has no size yet.
constexpr int kDefaultWidth = 375;
constexpr int kDefaultHeight = 667;

struct Runtime {
  // Ephemeral: no cookies, cache or storage are written outside the
  // application's home.
  WebKitWebContext* context = nullptr;
  // The engine of each web view that runs in WebKit, for a window that shows its page.
  std::map<const WebView*, class WebKitEngine*> engines;
  std::function<void(const WebView&)> pageDamageObserver;
};

Runtime* runtime = nullptr;

// GLib's default main context, driven by the main run loop.
class GLibPump : public RunLoop::EventPump {
 public:
  void pump(std::chrono::nanoseconds maxWait) override {
    GMainContext* context = g_main_context_default();
    if (maxWait > std::chrono::nanoseconds(0)) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(maxWait).count();
      GSource* timeout = g_timeout_source_new(static_cast<guint>(std::min<long long>(ms, 60'000)));
      g_source_set_callback(
          timeout, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timeout, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
    // Whatever else is ready, but bounded: idle sources are always ready.
    for (int i = 0; i < 64 && g_main_context_iteration(context, FALSE); ++i) {
    }
  }
  void wakeUp() override { g_main_context_wakeup(g_main_context_default()); }
};

template <typename T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFree<gchar>>;

std::optional<json> toJSON(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return std::nullopt;
  if (GString_ text{jsc_value_to_json(value, 0)}) {
    auto parsed = json::parse(text.get(), nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  GString_ text{jsc_value_to_string(value)};
  return json(text ? text.get() : "");
}

std::string hostOf(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  return host;
}

bool nameMatches(std::string pattern, std::string host) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
  };
  pattern = lower(std::move(pattern));
  host = lower(std::move(host));
  if (pattern == host) return true;
  // "*.example.com" covers one label.
  if (pattern.rfind("*.", 0) != 0) return false;
  const auto dot = host.find('.');
  return dot != std::string::npos && host.substr(dot) == pattern.substr(1);
}

// Whether the configured CA signs `certificate` and the certificate names
// `host`.
bool signedByConfiguredCA(GTlsCertificate* certificate, const std::string& host) {
  const auto caFile = URLLoader::shared().caFile();
  if (!caFile || host.empty()) return false;
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(caFile->c_str(), &error);
  if (!database) {
    g_clear_error(&error);
    return false;
  }
  GSocketConnectable* identity = g_network_address_new(host.c_str(), 0);
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                  identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  g_object_unref(database);
  if (error) {
    g_clear_error(&error);
    return false;
  }
  if (flags != 0) return false;
  // The chain check may leave the name to the caller: the certificate must
  // name the host (a DNS name or an IP address).
  bool named = false;
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len && !named; ++i) {
      auto* bytes = static_cast<GBytes*>(g_ptr_array_index(names, i));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      named = nameMatches(std::string(data, size), host);
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate)) {
    GInetAddress* wanted = g_inet_address_new_from_string(host.c_str());
    for (guint i = 0; wanted && i < addresses->len && !named; ++i)
      named =
          g_inet_address_equal(wanted, static_cast<GInetAddress*>(g_ptr_array_index(addresses, i)));
    if (wanted) g_object_unref(wanted);
    g_ptr_array_unref(addresses);
  }
  return named;
}

// The page's commands, by the same rules as the static engine: an element
// whose onclick posts a fixed text to a handler, or an element with a
// data-message attribute, which the page's script posts to the handler it
// names. `ridorFind` gives [element, command] pairs.
constexpr const char* kCommandsScript = R"js(
function ridorFind() {
  var post = /messageHandlers\.(\w+)\.postMessage\(\s*(?:'([^']*)'|"([^"]*)")\s*\)/;
  var pageHandler = null;
  for (var s = 0; s < document.scripts.length && !pageHandler; ++s) {
    var text = document.scripts[s].text;
    var m = /\.(\w+)\.postMessage\s*\(/.exec(text);
    if (m && text.indexOf('messageHandlers') >= 0) pageHandler = m[1];
  }
  var found = [];
  var elements = document.querySelectorAll('[onclick],[data-message]');
  for (var i = 0; i < elements.length; ++i) {
    var e = elements[i];
    var c = null;
    var on = post.exec(e.getAttribute('onclick') || '');
    if (on) c = {handler: on[1], message: on[2] !== undefined ? on[2] : on[3]};
    else if (pageHandler && e.hasAttribute('data-message'))
      c = {handler: pageHandler, message: e.getAttribute('data-message')};
    if (!c) continue;
    c.label = (e.innerText || e.textContent || '').replace(/\s+/g, ' ').trim() || c.message;
    found.push([e, c]);
  }
  return found;
}
)js";

class WebKitEngine : public WebViewEngine {
 public:
  explicit WebKitEngine(WebView& view) : WebViewEngine(view) {
    const auto& configuration = *view.configuration();
    manager_ = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(
        settings, configuration.mediaPlaybackRequiresUserAction);
    webkit_settings_set_media_playback_allows_inline(settings,
                                                     configuration.allowsInlineMediaPlayback);
    web_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime->context,
                                        "user-content-manager", manager_, "settings", settings,
                                        nullptr));
    g_object_unref(settings);
    // An offscreen toplevel: the page is laid out and takes input events
    // without a window on the desktop.
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));
    resize(view.frame());
    gtk_widget_show_all(window_);

    g_signal_connect(window_, "damage-event", G_CALLBACK(onDamage), this);
    runtime->engines[&view] = this;
    g_signal_connect(web_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(web_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(web_, "load-failed-with-tls-errors", G_CALLBACK(onTLSErrors), this);
    g_signal_connect(web_, "web-process-terminated", G_CALLBACK(onPageProcessEnded), this);
    for (const auto& name : configuration.userContentController->handlerNames())
      addHandlerName(name);
  }

  ~WebKitEngine() override {
    *alive_ = false;
    runtime->engines.erase(&view());
    g_signal_handlers_disconnect_by_data(web_, this);
    g_signal_handlers_disconnect_by_data(manager_, this);
    webkit_web_view_stop_loading(web_);
    gtk_widget_destroy(window_);
    g_object_unref(manager_);
  }

  void load(const WebRequest& request) override {
    request_ = request;
    newLoad();
    start(request);
  }

  void loadHTML(const std::string& html, const std::string& baseURL) override {
    request_.reset();
    newLoad();
    webkit_web_view_load_html(web_, html.c_str(), baseURL.c_str());
  }

  void stop() override {
    newLoad();
    webkit_web_view_stop_loading(web_);
  }

  void evaluate(const std::string& script,
                std::function<void(JavaScriptResult)> completion) override {
    beginWork();
    auto* call = new Call{alive_, std::move(completion)};
    webkit_web_view_evaluate_javascript(web_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        onEvaluated, call);
  }

  bool tap(const PageCommand& command) override {
    const json wanted = {command.handler, command.message, command.label};
    const std::string script =
        std::string(kCommandsScript) + "(function (w) { var all = ridorFind();" +
        "for (var i = 0; i < all.length; ++i) { var c = all[i][1];" +
        "if (c.handler === w[0] && c.message === w[1] && c.label === w[2]) {" +
        "var e = all[i][0]; e.scrollIntoView({block: 'center', inline: 'center'});" +
        "window.ridorClicked = false; window.addEventListener('click', function () {" +
        "window.ridorClicked = true; }, {once: true});" + "var r = e.getBoundingClientRect();" +
        "return [r.left + r.width / 2, r.top + r.height / 2]; } } return null; })(" +
        wanted.dump() + ")";
    // The tap counts as work until the click has gone through the page: a
    // listener on the window, the last stop of the click, marks it, and what
    // the page's own listeners posted before reaches us before that answer.
    // The count ends when the last holder of `work` lets go of it, whether
    // the answers come or the engine goes first.
    beginWork();
    std::shared_ptr<void> work(nullptr, [](void*) { endWork(); });
    evaluate(script, [this, alive = alive_, work](JavaScriptResult result) {
      if (!*alive || !result.value || !result.value->is_array() || result.value->size() != 2)
        return;
      click((*result.value)[0].get<double>(), (*result.value)[1].get<double>());
      awaitClick(work, kClickChecks);
    });
    return true;
  }

  void addHandlerName(const std::string& name) override {
    if (!registered_.insert(name).second) return;
    webkit_user_content_manager_register_script_message_handler(manager_, name.c_str());
    auto* data = new Handler{this, name};
    g_signal_connect_data(
        manager_, ("script-message-received::" + name).c_str(), G_CALLBACK(onScriptMessage), data,
        [](gpointer d, GClosure*) { delete static_cast<Handler*>(d); }, GConnectFlags(0));
  }

  void applySettings(const WebViewSettings& settings) override {
    webkit_settings_set_enable_back_forward_navigation_gestures(
        webkit_web_view_get_settings(web_), settings.allowsBackForwardNavigationGestures);
    // Scrolling and its indicators through the page's style; bouncing has
    // no counterpart on the desktop.
    webkit_user_content_manager_remove_all_style_sheets(manager_);
    std::string css;
    if (!settings.scrollEnabled) css += "html, body { overflow: hidden !important; }\n";
    if (!settings.showsVerticalScrollIndicator)
      css += "::-webkit-scrollbar:vertical { display: none; }\n";
    if (!settings.showsHorizontalScrollIndicator)
      css += "::-webkit-scrollbar:horizontal { display: none; }\n";
    if (css.empty()) return;
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(manager_, sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  void resize(Rect frame) override {
    const int width =
        frame.width() >= 1 ? static_cast<int>(std::lround(frame.width())) : kDefaultWidth;
    const int height =
        frame.height() >= 1 ? static_cast<int>(std::lround(frame.height())) : kDefaultHeight;
    gtk_widget_set_size_request(GTK_WIDGET(web_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }

  // What a window that shows the page needs: the page as last drawn, and
  // the person's pointer and keys handed to it.
  void snapshot(std::function<void(cairo_surface_t*)> done) {
    auto* call = new std::function<void(cairo_surface_t*)>(std::move(done));
    webkit_web_view_get_snapshot(
        web_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(cairo_surface_t*)>> done(
              static_cast<std::function<void(cairo_surface_t*)>*>(data));
          cairo_surface_t* picture =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          (*done)(picture);
          if (picture) cairo_surface_destroy(picture);
        },
        call);
  }
  cairo_surface_t* picture() const {
    return gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window_));
  }

  void deliver(const GdkEvent* event, double x, double y) {
    const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
    // Keys go to the page's toplevel, which hands them to its focus: the page.
    GdkWindow* target = gtk_widget_get_window(key ? window_ : GTK_WIDGET(web_));
    if (!target) return;
    if (event->type == GDK_BUTTON_PRESS) gtk_widget_grab_focus(GTK_WIDGET(web_));
    GdkEvent* copy = gdk_event_copy(event);
    if (copy->any.window) g_object_unref(copy->any.window);
    copy->any.window = GDK_WINDOW(g_object_ref(target));
    switch (copy->type) {
      case GDK_BUTTON_PRESS:
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
        copy->button.x = x;
        copy->button.y = y;
        break;
      case GDK_MOTION_NOTIFY:
        copy->motion.x = x;
        copy->motion.y = y;
        break;
      case GDK_SCROLL:
        copy->scroll.x = x;
        copy->scroll.y = y;
        break;
      default:
        break;
    }
    gtk_main_do_event(copy);
    gdk_event_free(copy);
  }

 private:
  struct Call {
    std::shared_ptr<bool> alive;
    std::function<void(JavaScriptResult)> completion;
  };
  struct Handler {
    WebKitEngine* engine;
    std::string name;
  };

  static constexpr int kClickChecks = 200;

  void awaitClick(std::shared_ptr<void> work, int checksLeft) {
    evaluate("window.ridorClicked === true",
             [this, alive = alive_, work, checksLeft](JavaScriptResult result) {
               if (!*alive || checksLeft <= 1 || result.value == json(true)) return;
               awaitClick(work, checksLeft - 1);
             });
  }

  // WebKit's reports reach the web view through the main queue, never from
  // inside a WebKit signal: a handler may close the screen and with it this
  // engine. A report on a load is dropped when another load began before it
  // arrived.
  void deliver(std::function<void()> report) {
    RunLoop::main().post([this, alive = alive_, load = loadNumber_, report = std::move(report)] {
      if (*alive && loadNumber_ == load) report();
    });
  }

  // A load, a page given as HTML or a stop: what was under way is over, its
  // retries included, and what WebKit still says of it is ignored.
  void newLoad() {
    ++loadNumber_;
    restarting_ = false;
    certificateRetried_ = false;
    cancelRetries_ = 0;
  }

  // WebKit reports a load as one attempt after another (its start to its
  // finish), without telling which load an attempt is for. An attempt
  // belongs to the load that was under way when it started: once a load
  // began or a stop came, what WebKit still says of an earlier attempt is
  // not about the load now under way, whatever address it names. An attempt
  // that finishes without having committed a page has failed, whether or not
  // WebKit said why (a failure's address is spelled WebKit's way: default
  // port dropped, host in lower case, the address redirected to).
  bool currentAttempt() const { return attempt_.load == loadNumber_; }

  // The attempt ended: the load is retried, finished or failed.
  void attemptFinished() {
    Attempt ended = std::exchange(attempt_, Attempt{});
    if (ended.retry) {
      restarting_ = true;
      retryAfterNetworkRoundTrip();
    } else if (ended.replaced) {
      // Another navigation took its place; that one ends the load.
    } else if (ended.failure) {
      deliver([this, failure = *ended.failure] { didFail(failure); });
    } else if (!ended.committed) {
      deliver([this] { didFail({URLError::Unknown, "The page load ended without a page."}); });
    } else {
      deliver([this] { finishWithPageScan(); });
    }
  }

  // A load is started again after a round trip to WebKit's network process.
  // WebKit hands a certificate let through to that process on one channel,
  // while the load that follows reaches it through the page's process on
  // others; on a busy machine the load can get there first and fail on the
  // same certificate again. A request on the first channel that the network
  // process answers (the session's cookies) comes back only after it took in
  // the certificate. The same wait lets WebKit settle after an attempt it
  // cancelled itself (seen when a load follows at once a load that failed on
  // a certificate).
  void retryAfterNetworkRoundTrip() {
    struct Retry {
      std::shared_ptr<bool> alive;
      WebKitEngine* engine;
      std::uint64_t loadNumber;
    };
    webkit_website_data_manager_fetch(
        webkit_web_context_get_website_data_manager(runtime->context), WEBKIT_WEBSITE_DATA_COOKIES,
        nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Retry> retry(static_cast<Retry*>(data));
          GList* records = webkit_website_data_manager_fetch_finish(
              WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
          g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          WebKitEngine* self = retry->engine;
          // Nothing to retry once the engine is gone or another load began.
          if (!*retry->alive || self->loadNumber_ != retry->loadNumber || !self->request_) return;
          self->start(*self->request_);
        },
        new Retry{alive_, this, loadNumber_});
  }

  void start(const WebRequest& request) {
    WebKitURIRequest* uri = webkit_uri_request_new(request.url.c_str());
    if (request.cachePolicy == URLCachePolicy::ReloadIgnoringLocalCacheData) {
      if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uri)) {
        soup_message_headers_replace(headers, "Cache-Control", "no-cache");
        soup_message_headers_replace(headers, "Pragma", "no-cache");
      }
    }
    webkit_web_view_load_request(web_, uri);
    g_object_unref(uri);
  }

  std::string currentURI() const {
    const gchar* uri = webkit_web_view_get_uri(web_);
    return uri ? uri : "";
  }

  // Reads the page's title and commands, then reports the finished load.
  // The scan comes back as JSON text: WebKit turns a script's value that is
  // an object into ours by a path that now and then refuses it ("Unsupported
  // result type") on a busy machine, and the page would then show without
  // its commands; a text always comes through.
  void finishWithPageScan() {
    const std::string script = std::string(kCommandsScript) +
                               "JSON.stringify({title: document.title, commands: ridorFind().map("
                               "function (p) { return p[1]; })})";
    evaluate(script, [this, load = loadNumber_](JavaScriptResult result) {
      // A load that began meanwhile is not finished by this one's page.
      if (loadNumber_ != load) return;
      std::string title;
      std::vector<PageCommand> commands;
      const json scan = result.value && result.value->is_string()
                            ? json::parse(result.value->get<std::string>(), nullptr, false)
                            : json();
      if (scan.is_object()) {
        title = scan.value("title", "");
        for (const auto& c : scan.value("commands", json::array())) {
          if (!c.is_object()) continue;
          commands.push_back(
              {c.value("label", ""), c.value("handler", ""), c.value("message", "")});
        }
      }
      didChangePage(std::move(title), std::move(commands));
      didFinish();
    });
  }

  void click(double x, double y) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(web_));
    if (!window) return;
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    const guint32 time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    auto send = [&](GdkEventType type, guint state) {
      GdkEvent* event = gdk_event_new(type);
      gdk_event_set_device(event, pointer);
      if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.time = time;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.state = state;
      } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.time = time;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.state = state;
      }
      gtk_main_do_event(event);
      gdk_event_free(event);
    };
    send(GDK_MOTION_NOTIFY, 0);
    send(GDK_BUTTON_PRESS, 0);
    send(GDK_BUTTON_RELEASE, GDK_BUTTON1_MASK);
  }

  static gboolean onDamage(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (runtime && runtime->pageDamageObserver) runtime->pageDamageObserver(self->view());
    return FALSE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        self->attempt_ = Attempt{self->loadNumber_};
        // The same load again, retried: its start was reported already.
        if (std::exchange(self->restarting_, false)) return;
        self->deliver([self, url = self->currentURI()] { self->didStart(url); });
        break;
      }
      case WEBKIT_LOAD_COMMITTED:
        if (!self->currentAttempt()) return;
        self->attempt_.committed = true;
        self->deliver([self, url = self->currentURI()] { self->didCommit(url); });
        break;
      case WEBKIT_LOAD_FINISHED:
        if (self->currentAttempt()) self->attemptFinished();
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
    }
  }

  // What WebKit says of an attempt's failure; the failure is reported as the
  // attempt finishes, which WebKit tells right after.
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                               gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    Attempt& attempt = self->attempt_;
    // Handled either way: WebKit shows no error page of its own.
    if (!self->currentAttempt() || attempt.retry) return TRUE;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      // Stopped for a navigation that takes its place (a stop of ours starts
      // a new load number, so this is not one).
      attempt.replaced = true;
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !attempt.committed &&
               self->request_ && self->cancelRetries_ < kCancelRetries) {
      // WebKit gave up the attempt by itself: it is tried again.
      ++self->cancelRetries_;
      attempt.retry = true;
    } else {
      WebError failure;
      failure.message = error ? error->message : "load failed";
      if (error && error->domain == G_TLS_ERROR) {
        failure.code = URLError::SecureConnectionFailed;
      } else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT) ||
                 (error && error->domain == G_IO_ERROR)) {
        failure.code = URLError::CannotConnectToHost;
      } else {
        failure.code = URLError::Unknown;
      }
      attempt.failure = failure;
    }
    return TRUE;
  }

  static gboolean onTLSErrors(WebKitWebView*, gchar* failingURI, GTlsCertificate* certificate,
                              GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (!self->currentAttempt() || self->attempt_.retry) return TRUE;
    const std::string host = hostOf(failingURI);
    // A load is retried once for its certificate: a certificate that still
    // fails once let through is not trusted.
    if (self->request_ && !self->certificateRetried_ && signedByConfiguredCA(certificate, host)) {
      webkit_web_context_allow_tls_certificate_for_host(runtime->context, certificate,
                                                        host.c_str());
      self->certificateRetried_ = true;
      self->attempt_.retry = true;
      return TRUE;
    }
    self->attempt_.failure = WebError{URLError::ServerCertificateUntrusted,
                                      "The certificate of " + host + " is not trusted."};
    return TRUE;
  }

  // The page's process ended (a crash, its memory limit, or killed): the
  // page is gone, with its commands, and a load under way fails rather than
  // wait for an answer that cannot come.
  static void onPageProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                 gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    const std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                ? "went over its memory limit"
                                : "was ended";
    self->newLoad();
    self->deliver([self, why] {
      logLine("the process of the web page " + self->currentURI() + " " + why);
      self->didChangePage({}, {});
      self->didFail({URLError::Unknown, "The web page's process " + why + "."});
    });
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* handler = static_cast<Handler*>(data);
    auto body = toJSON(webkit_javascript_result_get_js_value(result));
    WebKitEngine* self = handler->engine;
    self->deliver([self, name = handler->name, body = body.value_or(json())] {
      self->didReceiveMessage(name, body);
    });
  }

  static void onEvaluated(GObject* source, GAsyncResult* asyncResult, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), asyncResult, &error);
    JavaScriptResult result;
    if (error) {
      result.error = error->message;
      g_error_free(error);
    } else {
      result.value = toJSON(value);
    }
    if (value) g_object_unref(value);
    if (!*call->alive || !call->completion) {
      endWork();
      return;
    }
    RunLoop::main().post([alive = call->alive, completion = std::move(call->completion),
                          result = std::move(result)] {
      if (*alive) completion(result);
      endWork();
    });
  }

  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* web_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::set<std::string> registered_;
  std::optional<WebRequest> request_;
  // Counts loads (and stops): what WebKit says of an earlier one is ignored.
  std::uint64_t loadNumber_ = 0;
  struct Attempt {
    std::uint64_t load = ~std::uint64_t(0);  // the load it belongs to; none at first
    bool committed = false;
    bool replaced = false;  // stopped for another navigation
    bool retry = false;     // to be started again once it finished
    std::optional<WebError> failure;
  };
  // WebKit's attempt under way, from its start to its finish.
  Attempt attempt_;
  // The next start is the retry's.
  bool restarting_ = false;
  // The load under way was retried for its certificate.
  bool certificateRetried_ = false;
  // How often the load under way was retried after WebKit cancelled it by
  // itself: a few times, as on a busy machine the retry can meet it again;
  // then the cancellation is its failure.
  static constexpr int kCancelRetries = 3;
  int cancelRetries_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

bool start(std::string* why) {
  if (runtime) return true;
  if (!RunLoop::main().isMainThread()) {
    if (why) *why = "the web engine starts on the main thread";
    return false;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    if (why)
      *why =
          "no display for WebKitGTK (DISPLAY is unset or cannot be opened); run under "
          "xvfb-run -a";
    return false;
  }
  // GTK draws its texts with cairo's fonts too.
  keepFontCachesAtExit();
  runtime = new Runtime;
  runtime->context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(runtime->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(runtime->context), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  RunLoop::main().setEventPump(std::make_shared<GLibPump>());
  WebView::setEngineFactory([](WebView& view) -> std::unique_ptr<WebViewEngine> {
    return std::make_unique<WebKitEngine>(view);
  });
  return true;
}

bool isRunning() {
  return runtime != nullptr;
}

cairo_surface_t* pagePicture(const WebView& view) {
  if (!runtime) return nullptr;
  auto it = runtime->engines.find(&view);
  return it == runtime->engines.end() ? nullptr : it->second->picture();
}

void snapshotPage(const WebView& view, std::function<void(cairo_surface_t*)> done) {
  auto it = runtime ? runtime->engines.find(&view) : decltype(runtime->engines)::iterator();
  if (!runtime || it == runtime->engines.end()) {
    done(nullptr);
    return;
  }
  it->second->snapshot(std::move(done));
}

bool deliverEvent(const WebView& view, const GdkEvent* event, double x, double y) {
  if (!runtime || !event) return false;
  auto it = runtime->engines.find(&view);
  if (it == runtime->engines.end()) return false;
  it->second->deliver(event, x, y);
  return true;
}

void setPageDamageObserver(std::function<void(const WebView&)> observer) {
  if (runtime) runtime->pageDamageObserver = std::move(observer);
}

void useDesktopBrowser() {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("https");
  if (!handler) return;
  g_object_unref(handler);
  Application::shared().setURLOpener([](const std::string& address) {
    // The address goes to the handler as one argument; no shell sees it.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) g_clear_error(&error);
  });
}

}  // namespace device::ui::webkit
