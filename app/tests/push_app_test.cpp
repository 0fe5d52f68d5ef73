// Pushes and local notifications in the sample program: the menu's local
// push, pushes typed at the console, a launch from a push, and a push sent
// through the platform server's admin interface to the logged-in user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "app/SampleApp.h"
#include "sample_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PushProgramTest : public sampletest::SampleProgramTest {
 protected:
  std::string script(const char* name) {
    return std::string(RIDOR_SOURCE_DIR) + "/app/scripts/" + name;
  }
  std::vector<std::string> reportedIndexes() {
    std::vector<std::string> indexes;
    for (const auto& r :
         server().storage().pushOpens().value_or(std::vector<ridor::server::Recorded>{})) {
      indexes.push_back(json::parse(r.body, nullptr, false).value("pPushIdx", std::string("-")));
    }
    return indexes;
  }
};

TEST_F(PushProgramTest, MenuLocalPushShowsTheAlertThenTheNotificationFiveSecondsLater) {
  auto outcome = runProgram({"--manual-clock", "--script", script("local_push.console")});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const auto& out = outcome.output;
  const auto alert = out.find("5초 후 로컬 푸시 메시지가 전송됩니다.");
  const auto almost = out.find("> wait 4.5");
  const auto due = out.find("> wait 0.5");
  const auto shown = out.find("* notification: Local Push Test (sound)");
  ASSERT_NE(alert, std::string::npos) << out;
  ASSERT_NE(shown, std::string::npos) << out;
  // After 4.5 seconds nothing; within the last half second, the notification.
  EXPECT_LT(alert, almost);
  EXPECT_LT(due, shown) << out;
  EXPECT_EQ(out.find("* notification:", shown + 1), std::string::npos);
}

TEST_F(PushProgramTest, ConsolePushesAreRoutedWhileTheAppIsInTheBackgroundOnly) {
  auto outcome = runProgram({"--manual-clock", "--script", script("push_link.console")});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("* opened in browser: https://example.com/event"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("opened in browser: https://example.com/ignored"),
            std::string::npos);
  // Each opened push is reported on its own request: they may reach the
  // server in either order.
  auto reported = reportedIndexes();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"41", "42"}));
}

TEST_F(PushProgramTest, ALaunchFromAPushRoutesItsPayload) {
  const auto file = tempPath() / "push.json";
  std::ofstream(file)
      << R"({"aps":{"alert":"Stage 3"},"linktype":"app","linkurl":"ridor://launch","pushidx":"51"})";
  const auto commands = tempPath() / "launch.console";
  std::ofstream(commands) << "expect 푸시 링크 URL 수신 : ridor://launch\nwait 2\nquit\n";
  auto outcome =
      runProgram({"--manual-clock", "--launch-push", file.string(), "--script", commands.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(reportedIndexes(), (std::vector<std::string>{"51"}));

  // A payload that the push service would not deliver launches nothing.
  const std::pair<std::string, std::string> refused[] = {
      {"not json", "not JSON"},
      {R"({"linkurl": )" + std::string(100, '[') + std::string(100, ']') + "}",
       "nested deeper than 64 levels"},
      {R"({"linkurl": ")" + std::string(4096, 'x') + R"("})", "larger than 4096 bytes"},
  };
  for (const auto& [payload, why] : refused) {
    std::ofstream(file, std::ios::trunc) << payload;
    outcome = runProgram({"--launch-push", file.string(), "--script", commands.string()});
    EXPECT_EQ(outcome.status, 2) << why;
    EXPECT_NE(outcome.output.find("--launch-push: " + file.string() + " is not a push payload: " +
                                  why),
              std::string::npos)
        << outcome.output;
  }
}

// The payload file is read as the stored files are: only a regular file of a
// few times a payload's size, without blocking. A fifo no one writes, the
// endless /dev/zero or a gigabyte are refused unread, with the reason.
TEST_F(PushProgramTest, ALaunchPushFileIsReadWithinABound) {
  const auto commands = tempPath() / "launch.console";
  std::ofstream(commands) << "quit\n";
  const std::string tooLarge =
      "larger than " + std::to_string(sampleapp::kMaxLaunchPushFileBytes) + " bytes";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string why;
  } cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "a fifo"},
      {"/dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "a device"},
      {"a gigabyte",
       [](const fs::path& f) {
         std::ofstream(f) << "{}";
         fs::resize_file(f, std::uintmax_t{1} << 30);
       },
       tooLarge},
      {"one byte too many",
       [](const fs::path& f) {
         // A payload written out for a person, with a key of padding.
         std::ofstream(f) << "{\n  \"aps\": {\"alert\": \"Stage 3\"},\n  \"pad\": \""
                          << std::string(sampleapp::kMaxLaunchPushFileBytes, ' ') << "\"\n}\n";
       },
       tooLarge},
      {"missing", [](const fs::path&) {}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file =
        tempPath() / (std::string("push-") + std::to_string(&c - cases) + ".json");
    c.make(file);
    const auto outcome =
        runProgram({"--launch-push", file.string(), "--script", commands.string()});
    EXPECT_EQ(outcome.status, 2) << outcome.output;
    EXPECT_NE(
        outcome.output.find("--launch-push: " + file.string() + " is not a push payload: " + c.why),
        std::string::npos)
        << outcome.output;
  }

  // Spaces do not count toward a payload's size: one within the bound as a
  // file launches.
  const fs::path file = tempPath() / "spaced.json";
  std::ofstream(file) << "{\n  \"aps\": {\"alert\": \"Stage 3\"},\n  \"linkurl\": \"ridor://x\""
                      << std::string(sampleapp::kMaxLaunchPushFileBytes / 2, ' ') << "\n}\n";
  const auto outcome =
      runProgram({"--manual-clock", "--launch-push", file.string(), "--script", commands.string()});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(PushProgramTest, APushSentThroughTheAdminInterfaceReachesTheLoggedInApp) {
  sampletest::InteractiveProgram program({"--home", (tempPath() / "sample-home").string(), "--server-info",
                              server().baseUrl(), "--ca-file", server().caCertPath()},
                             tempPath() / "interactive.out");
  ASSERT_TRUE(program.running());
  ASSERT_TRUE(program.waitFor("== Screen MainView")) << program.output();
  // The person leaves the app for a while; it signs in meanwhile.
  program.type("background");
  program.type("tap buttonLogin");
  ASSERT_TRUE(program.waitFor("== Screen LoginView")) << program.output();
  program.type("tap buttonGuest");
  ASSERT_TRUE(program.waitFor("로그인 성공")) << program.output();
  std::smatch match;
  const std::string out = program.output();
  ASSERT_TRUE(std::regex_search(out, match, std::regex("UserKey : ([^,]+),"))) << out;
  const std::string userKey = match[1];

  // The login sent the push-messaging client's token, the one the app listens with.
  auto account = server().storage().accountByUserKey(userKey);
  ASSERT_TRUE(account);
  ASSERT_FALSE(server().storage().pushKey(account->id).value_or("").empty());

  const json push = {{"userKey", userKey},
                     {"payload",
                      {{"aps", {{"alert", "Stage 3 is open"}}},
                       {"linktype", "app"},
                       {"linkurl", "ridor://stage/3"},
                       {"pushidx", "77"}}}};
  auto sent = admin("POST", "/admin/push", push);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;

  EXPECT_TRUE(program.waitFor("푸시 링크 URL 수신 : ridor://stage/3", out.size()))
      << program.output();
  // The opening is reported to the server.
  EXPECT_TRUE(testsupport::pollUntil([&] { return !reportedIndexes().empty(); }));
  EXPECT_EQ(reportedIndexes(), (std::vector<std::string>{"77"}));
  EXPECT_EQ(program.quit(), 0) << program.output();
}

}  // namespace
