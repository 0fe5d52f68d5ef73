// Clients that hold connections to a server open, for the server's tests and its load benchmark:
// TLS clients that send a request head one header line at a time and never finish it (a
// slow-client attack), and TCP connections that never send anything. Loopback only.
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

}  // namespace ridor::server::testing
