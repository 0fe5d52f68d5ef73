#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/platform_fixture.h"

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

}  // namespace sampletest
