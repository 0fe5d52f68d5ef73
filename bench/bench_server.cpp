/*
 * Starts a platform server process for the benchmarks and hands out HTTPS clients for it. start
 * writes a config into a fresh temporary directory, forks and execs the server binary found beside
 * the running executable with port 0, then reads the child's first output line, "listening on
 * <url>", to learn the base URL and the port it chose. The destructor stops the child and removes
 * the directory, so clients must be made while the server object lives; they check certificates
 * against the CA file that the server puts in the directory's tls folder.
 */
#include "bench_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

namespace ridor::bench {

namespace fs = std::filesystem;

// The login request body for one device key, every other field fixed, pretty-printed with
// two-space indents.
std::string loginBody(const std::string& deviceKey) {
  nlohmann::json body = {{"idpKey", "1"},       {"gameKey", kGameKey}, {"deviceKey", deviceKey},
                         {"carrier", "wifi"},   {"countryCode", "kr"}, {"utc", "9.00"},
                         {"language", "ko_kr"}, {"market", "1"},       {"model", "iPhone15,2"},
                         {"os", "1"},           {"osVersion", "17.0"}, {"sdkVersion", "0.9.1"}};
  return body.dump(2);
}

namespace {

// The first line the program writes, waiting at most `limit` for it; empty when none came.
std::string firstLine(int fd, std::chrono::seconds limit) {
  // Reads one byte at a time, so nothing after the newline is consumed; a read of zero bytes (the
  // child closed its output or exited) ends the wait with an empty line at once.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // The 100 ms poll lets the deadline be checked even while the child writes nothing.
    if (poll(&ready, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

}  // namespace

std::unique_ptr<BenchServer> BenchServer::start(const Options& options, std::string* error) {
  // The benchmarks' clients write to connections the server may have closed meanwhile (slow
  // clients cut off at their deadline): a failed write, not the end of the benchmark.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<BenchServer> server(new BenchServer());
  std::string pattern = (fs::temp_directory_path() / "ridor-bench-server-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    *error = "cannot make a temporary directory";
    return nullptr;
  }
  server->dir_ = pattern;
  const std::string config = (server->dir_ / "config.json").string();
  std::ofstream(config) << nlohmann::json{
      {"receiptKey", "bench-receipt-key"},
      {"games", {{{"gameKey", kGameKey}, {"name", "RIDOR Bench"}}}}};

  const std::string program =
      (fs::read_symlink("/proc/self/exe").parent_path() / "ridor-platform-server").string();
  std::vector<std::string> args = {program,
                                   "--config",
                                   config,
                                   "--db",
                                   (server->dir_ / "platform.db").string(),
                                   "--tls-dir",
                                   (server->dir_ / "tls").string(),
                                   "--port",
                                   "0"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd server except the copy that dup2 makes its
  // stdout.
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = "cannot make a pipe";
    return nullptr;
  }
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  server->pid_ = fork();
  if (server->pid_ == 0) {
    // The child: only what is safe between fork and exec.
    if (options.openFileLimit > 0) {
      rlimit limit{rlim_t(options.openFileLimit), rlim_t(options.openFileLimit)};
      // Exiting here means no "listening on" line reaches the parent, which then reports that the
      // server did not start.
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);  // one line per request
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent drops its write end so that a dying child gives end of file rather than a full
  // 60-second wait.
  close(out[1]);
  close(devNull);
  if (server->pid_ < 0) {
    close(out[0]);
    *error = "cannot start " + program;
    return nullptr;
  }
  const std::string line = firstLine(out[0], std::chrono::seconds(60));
  close(out[0]);
  const std::string prefix = "listening on ";
  const size_t colon = line.rfind(':');
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    *error = program + " did not start";
    return nullptr;
  }
  server->baseUrl_ = line.substr(prefix.size());
  server->port_ = std::atoi(line.c_str() + colon + 1);
  return server;
}

bool BenchServer::alive() {
  // Reaping an exited child marks it gone, so the destructor sends no signal to that pid again.
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

BenchServer::~BenchServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::unique_ptr<httplib::Client> BenchServer::client(bool keepAlive) const {
  auto client = std::make_unique<httplib::Client>(baseUrl_);
  client->set_ca_cert_path((dir_ / "tls" / "ca.pem").string());
  client->enable_server_certificate_verification(true);
  client->set_keep_alive(keepAlive);
  client->set_tcp_nodelay(true);
  client->set_read_timeout(10);
  return client;
}

}  // namespace ridor::bench
