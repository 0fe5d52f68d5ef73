// Clients that hold connections to a server open, for the server's tests and its load benchmark:
// TLS clients that send a request head one header line at a time and never finish it (a
// slow-client attack), TCP connections that never send anything, and TLS clients that hold a
// connection in other ways (silent after the handshake, idle after a request, sending a body
// byte by byte), opening it again whenever the server closes it. Loopback only.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ridor::server::testing {

class SlowClients {
 public:
  // Opens `count` connections to 127.0.0.1:`port` and sends the first line of a request on each.
  // The server's certificate is not checked: these clients attack, they trust nothing.
  SlowClients(int port, int count);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Connections opened with the TLS handshake done.
  int opened() const { return opened_; }
  // Sends one more header line on every connection; a connection the server has closed is
  // opened again (when `reopen`), as an attacker would. Returns how many writes succeeded.
  int drip(bool reopen);
  // Calls drip(true) every `interval` on a thread of its own until destruction; drip() and
  // closedByServer() are not to be called meanwhile.
  void dripEvery(std::chrono::milliseconds interval);
  // How many connections the server has closed (seen without blocking).
  int closedByServer();

 private:
  struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    int lines = 0;
  };
  bool open(Connection& connection);
  void close(Connection& connection);

  int port_;
  SSL_CTX* ctx_;
  std::vector<Connection> connections_;
  int opened_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread dripper_;
};

// TCP connections to a server that send nothing at all (no TLS handshake, no request), as idle
// clients or an attacker may hold them.
class IdleClients {
 public:
  // Opens `count` connections to 127.0.0.1:`port`, one after the other.
  IdleClients(int port, int count);
  ~IdleClients();
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;

  int opened() const { return opened_; }
  // Whether the server has closed connection `index`, waiting for it up to `limit`.
  bool closedByServer(int index, std::chrono::milliseconds limit);
  // From now on, on a thread of its own until destruction, opens a connection again as soon as
  // the server closes it; closedByServer() is not to be called meanwhile.
  void reopenWhenClosed();
  // Connections opened again so far.
  long reopened() const { return reopened_; }

 private:
  int connect();

  int port_;
  std::vector<int> fds_;
  int opened_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long> reopened_{0};
  std::thread reopener_;
};

// TLS clients that each hold one connection to a server in one of the ways a neighbour may, and
// open it again as soon as the server closes it.
class HoldingClients {
 public:
  enum class Kind {
    kSilentAfterHandshake,  // the TLS handshake, then nothing
    kIdleAfterRequest,      // one request, its answer read, then nothing on the kept connection
    kSlowBody,              // a request head announcing a body of 100000 bytes, then one byte of
                            // it every `byteInterval`
    kSlowReader,            // many requests at once, their answers taken 1 KiB every
                            // `byteInterval` through small buffers
  };

  // Opens `count` connections to 127.0.0.1:`port` one after the other, on a thread of its own
  // that then keeps them open until destruction, and opens each again whenever the server closes
  // it (when `reopen`). The server's certificate is not checked.
  HoldingClients(int port, int count, Kind kind, bool reopen = true,
                 std::chrono::milliseconds byteInterval = std::chrono::seconds(5));
  ~HoldingClients();
  HoldingClients(const HoldingClients&) = delete;
  HoldingClients& operator=(const HoldingClients&) = delete;

  // Whether every connection has been tried once (opened, or refused or timed out), waiting for
  // it up to `limit`.
  bool waitUntilAllTried(std::chrono::milliseconds limit);
  // Whether the server has closed `count` of the opened connections so far, waiting for it up
  // to `limit`.
  bool waitUntilClosedByServer(long count, std::chrono::milliseconds limit);
  // Connections open now.
  int open() const { return open_; }
  // Opened connections that the server has closed so far.
  long closedByServer() const { return closed_; }

 private:
  struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
  };
  bool connect(Connection& connection);
  void close(Connection& connection);
  void run();

  const int port_;
  const Kind kind_;
  const bool reopen_;
  const std::chrono::milliseconds byteInterval_;
  SSL_CTX* ctx_;
  std::vector<Connection> connections_;  // the thread's only
  std::atomic<int> open_{0};
  std::atomic<long> closed_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool allTried_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ridor::server::testing
