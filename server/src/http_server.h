// The platform server's HTTP/1.1 transport (HTTPS or plain), on Boost.Beast over Boost.Asio.
//
// Connections are served asynchronously by a few I/O threads, so a client that is slow to send
// holds a socket, never a thread: every request head must arrive within a deadline whatever the
// client sends meanwhile, the whole request within a longer one, and a body must keep coming.
// Request bodies are limited after decoding whatever their framing (Content-Length, chunked) and
// content coding (gzip, deflate); a body over the limit is answered 413 and never reaches a
// handler. Handlers run on a pool of worker threads of their own, so a slow handler holds no I/O
// thread; an answer that is to be held back (Response::delay) waits on a timer and holds no thread
// at all. Connections are kept for any number of requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace ridor::server {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct Request {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::string body;  // decoded
  std::string remoteAddress;
  std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
  std::multimap<std::string, std::string> params;  // of the query, decoded
  std::vector<std::string> matches;                // the route's whole match and its groups

  // The first value, or empty.
  std::string header(const std::string& name) const;
  std::string param(const std::string& name) const;
  bool hasParam(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
  // Announce a body of this many bytes, send the head and close the connection without the
  // body: the client never gets a complete answer (an injected fault).
  size_t dropAfterAnnouncing = 0;
  // Hold the answer this long before writing it (an injected fault). The connection waits on a
  // timer: no thread is held meanwhile. The server's stop ends the wait.
  std::chrono::milliseconds delay{0};

  void setHeader(const std::string& name, const std::string& value);
  void setContent(std::string content, const std::string& contentType);
};

using Handler = std::function<void(const Request&, Response&)>;

// Errors the transport answers itself (no route, body too large, ...): the handler gets the
// status in `res.status` and fills the answer.
using ErrorHandler = std::function<void(const Request&, Response&)>;

struct HttpOptions {
  // PEM files; plain HTTP when certFile is empty.
  std::string certFile;
  std::string keyFile;
  size_t maxBodyBytes = 256 * 1024;
  // Longest request target (path and query); longer ones are answered 414.
  size_t maxTargetBytes = 8192;
  // Largest request head (request line and headers); larger ones are answered 431.
  size_t maxHeadBytes = 64 * 1024;
  // From accepting a connection (TLS handshake included) or finishing an answer, until the
  // next request head is complete. Also how long a kept connection may stay idle.
  std::chrono::milliseconds headDeadline{10'000};
  // From the same start until the whole request (head and body) is in.
  std::chrono::milliseconds requestDeadline{30'000};
  // Longest pause between two reads of a request body.
  std::chrono::milliseconds bodyReadTimeout{10'000};
  // Until an answer is written.
  std::chrono::milliseconds writeDeadline{30'000};
  // Once stop() has begun, how long a client has left to take its answer (one being written
  // then, or written later) before its connection closes.
  std::chrono::milliseconds stopGrace{2'000};
  // Connections the system keeps for the server to take (capped by net.core.somaxconn); silent
  // clients waiting there (deferSilentClients) count too.
  int listenBacklog = 4096;
  // The system hands a new connection to the server only once its client has sent something, or
  // after the head deadline (TCP_DEFER_ACCEPT): clients that connect and say nothing take neither
  // a descriptor nor a place among the open connections meanwhile, and those the server closes
  // do not come straight back for another.
  bool deferSilentClients = true;
  // Open connections at most; 0: below the open-file limit (connectionCapForFileLimit). When
  // full, a new connection takes the place of the connection whose client has stalled longest
  // (see stallTime), once by at least stallTime; a client that keeps up, however new, and a
  // connection whose request is being handled keep their places. Until there is such a place
  // the new connection waits, and the others wait unaccepted in the listen backlog.
  size_t maxConnections = 0;
  // While the server waits for a client (its TLS handshake, a request, taking an answer, the
  // next request on a kept connection), the client falls behind from the moment the server last
  // sent it something (or gave it its place, or had its answer ready), and each byte it sends
  // makes up 1/stallRate s of that; it is stalled
  // once it is stallTime behind, and then only bytes at stallRate keep it from staying so. So a
  // connection idle or silent for stallTime is stalled, and one that sends a byte now and then
  // stalls as well, a little later. stallTime is well beyond the pauses of a client under way (a
  // round trip and its own work between TLS messages), well below the deadlines above.
  std::chrono::milliseconds stallTime{1'000};
  size_t stallRate = 500;  // bytes a second
  size_t ioThreads = 0;    // 0: by the number of cores (2 to 8)
  size_t workerThreads = 64;
  std::function<void(const Request&, const Response&)> logger;
};

// Raises this process's soft limit of open files to its hard limit (at start, before serving, so
// that connections are bounded by the server's cap rather than by a low default). The limit in
// force afterwards.
size_t raiseOpenFileLimit();
// The connection cap for an open-file limit: some descriptors stay for the database, the TLS
// material, logs and the event loop.
size_t connectionCapForFileLimit(size_t openFiles);

class HttpServer {
 public:
  // Empty with `error` set when the TLS material cannot be used.
  static std::unique_ptr<HttpServer> create(HttpOptions options, std::string* error);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes match the whole percent-decoded path. A path that no route of its method matches is
  // answered 404 through the error handler.
  void route(std::string method, const std::string& pattern, Handler handler);
  void setErrorHandler(ErrorHandler handler);

  // Binds and listens; the bound port, or 0 with `error` set.
  int bind(const std::string& host, int port, std::string* error);
  // Serves on the calling thread (and the other I/O threads) until stop().
  void run();
  // Ends run() and closes every connection. While serving, it first takes no new connection,
  // refuses each request that comes in whole from then on (503, closing its connection) before
  // any handler sees it, and waits until every request handed to a handler is answered: its
  // handler has returned and its answer is written (one held back goes out at once), or its
  // client has not taken it within HttpOptions::stopGrace. Any thread but the server's own;
  // also before run().
  void stop();

  struct Impl;  // the transport's own; named here for its source file

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ridor::server
