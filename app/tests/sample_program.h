#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/platform_fixture.h"
#include "testsupport/wait.h"

extern char** environ;

namespace sampletest {

// The ridor-sample program itself, run as a person or a script would run it.
class SampleProgramTest : public testsupport::PlatformTest {
 protected:
  struct Outcome {
    int status = -1;
    std::string output;
  };

  // Runs the program against the test's server; `environment` (NAME=value)
  // is added to the test's own.
  Outcome runProgram(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(),
                {"--server-info", serverInfo_.empty() ? server().baseUrl() : serverInfo_,
                 "--ca-file", server().caCertPath()});
    return runProgramWith(std::move(args), std::move(environment));
  }

  // Runs the program with only the given arguments (and its own home).
  Outcome runProgramWith(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    const std::string program = std::string(RIDOR_BINARY_DIR) + "/bin/ridor-sample";
    const std::string outFile = (tempPath() / "program.out").string();
    args.insert(args.begin(), {program, "--home", (tempPath() / "sample-home").string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(outFile);
    outcome.output.assign(std::istreambuf_iterator<char>(in), {});
    return outcome;
  }

  std::string serverInfo_;  // the --server-info given; the fixture's server when empty
};

// The program run as a person would: commands typed one at a time while it
// runs on the real clock, each when the screen shows what it needs.
class InteractiveProgram {
 public:
  InteractiveProgram(const std::vector<std::string>& args, std::filesystem::path outFile)
      : outFile_(std::move(outFile)) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> all = args;
    all.insert(all.begin(), std::string(RIDOR_BINARY_DIR) + "/bin/ridor-sample");
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~InteractiveProgram() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  void type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string output() const {
    std::ifstream in(outFile_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits (real time, within the tests' wait limit) until the output holds
  // `text` after `from`.
  bool waitFor(const std::string& text, std::size_t from = 0) const {
    return testsupport::pollUntil([&] {
      const auto out = output();
      return out.size() > from && out.find(text, from) != std::string::npos;
    });
  }
  // Ends the session; its exit status.
  int quit() {
    type("quit");
    close(input_);
    input_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::filesystem::path outFile_;
  pid_t pid_ = 0;
  int input_ = -1;
};

}  // namespace sampletest
