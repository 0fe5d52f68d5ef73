#include "device/foundation/url_loader.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <unordered_map>
#include <utility>

#include "device/foundation/device_profile.h"

namespace device {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> findHeader(const HeaderFields& fields, const std::string& name) {
  for (const auto& [k, v] : fields)
    if (sameName(k, name)) return v;
  return std::nullopt;
}

std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

URLError errorFor(CURLcode code, const char* detail) {
  URLError e;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      e.code = URLError::TimedOut;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      e.code = URLError::UnsupportedURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      e.code = URLError::CannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      e.code = URLError::CannotConnectToHost;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      e.code = URLError::NetworkConnectionLost;
      break;
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      e.code = URLError::DataLengthExceedsMaximum;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      e.code = URLError::ServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      e.code = URLError::SecureConnectionFailed;
      break;
    default:
      e.code = URLError::Unknown;
      break;
  }
  e.message = (detail && *detail) ? detail : curl_easy_strerror(code);
  return e;
}

// A header name or value that would end its line and start another.
std::optional<URLError> invalidHeader(const URLRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return URLError{URLError::BadRequest, "The header field \"" + name +
                                                "\" holds a line break; the request is not sent."};
  }
  return std::nullopt;
}

// "scheme://host:port" of an address (default port filled in), empty when
// it cannot be read.
std::string originOf(const std::string& url) {
  std::string origin;
  CURLU* u = curl_url();
  if (!u) return origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = std::string(scheme) + "://" + host + ":" + port;
      std::transform(origin.begin(), origin.end(), origin.begin(),
                     [](unsigned char c) { return std::tolower(c); });
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

bool hasScheme(const std::string& url, std::string_view scheme) {
  return url.size() > scheme.size() &&
         ::strncasecmp(url.data(), scheme.data(), scheme.size()) == 0 && url[scheme.size()] == ':';
}

// How long the parsed trust store is reused before the CA files are read
// again (a CA file replaced on disk is seen after at most this long).
constexpr long kCACacheSeconds = 300;

// Idle easy handles kept for reuse beyond those in use.
constexpr std::size_t kSpareHandles = 16;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

void URLRequest::setHeader(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers) {
    if (sameName(k, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::optional<std::string> URLRequest::header(const std::string& name) const {
  return findHeader(headers, name);
}

std::string URLRequest::description() const {
  return "<URLRequest: " + method + " " + url + ">";
}

std::optional<std::string> URLResponse::header(const std::string& name) const {
  return findHeader(headers, name);
}

std::string URLResponse::description() const {
  return "<URLResponse: " + url + " status " + std::to_string(statusCode) + ">";
}

// One request on its way: the easy handle it runs on and what it collects.
// The handle is reset and set up again for each hop, so a handle can serve
// one request after another.
struct URLLoader::Transfer {
  URLRequest request;
  URLCompletion completion;
  RunLoop* queue = nullptr;
  std::string origin;  // the connection-slot group it holds or waits for
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  HeaderFields responseHeaders;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  int redirects = 0;
  std::optional<URLError> redirectError;
  // libcurl's error text; allocated when the transfer starts, so that the
  // requests waiting in the queue stay small.
  std::unique_ptr<char[]> errorText;

  ~Transfer() {
    freeHeaders();
    if (easy) curl_easy_cleanup(easy);
  }

  void freeHeaders() {
    if (headerList) curl_slist_free_all(headerList);
    headerList = nullptr;
  }

  // Gives the handle back for another request.
  CURL* detachHandle() {
    freeHeaders();
    return std::exchange(easy, nullptr);
  }

  // After a hop that finished without a transport error: whether it was a
  // redirect to follow. If so, `request` is the next hop and the transfer is
  // ready to be configured again; a redirect that must not be followed
  // leaves `redirectError` for finish().
  bool prepareRedirect(CURLcode code) {
    if (code != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
      return false;
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (!location || !*location) return false;
    const std::string target = location;
    if (++redirects > URLLoader::kMaxRedirects) {
      redirectError = URLError{URLError::TooManyRedirects, "Too many redirects."};
      return false;
    }
    if (hasScheme(request.url, "https") && !hasScheme(target, "https")) {
      redirectError = URLError{URLError::SecureConnectionRequired,
                               "A redirect from https to a plain address was refused."};
      return false;
    }
    if (originOf(target) != originOf(request.url)) {
      std::erase_if(request.headers, [&](const auto& field) {
        return std::any_of(request.originOnlyHeaders.begin(), request.originOnlyHeaders.end(),
                           [&](const std::string& name) { return sameName(name, field.first); });
      });
    }
    // 303, and 301/302 after a POST, go on as a GET without the body, as
    // browsers and libcurl do; 307 and 308 repeat the request as it was.
    if (status == 303 ? request.method != "HEAD"
                      : (status == 301 || status == 302) && request.method == "POST") {
      request.method = "GET";
      request.body.reset();
    }
    request.url = target;
    freeHeaders();
    body.clear();
    responseHeaders.clear();
    tooLarge = false;
    if (errorText) errorText[0] = '\0';
    return true;
  }

  static size_t onBody(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->body.size() + size * n > t->maxBytes) {
      t->tooLarge = true;
      return 0;  // makes curl stop with a write error
    }
    t->body.append(ptr, size * n);
    return size * n;
  }

  static size_t onHeader(char* ptr, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(ptr, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
      t->responseHeaders.clear();  // a new response (after a redirect or 100-continue)
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      t->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * n;
  }

  // Sets the handle up for the current hop; `share` holds what handles of
  // one loader have in common (TLS sessions, resolved names).
  bool configure(const std::optional<std::filesystem::path>& caFile, CURLSH* share) {
    if (!easy) easy = curl_easy_init();
    if (!easy) return false;
    curl_easy_reset(easy);
    freeHeaders();
    if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop (prepareRedirect), so that
    // each one is checked before anything is sent to its target.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile) {
      // The configured CA is trusted beside the system's store.
      curl_easy_setopt(easy, CURLOPT_CAINFO, caFile->c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
#if LIBCURL_VERSION_NUM >= 0x075700
    // The trust store is read once and kept by the multi handle for every
    // connection, instead of being parsed again for each new connection.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, kCACacheSeconds);
#endif
    const long timeoutMs = static_cast<long>(std::max(0.001, request.timeoutSeconds) * 1000);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    if (!errorText) errorText = std::make_unique<char[]>(CURL_ERROR_SIZE);
    errorText[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);

    const std::string& m = request.method;
    if (request.body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
      if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "POST" || m == "PUT" || m == "PATCH") {
      // No body still says so: "Content-Length: 0", as servers expect.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    for (const auto& [k, v] : request.headers) {
      const std::string line = v.empty() ? k + ";" : k + ": " + v;
      headerList = curl_slist_append(headerList, line.c_str());
    }
    headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    return true;
  }

  URLResult finish(CURLcode code) {
    URLResult result;
    if (redirectError) {
      result.error = std::move(redirectError);
      return result;
    }
    if (code != CURLE_OK) {
      result.error = tooLarge ? URLError{URLError::DataLengthExceedsMaximum,
                                         "The answer is larger than the accepted maximum."}
                              : errorFor(code, errorText ? errorText.get() : nullptr);
      return result;
    }
    URLResponse response;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.statusCode);
    response.headers = std::move(responseHeaders);
    result.response = std::move(response);
    result.data = std::move(body);
    return result;
  }
};

struct URLLoader::Shared {
  mutable std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::optional<std::filesystem::path> caFile;
  CURLM* multi = nullptr;
  // TLS sessions and resolved names, common to the loader's handles. Only
  // the network thread uses it, so it needs no locks.
  CURLSH* share = nullptr;
  bool stopping = false;
  std::atomic<std::size_t> inFlight{0};
};

URLLoader& URLLoader::shared() {
  static URLLoader loader;
  return loader;
}

URLLoader::URLLoader() : shared_(std::make_shared<Shared>()) {
  static CurlGlobal global;
  // The main loop must outlive the loader, which posts into it until shutdown.
  RunLoop::main();
  shared_->multi = curl_multi_init();
  // The loader's own queue keeps to this limit; libcurl's is a safeguard.
  curl_multi_setopt(shared_->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                    static_cast<long>(kMaxConnectionsPerHost));
  // Room to keep the connections of several hosts open between requests.
  curl_multi_setopt(shared_->multi, CURLMOPT_MAXCONNECTS,
                    static_cast<long>(4 * kMaxConnectionsPerHost));
  shared_->share = curl_share_init();
  if (shared_->share) {
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

URLLoader::~URLLoader() {
  shutdown();
  if (shared_->multi) curl_multi_cleanup(shared_->multi);
  if (shared_->share) curl_share_cleanup(shared_->share);
}

void URLLoader::setCAFile(std::optional<std::filesystem::path> file) {
  // Kept absolute: other consumers of the trust file (the web engine's TLS
  // database) take only absolute paths, and the working folder may change.
  if (file && file->is_relative()) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*file, ec);
    if (!ec) file = std::move(absolute);
  }
  std::lock_guard lock(shared_->mutex);
  shared_->caFile = std::move(file);
}

std::optional<std::filesystem::path> URLLoader::caFile() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->caFile;
}

std::size_t URLLoader::inFlight() const {
  return shared_->inFlight.load();
}

void URLLoader::ensureThread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { threadMain(); });
}

void URLLoader::sendAsynchronous(URLRequest request, URLCompletion completion, RunLoop* queue) {
  if (!queue) queue = &RunLoop::main();
  if (DeviceProfile::current().network == NetworkKind::Offline) {
    queue->post([completion = std::move(completion)] {
      if (completion)
        completion(URLResult{std::nullopt,
                             {},
                             URLError{URLError::NotConnectedToInternet,
                                      "The Internet connection appears to be offline."}});
    });
    return;
  }
  if (auto invalid = invalidHeader(request)) {
    queue->post([completion = std::move(completion), error = std::move(*invalid)] {
      if (completion) completion(URLResult{std::nullopt, {}, error});
    });
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  transfer->queue = queue;
  transfer->maxBytes = maxResponseBytes_.load();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    ++shared_->inFlight;
    shared_->incoming.push_back(std::move(transfer));
    ensureThread();
  }
  curl_multi_wakeup(shared_->multi);
}

URLResult URLLoader::sendSynchronous(const URLRequest& request) {
  if (DeviceProfile::current().network == NetworkKind::Offline) {
    return URLResult{std::nullopt,
                     {},
                     URLError{URLError::NotConnectedToInternet,
                              "The Internet connection appears to be offline."}};
  }
  if (auto invalid = invalidHeader(request)) return URLResult{std::nullopt, {}, *invalid};
  Transfer transfer;
  transfer.request = request;
  transfer.maxBytes = maxResponseBytes_.load();
  const auto ca = caFile();
  for (;;) {
    if (!transfer.configure(ca, nullptr))
      return URLResult{std::nullopt, {}, URLError{URLError::Unknown, "no handle"}};
    const CURLcode code = curl_easy_perform(transfer.easy);
    if (!transfer.prepareRedirect(code)) return transfer.finish(code);
  }
}

// Hands an outcome to its queue. The request stops counting as in flight
// when its completion runs there, so a loop waiting for "nothing in flight"
// wakes for the very task that ends the wait.
void URLLoader::deliver(RunLoop* queue, URLCompletion completion, URLResult result) {
  std::weak_ptr<Shared> shared = shared_;
  queue->post([shared, c = std::move(completion), r = std::move(result)]() mutable {
    if (auto s = shared.lock()) --s->inFlight;
    if (c) c(std::move(r));
  });
}

// The network thread. Requests wait in the loader's own queue, one per
// origin, and libcurl gets at most kMaxConnectionsPerHost of an origin's
// requests at a time: each then has a connection (new or kept open) at once,
// so its time-out counts from when it gets one, not from when it was queued.
void URLLoader::threadMain() {
  struct Origin {
    std::size_t running = 0;
    std::deque<std::unique_ptr<Transfer>> waiting;
  };
  std::unordered_map<std::string, Origin> origins;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  std::vector<CURL*> spare;
  std::optional<std::filesystem::path> ca;
  CURLM* const multi = shared_->multi;

  auto fail = [&](std::unique_ptr<Transfer> t) {
    URLResult failed{std::nullopt, {}, URLError{URLError::Unknown, "no handle"}};
    deliver(t->queue, std::move(t->completion), std::move(failed));
  };
  auto recycle = [&](Transfer& t) {
    if (CURL* easy = t.detachHandle()) {
      if (spare.size() < kSpareHandles)
        spare.push_back(easy);
      else
        curl_easy_cleanup(easy);
    }
  };
  std::function<void(std::string)> releaseSlot;
  // Hands a transfer that holds a slot of its origin to libcurl, on a spare
  // handle when there is one.
  auto begin = [&](std::unique_ptr<Transfer> t) {
    if (!t->easy && !spare.empty()) {
      t->easy = spare.back();
      spare.pop_back();
    }
    if (!t->configure(ca, shared_->share) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      recycle(*t);
      const std::string origin = t->origin;
      fail(std::move(t));
      releaseSlot(origin);
      return;
    }
    CURL* easy = t->easy;
    active.emplace(easy, std::move(t));
  };
  // Starts the transfer when its origin has a free slot, else queues it.
  auto admit = [&](std::unique_ptr<Transfer> t) {
    t->origin = originOf(t->request.url);
    Origin& o = origins[t->origin];
    if (o.running < kMaxConnectionsPerHost) {
      ++o.running;
      begin(std::move(t));
    } else {
      o.waiting.push_back(std::move(t));
    }
  };
  // A transfer gave its slot up: the next one of that origin takes it.
  releaseSlot = [&](std::string origin) {
    auto it = origins.find(origin);
    if (it == origins.end()) return;
    Origin& o = it->second;
    if (!o.waiting.empty()) {
      auto next = std::move(o.waiting.front());
      o.waiting.pop_front();
      begin(std::move(next));
    } else if (--o.running == 0) {
      origins.erase(it);
    }
  };

  for (;;) {
    std::deque<std::unique_ptr<Transfer>> added;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stopping) break;
      added.swap(shared_->incoming);
      ca = shared_->caFile;
    }
    for (auto& t : added) admit(std::move(t));
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, t->easy);
      const std::string origin = t->origin;
      if (t->prepareRedirect(code)) {
        if (originOf(t->request.url) == origin) {
          begin(std::move(t));  // the next hop keeps the slot
        } else {
          recycle(*t);
          releaseSlot(origin);
          admit(std::move(t));
        }
        continue;
      }
      URLResult result = t->finish(code);
      recycle(*t);
      deliver(t->queue, std::move(t->completion), std::move(result));
      releaseSlot(origin);
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
  for (CURL* easy : spare) curl_easy_cleanup(easy);
}

void URLLoader::shutdown() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  if (shared_->multi) curl_multi_wakeup(shared_->multi);
  if (thread_.joinable()) thread_.join();
}

}  // namespace device
