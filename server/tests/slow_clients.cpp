#include "slow_clients.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ridor::server::testing {

namespace {

// The requests a slow reader sends at once: their answers (banner pages naming a key of 7000
// characters three times, some 22 KB each) fill what the system holds for the connection on
// both sides (see connectToLoopback), with few requests for the server to handle.
constexpr int kSlowReaderRequests = 16;

// A TCP connection to 127.0.0.1:`port`, its reads and writes bounded by `timeout` when given;
// -1 when it cannot be made. A `narrow` one has a small receive buffer and asks for small
// segments, which keeps the server's send buffer small as well (on loopback it is otherwise
// sized for 64 KiB segments, a few MiB).
int connectToLoopback(int port, const timeval* timeout = nullptr, bool narrow = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (timeout) {
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, timeout, sizeof *timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, timeout, sizeof *timeout);
  }
  if (narrow) {
    const int receiveBuffer = 4096, segment = 536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SlowClients::SlowClients(int port, int count)
    : port_(port), ctx_(SSL_CTX_new(TLS_client_method())), connections_(size_t(count)) {
  if (!ctx_) return;
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  for (auto& connection : connections_) {
    if (open(connection)) ++opened_;
  }
}

SlowClients::~SlowClients() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (dripper_.joinable()) dripper_.join();
  for (auto& connection : connections_) close(connection);
  if (ctx_) SSL_CTX_free(ctx_);
}

bool SlowClients::open(Connection& connection) {
  close(connection);
  const timeval timeout{5, 0};
  connection.fd = connectToLoopback(port_, &timeout);
  if (connection.fd < 0) return false;
  connection.ssl = SSL_new(ctx_);
  const char start[] = "POST /v1.0/log/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!connection.ssl || SSL_set_fd(connection.ssl, connection.fd) != 1 ||
      SSL_connect(connection.ssl) != 1 || SSL_write(connection.ssl, start, sizeof start - 1) <= 0) {
    close(connection);
    return false;
  }
  connection.lines = 0;
  return true;
}

void SlowClients::close(Connection& connection) {
  if (connection.ssl) SSL_free(connection.ssl);
  if (connection.fd >= 0) ::close(connection.fd);
  connection = Connection();
}

int SlowClients::drip(bool reopen) {
  int written = 0;
  for (auto& connection : connections_) {
    std::string line = "X-Slow-" + std::to_string(connection.lines++) + ": 1\r\n";
    bool ok = connection.ssl && SSL_write(connection.ssl, line.data(), int(line.size())) > 0;
    if (!ok && reopen) ok = open(connection);
    if (ok) ++written;
  }
  return written;
}

void SlowClients::dripEvery(std::chrono::milliseconds interval) {
  dripper_ = std::thread([this, interval] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      lock.unlock();
      drip(true);
      lock.lock();
    }
  });
}

int SlowClients::closedByServer() {
  int closed = 0;
  for (auto& connection : connections_) {
    if (connection.fd < 0) {
      ++closed;
      continue;
    }
    // What arrives is only TLS records (session tickets after the handshake), never an answer:
    // read past them to see whether the connection has ended.
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  return closed;
}

IdleClients::IdleClients(int port, int count) : port_(port), fds_(size_t(count), -1) {
  for (int& fd : fds_) {
    fd = connect();
    if (fd >= 0) ++opened_;
  }
}

IdleClients::~IdleClients() {
  stopping_ = true;
  if (reopener_.joinable()) reopener_.join();
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

int IdleClients::connect() {
  return connectToLoopback(port_);
}

bool IdleClients::closedByServer(int index, std::chrono::milliseconds limit) {
  int fd = fds_.at(size_t(index));
  if (fd < 0) return true;
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, int(limit.count())) != 1) return false;
  char byte;
  // The server never sends these connections anything: readable means closed.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

void IdleClients::reopenWhenClosed() {
  reopener_ = std::thread([this] {
    std::vector<pollfd> watched;
    while (!stopping_) {
      watched.clear();
      for (int& fd : fds_) {
        if (fd < 0) fd = connect();
        watched.push_back({fd, POLLIN, 0});
      }
      if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
      for (size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        char byte;
        if (watched[i].fd >= 0 && ::recv(watched[i].fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
        if (fds_[i] >= 0) ::close(fds_[i]);
        fds_[i] = connect();
        ++reopened_;
      }
    }
  });
}

HoldingClients::HoldingClients(int port, int count, Kind kind, bool reopen,
                               std::chrono::milliseconds byteInterval)
    : port_(port),
      kind_(kind),
      reopen_(reopen),
      byteInterval_(byteInterval),
      ctx_(SSL_CTX_new(TLS_client_method())),
      connections_(size_t(count)) {
  if (ctx_) SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  thread_ = std::thread([this] { run(); });
}

HoldingClients::~HoldingClients() {
  stopping_ = true;
  thread_.join();
  for (auto& connection : connections_) close(connection);
  if (ctx_) SSL_CTX_free(ctx_);
}

bool HoldingClients::waitUntilAllTried(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return allTried_; });
}

bool HoldingClients::waitUntilClosedByServer(long count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this, count] { return closed_ >= count; });
}

bool HoldingClients::connect(Connection& connection) {
  close(connection);
  const timeval timeout{5, 0};
  connection.fd = connectToLoopback(port_, &timeout, kind_ == Kind::kSlowReader);
  if (connection.fd < 0 || !ctx_) return false;
  connection.ssl = SSL_new(ctx_);
  if (!connection.ssl || SSL_set_fd(connection.ssl, connection.fd) != 1 ||
      SSL_connect(connection.ssl) != 1) {
    close(connection);
    return false;
  }
  std::string request;
  if (kind_ == Kind::kIdleAfterRequest) {
    request = "GET /Field/SDK/info/info.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  } else if (kind_ == Kind::kSlowBody) {
    request =
        "POST /v1.0/log/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 100000\r\n\r\n";
  } else if (kind_ == Kind::kSlowReader) {
    // Answers enough to fill what the system holds on both sides of the connection.
    const std::string one =
        "GET /pages/banner/" + std::string(7000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < kSlowReaderRequests; ++i) request += one;
  }
  if (!request.empty() && SSL_write(connection.ssl, request.data(), int(request.size())) <= 0) {
    close(connection);
    return false;
  }
  // The answer's first bytes: from then on the connection is kept between requests.
  char answer[4096];
  if (kind_ == Kind::kIdleAfterRequest && SSL_read(connection.ssl, answer, sizeof answer) <= 0) {
    close(connection);
    return false;
  }
  return true;
}

void HoldingClients::close(Connection& connection) {
  if (connection.ssl) SSL_free(connection.ssl);
  if (connection.fd >= 0) ::close(connection.fd);
  connection = Connection();
}

void HoldingClients::run() {
  for (auto& connection : connections_) {
    if (stopping_) break;
    if (connect(connection)) ++open_;
  }
  {
    std::lock_guard lock(mutex_);
    allTried_ = true;
  }
  changed_.notify_all();

  auto nextByte = std::chrono::steady_clock::now() + byteInterval_;
  std::vector<pollfd> watched;
  std::vector<Connection*> watchedConnections;
  auto lost = [this](Connection& connection) {
    close(connection);
    --open_;
    {
      std::lock_guard lock(mutex_);
      ++closed_;
    }
    changed_.notify_all();
  };
  while (!stopping_) {
    watched.clear();
    watchedConnections.clear();
    for (auto& connection : connections_) {
      if (stopping_) return;
      if (connection.fd < 0 && reopen_ && connect(connection)) ++open_;
      if (connection.fd < 0) continue;
      watched.push_back({connection.fd, POLLIN, 0});
      watchedConnections.push_back(&connection);
    }
    const bool slowReader = kind_ == Kind::kSlowReader;
    if (std::chrono::steady_clock::now() >= nextByte) {
      for (Connection* connection : watchedConnections) {
        if (kind_ == Kind::kSlowBody && connection->fd >= 0 &&
            SSL_write(connection->ssl, "x", 1) <= 0) {
          lost(*connection);
        }
        // A part of the answers, read past as ciphertext: only the pace matters.
        char part[1024];
        if (slowReader && connection->fd >= 0 &&
            ::recv(connection->fd, part, sizeof part, MSG_DONTWAIT) == 0) {
          lost(*connection);
        }
      }
      nextByte = std::chrono::steady_clock::now() + byteInterval_;
    }
    // A slow reader leaves what arrives unread: only the end of the connection wakes it.
    if (slowReader) {
      for (auto& ready : watched) ready.events = POLLRDHUP;
    }
    if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
    for (size_t i = 0; i < watched.size(); ++i) {
      Connection& connection = *watchedConnections[i];
      if (watched[i].revents == 0 || connection.fd < 0) continue;
      if (slowReader) {
        lost(connection);
        continue;
      }
      // Whatever arrives (TLS records after the handshake, the rest of an answer) is read past
      // unread: only the end of the connection matters.
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) lost(connection);
    }
  }
}

}  // namespace ridor::server::testing
