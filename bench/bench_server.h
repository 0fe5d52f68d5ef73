// The platform server the benchmarks measure: the program ridor-platform-server, started next to
// the benchmark's own executable on a free loopback port, with a configuration of one game, a
// fresh database file and TLS material in a temporary directory that goes with it. Its clients
// verify its certificate, as the SDK does.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ridor::bench {

inline constexpr const char* kGameKey = "C1F8294BE3A0C57F82D14E9B6A0F3C28";

// A guest login's body as the SDK sends it.
std::string loginBody(const std::string& deviceKey);

class BenchServer {
 public:
  struct Options {
    // The server's open-file limit (soft and hard); 0 leaves it as this process's.
    long openFileLimit = 0;
  };

  // Empty, with `error` set, when the server does not start.
  static std::unique_ptr<BenchServer> start(const Options& options, std::string* error);
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // Whether the program still runs (it serves until the benchmark ends it).
  bool alive();
  const std::string& baseUrl() const { return baseUrl_; }
  int port() const { return port_; }
  // A client of the server (certificate verified; Nagle off, as libcurl, the SDK's transport,
  // does by default).
  std::unique_ptr<httplib::Client> client(bool keepAlive) const;

 private:
  BenchServer() = default;

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string baseUrl_;
  int port_ = 0;
};

}  // namespace ridor::bench
