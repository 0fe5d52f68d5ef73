#include "http_server.h"

#include <openssl/ssl.h>
#include <zlib.h>

#include <utility>  // Asio 1.74's headers use std::exchange without including it
// clang-format off
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
// clang-format on
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

namespace ridor::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool Request::hasParam(const std::string& name) const {
  return params.count(name) > 0;
}

void Response::setHeader(const std::string& name, const std::string& value) {
  headers.erase(name);
  headers.emplace(name, value);
}

void Response::setContent(std::string content, const std::string& contentType) {
  body = std::move(content);
  setHeader("Content-Type", contentType);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; in a query, "+" is a space as well.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

void parseQuery(std::string_view query, std::multimap<std::string, std::string>& params) {
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    params.emplace(percentDecode(key, true), percentDecode(value, true));
  }
}

enum class Decoded { kOk, kTooLarge, kCorrupt };

// Inflates a gzip or zlib stream into `out`, stopping as soon as the result would pass `limit`,
// so a small compressed body cannot expand into a large allocation.
Decoded inflateBody(const std::string& in, size_t limit, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return Decoded::kCorrupt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  char chunk[16 * 1024];
  Decoded result = Decoded::kOk;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      result = Decoded::kCorrupt;  // also a truncated stream (Z_BUF_ERROR)
      break;
    }
    size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > limit) {
      result = Decoded::kTooLarge;
      break;
    }
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) break;
  }
  inflateEnd(&z);
  return result;
}

}  // namespace

size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? size_t(-1) : size_t(limit.rlim_cur);
}

size_t connectionCapForFileLimit(size_t openFiles) {
  // An eighth kept back, at least 64; a tiny limit still leaves some connections.
  size_t reserve = std::max<size_t>(64, openFiles / 8);
  return openFiles > 2 * reserve ? openFiles - reserve : std::max<size_t>(openFiles / 2, 1);
}

using Clock = std::chrono::steady_clock;

// Beast's hook on every read and write of a connection's socket: it limits nothing, and keeps how
// far its client lags behind while the server waits for it (see HttpOptions::stallTime).
class ClientLag {
 public:
  // `caughtUp`: the time up to which the client has kept up (Clock ticks); each byte received
  // moves it on by `perByte`, at most to now, from at most `window` ago; the server sending
  // something sets it to now (the client's turn begins).
  void watch(std::atomic<Clock::rep>* caughtUp, Clock::duration perByte, Clock::duration window) {
    caughtUp_ = caughtUp;
    perByte_ = perByte;
    window_ = window;
  }

 private:
  friend class beast::rate_policy_access;
  static constexpr size_t kAll = std::numeric_limits<size_t>::max();
  size_t available_read_bytes() const noexcept { return kAll; }
  size_t available_write_bytes() const noexcept { return kAll; }
  void transfer_read_bytes(size_t bytes) noexcept {
    if (bytes == 0 || !caughtUp_) return;
    // Only this connection's strand writes it.
    const Clock::time_point now = Clock::now();
    Clock::time_point at(Clock::duration(caughtUp_->load(std::memory_order_relaxed)));
    at = std::min(now, std::max(at, now - window_) + perByte_ * Clock::rep(bytes));
    caughtUp_->store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void transfer_write_bytes(size_t bytes) noexcept {
    if (bytes > 0 && caughtUp_) {
      caughtUp_->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
  }
  void on_timer() noexcept {}

  std::atomic<Clock::rep>* caughtUp_ = nullptr;
  Clock::duration perByte_{};
  Clock::duration window_{};
};

using TcpStream = beast::basic_stream<tcp, asio::any_io_executor, ClientLag>;

// What the server knows of a connection: to close it when it stops, and to choose which to close
// when it has as many open as it allows.
class OpenConnection {
 public:
  // Serves it, once it has a place.
  virtual void start() = 0;
  // Closes the socket. Only while no I/O thread runs.
  virtual void closeSocket() = 0;
  // Closes it soon, on its own I/O strand, for a new connection. Any thread. A request that has
  // come in whole by then (as it was chosen) is answered first, with `Connection: close`.
  virtual void closeSoon() = 0;
  // The server is stopping: an answer held back (Response::delay) goes out at once, and one
  // being written has at most HttpOptions::stopGrace left. Any thread.
  virtual void windUp() = 0;

  // Up to when its client has kept up with the server (Clock ticks; see ClientLag), from when it
  // got its place: written by its own I/O, read by the server as it chooses a connection to
  // close for a new one.
  std::atomic<Clock::rep> caughtUp{0};
  // The server's bookkeeping, under its connections mutex.
  bool counted = false;  // has a place, and was not closed for another since
  // Its request is being handled: the client waits for the server, not the other way round. Once
  // the answer is ready the client's turn begins (it is to take the answer), as after any other
  // thing the server sent. Written by its own I/O; atomic so that requests take no lock.
  std::atomic<bool> busy{false};

 protected:
  ~OpenConnection() = default;
};

struct HttpServer::Impl {
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };

  explicit Impl(HttpOptions opts) : options(std::move(opts)) {}
  ~Impl() {
    // Handlers still running post their answers to the I/O context: they finish first.
    if (workers) workers->join();
  }

  void accept();
  void dispatch(Request& req, Response& res) const;
  void fail(const Request& req, Response& res, int status) const {
    res = Response();
    res.status = status;
    if (errorHandler) errorHandler(req, res);
  }

  // Registers a connection as it is accepted (offer), and removes it as it goes (freeing its
  // place).
  void track(OpenConnection* connection);
  void forget(OpenConnection* connection);
  // Serves a newly accepted connection as soon as it has a place (see
  // HttpOptions::maxConnections), accepting no other meanwhile. On the accept strand.
  void offer(std::shared_ptr<OpenConnection> connection);
  // Gives the waiting connection a place when there is one now. On the accept strand.
  void offerWaiting();
  // Gives the connection a place, closing another for it when the server is full. False when
  // none may be closed yet, with `retryAt` set to when one first may (max() when that depends on
  // a request that is being handled).
  bool admit(OpenConnection* connection, Clock::time_point& retryAt);
  // Records whether a connection's request is being handled; when that ends, its client's turn
  // begins.
  void setBusy(OpenConnection* connection, bool busy);
  // Has offerWaiting() run soon; under the connections mutex.
  void retryWaitingLocked();

  HttpOptions options;
  size_t maxConnections = 0;
  // Answers owed: requests handed to a handler whose answer is not written yet. The count and
  // the start of the stop share one mutex, so that a request is either handed over before the
  // stop begins, and the stop waits for its answer, or refused untouched. Before the I/O
  // context: its connections hold them until it goes.
  std::mutex owedMutex;
  std::condition_variable owedDone;
  size_t owed = 0;
  struct ReleaseAnswer {
    void operator()(Impl* impl) const {
      {
        std::lock_guard lock(impl->owedMutex);
        --impl->owed;
      }
      impl->owedDone.notify_all();
    }
  };
  // Held by a connection from handing a request to a handler until its answer is written or the
  // connection closes.
  using OwedAnswer = std::unique_ptr<Impl, ReleaseAnswer>;
  // An answer owed for a request about to be handed to a handler; empty once the stop has
  // begun (the request is then refused).
  OwedAnswer takeRequest() {
    std::lock_guard lock(owedMutex);
    if (stopping) return nullptr;
    ++owed;
    return OwedAnswer(this);
  }
  // stop() has begun: no request is handed to a handler any more, and answers close their
  // connections. Set under owedMutex.
  std::atomic<bool> stopping{false};
  // Set on the accept strand once the stop has closed the acceptor and no accept is pending:
  // an accept that completed meanwhile has had its handler, which closes the socket it took
  // (left queued in the I/O context, it would stay open until the server is destroyed). Under
  // owedMutex.
  bool acceptEnded = false;
  bool acceptPending = false;  // on the accept strand
  void endAccepting() {
    {
      std::lock_guard lock(owedMutex);
      acceptEnded = true;
    }
    owedDone.notify_all();
  }
  // Tells every connection that the server is stopping (OpenConnection::windUp).
  void windUpAll() {
    std::lock_guard lock(connectionsMutex);
    for (OpenConnection* connection : connections) connection->windUp();
  }
  // Before the I/O context: connections still queued in it unregister themselves when it goes.
  std::mutex connectionsMutex;
  std::unordered_set<OpenConnection*> connections;
  size_t counted = 0;             // connections that have a place
  std::atomic<bool> full{false};  // a new connection waits for a place
  bool retrying = false;          // offerWaiting() is queued
  bool closed = false;            // closeAll() has run: nothing more is queued
  // Before the I/O context: connections still queued in it hold TLS streams of this context.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  // Accepting, and the connection that waits for a place, are handled here one at a time.
  asio::strand<asio::io_context::executor_type> acceptStrand{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  std::shared_ptr<OpenConnection> waiting;  // accepted, not yet served: it waits for a place
  asio::steady_timer waitingRetry{io};
  std::vector<Route> routes;
  ErrorHandler errorHandler;

  // Closes the listening socket and every open connection, so that clients see the server go
  // away at once rather than wait on sockets nobody serves. Only while no I/O thread runs.
  void closeAll() {
    error_code ignored;
    acceptor.close(ignored);
    std::lock_guard lock(connectionsMutex);
    closed = true;
    for (OpenConnection* connection : connections) connection->closeSocket();
  }

  std::mutex runMutex;
  bool running = false;
  bool stopped = false;
  // Declared after the I/O context so that it is joined (and its queued work dropped) first.
  std::unique_ptr<asio::thread_pool> workers;
};

void HttpServer::Impl::track(OpenConnection* connection) {
  std::lock_guard lock(connectionsMutex);
  connections.insert(connection);
}

void HttpServer::Impl::forget(OpenConnection* connection) {
  std::lock_guard lock(connectionsMutex);
  connections.erase(connection);
  if (!connection->counted) return;
  --counted;
  retryWaitingLocked();
}

void HttpServer::Impl::setBusy(OpenConnection* connection, bool busy) {
  // Now it may become one to close: the waiting connection's retry time may come sooner. (Both
  // sequentially consistent, as in admit(): either admit() sees it not busy, or this sees full;
  // admit() that sees it not busy sees when its client's turn began.)
  if (!busy) {
    connection->caughtUp.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  connection->busy.store(busy);
  if (!busy && full.load()) {
    std::lock_guard lock(connectionsMutex);
    retryWaitingLocked();
  }
}

void HttpServer::Impl::retryWaitingLocked() {
  // Once closed, the connections that go as the I/O context is destroyed queue nothing more.
  if (!full || retrying || closed) return;
  retrying = true;
  asio::post(acceptStrand, [this] { offerWaiting(); });
}

bool HttpServer::Impl::admit(OpenConnection* connection, Clock::time_point& retryAt) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(connectionsMutex);
  if (counted >= maxConnections) {
    full.store(true);
    // The connection whose client lags furthest behind (busy ones wait for the server): closed
    // once it is stallTime behind, never sooner, so that a client under way, however new, keeps
    // its place whatever the others do.
    OpenConnection* longest = nullptr;
    Clock::rep since = std::numeric_limits<Clock::rep>::max();  // caught up until
    for (OpenConnection* other : connections) {
      if (!other->counted || other->busy.load()) continue;
      Clock::rep last = other->caughtUp.load(std::memory_order_relaxed);
      if (last < since) {
        since = last;
        longest = other;
      }
    }
    const Clock::time_point closable =
        longest ? Clock::time_point(Clock::duration(since)) + options.stallTime
                : Clock::time_point::max();
    if (closable > now) {
      retryAt = closable;
      return false;
    }
    longest->counted = false;
    --counted;
    longest->closeSoon();
  }
  full.store(false);
  ++counted;
  connection->counted = true;
  connection->busy.store(false);
  connection->caughtUp.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  return true;
}

void HttpServer::Impl::offer(std::shared_ptr<OpenConnection> connection) {
  // Registered once made whole: other threads that reach it through the register (the stop)
  // take references to it, which its owner sets up only after its constructor.
  track(connection.get());
  waiting = std::move(connection);
  offerWaiting();
}

void HttpServer::Impl::offerWaiting() {
  {
    std::lock_guard lock(connectionsMutex);
    retrying = false;
  }
  if (!waiting) return;
  Clock::time_point retryAt;
  if (!admit(waiting.get(), retryAt)) {
    // Retried at that time, and sooner when a place frees (forget, setBusy).
    if (retryAt == Clock::time_point::max()) {
      waitingRetry.cancel();
    } else {
      waitingRetry.expires_at(retryAt);
      waitingRetry.async_wait(asio::bind_executor(acceptStrand, [this](error_code ec) {
        if (!ec) offerWaiting();
      }));
    }
    return;
  }
  std::shared_ptr<OpenConnection> admitted = std::move(waiting);
  admitted->start();
  accept();
}

namespace {

// One client connection: reads requests one after the other, hands each to the worker pool and
// writes its answer, until the client closes, a deadline passes or an answer ends it.
template <typename Stream>
class Connection : public OpenConnection, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, TcpStream>;

  template <typename... Args>
  Connection(HttpServer::Impl& server, std::string remote, Args&&... args)
      : server_(server),
        stream_(std::forward<Args>(args)...),
        executor_(stream_.get_executor()),
        timer_(executor_),
        remote_(std::move(remote)) {
    tcp().rate_policy().watch(&caughtUp,
                              Clock::duration(std::chrono::seconds(1)) /
                                  Clock::rep(std::max<size_t>(options().stallRate, 1)),
                              options().stallTime);
  }
  ~Connection() { server_.forget(this); }

  void closeSocket() override {
    error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp().socket().close(ignored);
  }

  void closeSoon() override {
    asio::post(executor_, [weak = this->weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      // A client that does not take its answer is reset at once. Otherwise reading ends: what
      // the system already holds is still read, so a request in by then is handled and
      // answered, with `Connection: close`; any other read ends with the end of the stream,
      // and the connection with it.
      if (self->answering_) return self->closeNow();
      self->leaving_ = true;
      error_code ignored;
      self->tcp().socket().shutdown(tcp::socket::shutdown_receive, ignored);
    });
  }

  void windUp() override {
    asio::post(executor_, [weak = this->weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      if (self->held_) {
        self->timer_.cancel();  // its wait ends now, and writes the answer
      } else if (self->answering_) {
        self->timer_.expires_after(self->options().stopGrace);
        self->timer_.async_wait([self](error_code ec) {
          if (!ec && self->answering_) self->closeNow();
        });
      }
    });
  }

  void start() override {
    // The first request's deadlines count from here: its TLS handshake is part of it.
    requestStart_ = Clock::now();
    // Nothing is read before the client sends something: a connection the system handed over
    // without data (see HttpOptions::deferSilentClients) holds no TLS or parser state meanwhile.
    timer_.expires_at(requestStart_ + options().headDeadline);
    timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (!ec) self->closeNow();
    });
    tcp().socket().async_wait(tcp::socket::wait_read,
                              [self = this->shared_from_this()](error_code ec) {
                                self->timer_.cancel();
                                if (ec) return self->closeNow();
                                self->begin();
                              });
  }

 private:
  TcpStream& tcp() { return beast::get_lowest_layer(stream_); }
  const HttpOptions& options() const { return server_.options; }

  void begin() {
    tcp().expires_at(requestStart_ + options().headDeadline);
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (ec) return self->closeNow();
                                self->readHead(false);
                              });
    } else {
      readHead(false);
    }
  }

  void readHead(bool next) {
    parser_.emplace();
    parser_->header_limit(uint32_t(options().maxHeadBytes));
    parser_->body_limit(options().maxBodyBytes);
    request_ = Request();
    request_.remoteAddress = remote_;
    // Set once for the whole head: a client that sends a byte now and then does not extend it.
    if (next) {
      requestStart_ = Clock::now();
      tcp().expires_at(requestStart_ + options().headDeadline);
    }
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, size_t) { self->onHead(ec); });
  }

  void onHead(error_code ec) {
    if (ec == http::error::header_limit) {
      // The request line alone may be what is too long.
      auto data = buffer_.cdata();
      std::string_view start(static_cast<const char*>(data.data()), data.size());
      bool lineEnded = start.find("\r\n") != std::string_view::npos;
      return failAndClose(lineEnded ? 431 : 414);
    }
    // A Content-Length over the limit is refused as soon as the head announces it.
    if (ec == http::error::body_limit) return failAndClose(413);
    if (ec) {
      // Closed, timed out or reset: nobody to answer. A malformed head is answered.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return failAndClose(400);
      }
      return closeNow();
    }
    auto& head = parser_->get();
    std::string_view target(head.target().data(), head.target().size());
    request_.method = std::string(head.method_string());
    for (const auto& field : head) {
      request_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    if (target.size() > options().maxTargetBytes) return failAndClose(414);
    size_t question = target.find('?');
    request_.path = percentDecode(target.substr(0, question), false);
    if (question != std::string_view::npos)
      parseQuery(target.substr(question + 1), request_.params);
    keepAlive_ = head.keep_alive();

    std::string coding = request_.header("Content-Encoding");
    if (!coding.empty() && coding != "gzip" && coding != "deflate" && coding != "identity") {
      return failAndClose(415);
    }
    if (parser_->is_done()) return handle();

    if (beast::iequals(request_.header("Expect"), "100-continue")) {
      expireBodyRead();
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                        head.version());
      return http::async_write(stream_, *interim,
                               [self = this->shared_from_this(), interim](error_code ec, size_t) {
                                 if (ec) return self->closeNow();
                                 self->readBody();
                               });
    }
    readBody();
  }

  // The body is read a part at a time, each within the pause allowed between reads, and all of
  // it by the request's deadline.
  void readBody() {
    expireBodyRead();
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](error_code ec, size_t) {
                            if (!ec && !self->parser_->is_done()) return self->readBody();
                            self->onBody(ec);
                          });
  }

  void expireBodyRead() {
    tcp().expires_at(std::min(requestStart_ + options().requestDeadline,
                              Clock::now() + options().bodyReadTimeout));
  }

  void onBody(error_code ec) {
    if (ec == http::error::body_limit) return failAndClose(413);
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return failAndClose(400);
      }
      return closeNow();
    }
    std::string body = parser_->release().body();
    std::string coding = request_.header("Content-Encoding");
    if (coding == "gzip" || coding == "deflate") {
      switch (inflateBody(body, options().maxBodyBytes, request_.body)) {
        case Decoded::kOk:
          break;
        case Decoded::kTooLarge:
          return failAndClose(413);
        case Decoded::kCorrupt:
          return failAndClose(400);
      }
    } else {
      request_.body = std::move(body);
    }
    handle();
  }

  void handle() {
    // Once the server is stopping, a request is refused before anything of it is done: its
    // answer could not be counted on to go out.
    owed_ = server_.takeRequest();
    if (!owed_) return failAndClose(503);
    server_.setBusy(this, true);
    asio::post(*server_.workers, [self = this->shared_from_this()] {
      auto response = std::make_shared<Response>();
      self->server_.dispatch(self->request_, *response);
      asio::post(self->stream_.get_executor(), [self, response] { self->answer(response); });
    });
  }

  void answer(std::shared_ptr<Response> response) {
    if (response->delay <= std::chrono::milliseconds::zero() || server_.stopping) {
      return write(std::move(*response), false);
    }
    held_ = std::move(response);
    timer_.expires_after(held_->delay);
    timer_.async_wait([self = this->shared_from_this()](error_code) { self->releaseHeld(); });
  }

  // Writes the answer held back: when its delay is over, or at once when the server stops.
  void releaseHeld() {
    if (!held_) return;  // the connection has closed
    auto response = std::move(held_);
    write(std::move(*response), false);
  }

  void failAndClose(int status) {
    Response response;
    server_.fail(request_, response, status);
    write(std::move(response), true);
  }

  void write(Response response, bool close) {
    if (options().logger) options().logger(request_, response);
    bool keep = keepAlive_ && !close && !leaving_ && !server_.stopping &&
                response.dropAfterAnnouncing == 0;
    // Waiting for the client to take its answer is waiting for the client like any other.
    server_.setBusy(this, false);
    tcp().expires_after(server_.stopping ? std::min(options().writeDeadline, options().stopGrace)
                                         : options().writeDeadline);
    answering_ = true;
    auto self = this->shared_from_this();
    auto done = [self, keep](error_code ec, size_t) {
      self->owed_.reset();
      if (ec) return self->closeNow();
      self->answering_ = false;
      if (keep) return self->readHead(true);
      self->lingeringClose();
    };
    if (response.dropAfterAnnouncing > 0) {
      auto head =
          std::make_shared<http::response<http::empty_body>>(http::status(response.status), 11);
      for (const auto& [name, value] : response.headers) head->set(name, value);
      head->set(http::field::content_length, std::to_string(response.dropAfterAnnouncing));
      http::async_write(stream_, *head, [done, head](error_code ec, size_t n) { done(ec, n); });
      return;
    }
    auto message =
        std::make_shared<http::response<http::string_body>>(http::status(response.status), 11);
    for (const auto& [name, value] : response.headers) message->set(name, value);
    message->body() = std::move(response.body);
    message->keep_alive(keep);
    message->prepare_payload();
    http::async_write(stream_, *message, [done, message](error_code ec, size_t n) { done(ec, n); });
  }

  // Ends the connection after an answer that closes it. The client may still be sending (a body
  // refused unread): closing with unread data would reset the connection and could destroy the
  // answer before the client reads it, so what arrives is discarded for a moment first.
  void lingeringClose() {
    error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    tcp().expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    if (++drainReads_ > 256) return closeNow();  // 256 * 64 KiB at most
    tcp().async_read_some(asio::buffer(scratch_),
                          [self = this->shared_from_this()](error_code ec, size_t) {
                            if (ec) return self->closeNow();
                            self->drain();
                          });
  }

  void closeNow() {
    error_code ignored;
    owed_.reset();
    held_.reset();
    timer_.cancel();
    if (answering_) {
      // Its client has not taken the answer: it is reset rather than left queued in the system
      // for a client that does not read, and the client learns at once that it is gone.
      tcp().socket().set_option(asio::socket_base::linger(true, 0), ignored);
    } else {
      tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
    tcp().close();
  }

  HttpServer::Impl& server_;
  Stream stream_;
  const asio::any_io_executor executor_;  // the connection's strand
  // Until the first bytes arrive (the head deadline), and while a delayed answer is held back.
  asio::steady_timer timer_;
  // When the request being read began: the connection's start, or the end of the answer before.
  Clock::time_point requestStart_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  bool keepAlive_ = false;
  bool leaving_ = false;    // closed for a new connection: its answer ends it
  bool answering_ = false;  // an answer is being written
  HttpServer::Impl::OwedAnswer owed_;  // while a request of it is handled or answered
  std::shared_ptr<Response> held_;     // an answer held back (Response::delay)
  int drainReads_ = 0;
  std::array<char, 64 * 1024> scratch_;
};

}  // namespace

void HttpServer::Impl::accept() {
  if (!acceptor.is_open()) return;  // the server is stopping
  acceptPending = true;
  acceptor.async_accept(
      asio::make_strand(io),
      asio::bind_executor(acceptStrand, [this](error_code ec, tcp::socket socket) {
        acceptPending = false;
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return endAccepting();
        if (ec) {
          // Out of descriptors and the like: try again shortly rather than spin.
          acceptRetry.expires_after(std::chrono::milliseconds(50));
          acceptRetry.async_wait(asio::bind_executor(acceptStrand, [this](error_code waitError) {
            if (!waitError) accept();
          }));
          return;
        }
        // A program that starts others while it serves (a browser engine's
        // helper processes) must not hand them the connection: a copy of the
        // descriptor in a child keeps the connection open after the server closed
        // it, and the client's next request on it waits for an answer forever.
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto remote = socket.remote_endpoint(ignored);
        std::string address = ignored ? std::string() : remote.address().to_string();
        if (tls) {
          offer(std::make_shared<Connection<beast::ssl_stream<TcpStream>>>(
              *this, std::move(address), std::move(socket), *tls));
        } else {
          offer(std::make_shared<Connection<TcpStream>>(*this, std::move(address),
                                                        std::move(socket)));
        }
      }));
}

void HttpServer::Impl::dispatch(Request& req, Response& res) const {
  for (const auto& route : routes) {
    if (route.method != req.method) continue;
    std::smatch match;
    if (!std::regex_match(req.path, match, route.pattern)) continue;
    for (const auto& group : match) req.matches.push_back(group.str());
    try {
      route.handler(req, res);
    } catch (...) {
      fail(req, res, 500);
    }
    return;
  }
  fail(req, res, 404);
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  stop();
}

std::unique_ptr<HttpServer> HttpServer::create(HttpOptions options, std::string* error) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (!impl->options.certFile.empty()) {
    impl->tls.emplace(asio::ssl::context::tls_server);
    SSL_CTX* ctx = impl->tls->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx, impl->options.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, impl->options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
      if (error) *error = "cannot use the TLS material " + impl->options.certFile;
      return nullptr;
    }
  }
  impl->maxConnections = impl->options.maxConnections;
  if (impl->maxConnections == 0) {
    rlimit limit{};
    impl->maxConnections = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? connectionCapForFileLimit(size_t(limit.rlim_cur))
                               : size_t(1) << 20;
  }
  impl->workers =
      std::make_unique<asio::thread_pool>(std::max<size_t>(impl->options.workerThreads, 1));
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::route(std::string method, const std::string& pattern, Handler handler) {
  impl_->routes.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

void HttpServer::setErrorHandler(ErrorHandler handler) {
  impl_->errorHandler = std::move(handler);
}

int HttpServer::bind(const std::string& host, int port, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  error_code ec;
  tcp::resolver resolver(impl_->io);
  auto results = resolver.resolve(host, std::to_string(port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    *error = "cannot resolve " + host + ": " + ec.message();
    return 0;
  }
  tcp::endpoint endpoint = results.begin()->endpoint();
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(impl_->options.listenBacklog, ec);
  if (!ec && impl_->options.deferSilentClients) {
    // Where the system refuses it, the connection cap alone keeps silent clients in check.
    int seconds = int(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(impl_->options.headDeadline).count()));
    ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
  }
  if (ec) {
    *error = "cannot listen on " + host + " port " + std::to_string(port) + ": " + ec.message();
    acceptor.close(ec);
    return 0;
  }
  return acceptor.local_endpoint().port();
}

void HttpServer::run() {
  {
    std::lock_guard lock(impl_->runMutex);
    if (impl_->stopped) return;
    impl_->running = true;
  }
  impl_->accept();
  // The loop ends at stop() alone. While every place holds a request in the worker pool and a
  // connection waits for a place, nothing of the loop's own is pending: the answers come later.
  auto keepRunning = asio::make_work_guard(impl_->io);
  size_t count = impl_->options.ioThreads;
  if (count == 0) count = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
  std::vector<std::thread> others;
  for (size_t i = 1; i < count; ++i) others.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& thread : others) thread.join();
  std::lock_guard lock(impl_->runMutex);
  impl_->running = false;
  impl_->closeAll();
}

void HttpServer::stop() {
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.runMutex);
    impl.stopped = true;
    // Not serving: a run() that has not begun yet does not start.
    if (!impl.running) {
      impl.io.stop();
      impl.closeAll();
      return;
    }
  }
  // Stopping the context ends run(), which then closes the sockets. Before that, no connection
  // is taken, no request is handed to a handler, and every answer owed goes out, closing its
  // connection. The wait is bounded: handlers end (push listeners are woken by their hub), an
  // answer held back goes out at once, and a client gets at most stopGrace to take its answer.
  bool first = false;
  {
    std::lock_guard lock(impl.owedMutex);
    first = !impl.stopping.exchange(true);
  }
  if (first) {
    asio::post(impl.acceptStrand, [&impl] {
      error_code ignored;
      impl.acceptor.close(ignored);
      impl.acceptRetry.cancel();
      if (!impl.acceptPending) impl.endAccepting();
    });
    impl.windUpAll();
  }
  {
    std::unique_lock lock(impl.owedMutex);
    impl.owedDone.wait(lock, [&] { return impl.owed == 0 && impl.acceptEnded; });
  }
  impl.io.stop();
}

}  // namespace ridor::server
