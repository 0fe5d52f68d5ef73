#pragma once

// Loopback peers that never give a page: a port where nothing listens (a
// connection to it is refused) and a listener that takes connections and
// never answers them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace detail {

// A TCP socket bound to a free port of 127.0.0.1; -1 when none could be had.
inline int boundLoopbackSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace detail

// A loopback port that nothing listens on: bound to learn a free one, then
// closed. 0 when no port could be had.
inline int closedLoopbackPort() {
  int port = 0;
  const int fd = detail::boundLoopbackSocket(&port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

// Listens on a free loopback port, accepts every connection and never
// sends a byte; the connections stay open until it is destroyed.
class SilentListener {
 public:
  SilentListener() {
    fd_ = detail::boundLoopbackSocket(&port_);
    if (fd_ < 0 || ::listen(fd_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      port_ = 0;
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~SilentListener() {
    if (thread_.joinable()) {
      const char stop = 0;
      (void)!::write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {fd_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // 0 when the listener could not start.
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections taken so far.
  int accepted() const { return accepted_.load(); }

 private:
  void run() {
    std::vector<int> connections;
    for (;;) {
      pollfd fds[] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      connections.push_back(connection);
      ++accepted_;
    }
    for (int connection : connections) ::close(connection);
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace testsupport
