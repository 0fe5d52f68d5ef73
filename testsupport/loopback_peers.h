#pragma once

// Loopback ports where nothing listens: a connection to them is refused.
// (StallingPeer, stalling_peer.h, takes connections and never gives a page.)

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Whether a connection to `port` of 127.0.0.1 is refused: nothing listens
// there (a well-known port may be taken on some machines).
inline bool refusedOnLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

}  // namespace testsupport
