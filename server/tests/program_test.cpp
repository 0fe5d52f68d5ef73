// The program ridor-platform-server: command line, the "listening on" line, signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_server.h"

// Declared so that posix_spawn below can pass the test process's own environment to the child
// unchanged.
extern char** environ;

namespace ridor::server::testing {
namespace {

using nlohmann::json;

const std::string kProgram = std::string(RIDOR_BINARY_DIR) + "/bin/ridor-platform-server";

// The program as a child process, its standard output on a pipe, its standard error to a file.
class Child {
 public:
  // argv holds pointers into the by-value args, which outlive the spawn call. If pipe2 fails, pid_
  // stays -1 and out_ stays -1, and every test asserts pid() > 0 before using the child.
  explicit Child(std::vector<std::string> args, const std::string& errorFile = "/dev/null") {
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    // Both ends are close-on-exec, so the read end never leaks into the child. The dup2 onto
    // standard output makes a copy without that flag, which gives the child the write end only as
    // its stdout.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The file is opened inside the child and truncated, so each run's standard error starts
    // empty. "/dev/null" discards it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end. Otherwise the pipe never reaches end of file when the
    // child exits, and firstLine would wait out the whole limit.
    close(out[1]);
    out_ = out[0];
  }
  // Kills and reaps a child that was never waited for, so no process or zombie outlives the test.
  // After wait() has run, pid_ is -1 and this is skipped.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The first line of standard output, waiting at most the tests' wait limit.
  std::string firstLine() {
    std::string line;
    bool ended = false;
    // Each call drains whatever is ready without blocking (timeout 0). It reads one byte at a time
    // so nothing past the newline is consumed. End of file or a read error also ends the line, so
    // a program that exits without printing yields "".
    testsupport::pollUntil([&] {
      pollfd fd{out_, POLLIN, 0};
      while (!ended && poll(&fd, 1, 0) > 0) {
        char c;
        if (read(out_, &c, 1) != 1 || c == '\n') ended = true;
        else line += c;
      }
      return ended;
    });
    return line;
  }

  // Exit status (or -1 when it did not exit normally).
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Cleared after reaping so that the destructor never signals a pid the system may have reused.
    pid_ = -1;
    // A child ended by a signal gives -1, so a result of 0 means the program itself exited with
    // status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(ServerProgram, AnnouncesItsAddressServesAndStopsCleanlyOnSignals) {
  TempDir dir;
  const std::string tls = (dir.path() / "tls").string();
  const std::string secretFile = (dir.path() / "admin-secret").string();
  // The two cases differ in scheme, in stop signal, and in where the secret lands. With --http the
  // secret goes to the given file; with --tls-dir it goes to admin-secret inside that directory.
  const struct {
    std::vector<std::string> args;
    const char* scheme;
    int signal;
    std::string secretFile;
  } cases[] = {
      {{"--http", "--admin-secret", secretFile}, "http://", SIGTERM, secretFile},
      {{"--tls-dir", tls}, "https://", SIGINT, tls + "/admin-secret"},
  };
  for (const auto& c : cases) {
    // Port 0 lets the system choose a free port; the announced line is the only way to learn it.
    std::vector<std::string> args = {"--config", sampleConfigPath(),
                                     "--db",     (dir.path() / "platform.db").string(),
                                     "--port",   "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args);
    ASSERT_GT(child.pid(), 0);
    std::string line = child.firstLine();
    const std::string prefix = std::string("listening on ") + c.scheme + "127.0.0.1:";
    // rfind(prefix, 0) == 0 is a starts-with test.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;

    httplib::Client client(line.substr(std::string("listening on ").size()));
    if (std::string(c.scheme) == "https://") {
      client.set_ca_cert_path(tls + "/ca.pem");
      client.enable_server_certificate_verification(true);
    }
    auto info = client.Get("/Field/SDK/info/info.json");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    // The admin interface opens with the secret the program wrote.
    std::ifstream in(c.secretFile);
    // The file is read whole and sent as the header value without trimming.
    std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto faults = client.Get("/admin/faults", {{kAdminSecretHeader, secret}});
    ASSERT_TRUE(faults);
    EXPECT_EQ(faults->status, 200) << faults->body;

    // A normal exit with status 0 after the signal shows it was handled as a shutdown request
    // rather than killing the program.
    kill(child.pid(), c.signal);
    EXPECT_EQ(child.wait(), 0);
  }
}

// The "Max open files" line of a process's limits: soft and hard.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    // After the label, the first two whitespace-separated words are the soft and hard limits;
    // "unlimited" stays a word. If no such line is found, both strings are empty.
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST(ServerProgram, RaisesItsOpenFileLimitToTheHardLimit) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  // With a hard limit of, say, 256, a soft limit of 256 would already equal it, so the test could
  // not tell whether the program raised anything.
  if (inherited.rlim_max != RLIM_INFINITY && inherited.rlim_max <= 256) {
    GTEST_SKIP() << "the hard limit of open files is too low here to lower the soft one";
  }
  // The program inherits a soft limit below the hard one, as a login shell commonly gives.
  rlimit lowered{256, inherited.rlim_max};
  // The lowered limit is set on the test process so that the spawned child inherits it.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  TempDir dir;
  Child child({"--config", sampleConfigPath(), "--db", (dir.path() / "platform.db").string(),
               "--http", "--admin-secret", (dir.path() / "admin-secret").string(), "--port",
               "0"});
  // Restored at once; the child has already taken the lowered soft limit, and the rest of the test
  // process should not keep it.
  setrlimit(RLIMIT_NOFILE, &inherited);
  ASSERT_GT(child.pid(), 0);
  ASSERT_EQ(child.firstLine().rfind("listening on ", 0), 0u);
  auto [soft, hard] = openFileLimits(child.pid());
  EXPECT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), 0);
}

TEST(ServerProgram, RefusesToStartWithoutWhatItNeeds) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  const std::string badConfig = (dir.path() / "bad.json").string();
  // A config with an empty games list, expected to be refused.
  std::ofstream(badConfig) << "{\"games\":[]}";
  const std::string secret = (dir.path() / "admin-secret").string();
  // Each case lacks something or contradicts itself: no transport, both transports, no place for
  // the secret, a bad config, unreachable database or secret directories, or no --config.
  const std::vector<std::string> cases[] = {
      {"--config", sampleConfigPath(), "--db", db},  // neither --tls-dir nor --http
      {"--config", sampleConfigPath(), "--db", db, "--http", "--tls-dir", dir.path().string()},
      {"--config", sampleConfigPath(), "--db", db, "--http"},  // where would the secret go?
      {"--config", badConfig, "--db", db, "--http", "--admin-secret", secret},
      {"--config", sampleConfigPath(), "--db", "/nonexistent/dir/platform.db", "--http",
       "--admin-secret", secret},
      {"--config", sampleConfigPath(), "--db", db, "--http", "--admin-secret",
       "/nonexistent/dir/admin-secret"},
      {"--db", db, "--http", "--admin-secret", secret},
  };
  for (const auto& args : cases) {
    Child child(args);
    ASSERT_GT(child.pid(), 0);
    // An empty first line means the program never announced an address before closing its output.
    EXPECT_EQ(child.firstLine(), "");
    EXPECT_NE(child.wait(), 0);
  }
}

TEST(ServerProgram, OutlivesWhatOtherProgramsDoToTheFilesBesideItsDatabase) {
  TempDir dir;
  const std::filesystem::path db = dir.path() / "platform.db";
  const std::string errors = (dir.path() / "server.err").string();
  Child child({"--config", sampleConfigPath(), "--db", db.string(), "--http", "--admin-secret",
               (dir.path() / "admin-secret").string(), "--port", "0"},
              errors);
  ASSERT_GT(child.pid(), 0);
  const std::string line = child.firstLine();
  ASSERT_EQ(line.rfind("listening on http://", 0), 0u) << line;
  httplib::Client client(line.substr(std::string("listening on ").size()));
  auto login = [&](const std::string& device) {
    const json body = {{"idpKey", "1"}, {"gameKey", kGameKey}, {"deviceKey", device}};
    return toAnswer(client.Post("/v1.0/account/login", body.dump(), "application/json"));
  };
  ASSERT_EQ(login("device-0").code(), 0);

  // The index of the write-ahead log is the server's own memory, not a file that others map.
  EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm"));
  // Each side file that exists is emptied and made read-only for its owner, as another program
  // might do.
  for (const char* suffix : {"-shm", "-wal"}) {
    const std::filesystem::path file = db.string() + suffix;
    if (!std::filesystem::exists(file)) continue;
    std::filesystem::resize_file(file, 0);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  }
  bool failed = false;
  for (int i = 1; i <= 3; ++i) {
    const Answer answer = login("device-" + std::to_string(i));
    ASSERT_TRUE(answer.received) << i;
    // Every request still gets an answer: either success or an internal error, never a dropped
    // connection.
    EXPECT_TRUE(answer.code() == 0 || answer.code() == kInternalError) << answer.body;
    failed = failed || answer.code() == kInternalError;
  }
  // Still serving, and it ends as asked.
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), 0);
  // Checked after wait(), so the error file holds everything the program wrote before exiting.
  if (failed) {
    std::ifstream in(errors);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("[server] storage: "), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace ridor::server::testing
