#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "device/foundation/log_line.h"
#include "device/foundation/terminal_text.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/temp_home.h"

namespace {

class LogTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    MVLog::setEchoEnabled(false);
    RIDOR::sharedManager();  // its records may log as they are made
    MVLog::clearLogs();
  }
  MVLog& log() { return MVLog::sharedManager(); }
};

struct Listener : MVLogDelegate {
  std::vector<std::string> pushed;
  int cleared = 0;
  void didPushedLog(const std::string& line) override { pushed.push_back(line); }
  void didClearedLog() override { ++cleared; }
};

TEST_F(LogTest, LineCarriesLocalTimeWithMillisecondsAndTheMessage) {
  MVLog::pushLog("[login] type : %d", 1000);
  ASSERT_EQ(log().logs().size(), 1u);
  const std::regex form(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[MVLOG\] \[login\] type : 1000)");
  EXPECT_TRUE(std::regex_match(log().logs()[0], form)) << log().logs()[0];
  EXPECT_EQ(log().logText(), log().logs()[0] + "\n");
}

TEST_F(LogTest, CapKeepsTheNewestTenThousandLinesInListAndText) {
  for (int i = 1; i <= 10001; ++i) log().addLogData("line " + std::to_string(i));
  const auto lines = log().logs();
  ASSERT_EQ(lines.size(), MVLog::kMaxLines);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 10001");
  const auto text = log().logText().value();
  EXPECT_EQ(text.rfind("line 2\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10000);
  // Many more appends keep the text exactly the joined list.
  for (int i = 10002; i <= 35000; ++i) log().addLogData("line " + std::to_string(i));
  std::string joined;
  for (const auto& l : log().logs()) joined += l + "\n";
  EXPECT_EQ(log().logText(), joined);
}

TEST_F(LogTest, HugeLineIsCutToTheByteCapOnACharacterBoundaryWithAMarker) {
  // "가" is three bytes: the cut falls inside one unless it backs off.
  const std::string huge(3 * 1024 * 1024, 'x');
  MVLog::pushLog("[login] response : %@", huge);
  log().addLogData(std::string("[head] ") + std::string(200000, 'y'));
  std::string korean;
  for (int i = 0; i < 40000; ++i) korean += "가";
  log().addLogData(korean);
  const auto lines = log().logs();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), MVLog::kMaxLineBytes);
    EXPECT_TRUE(line.ends_with(MVLog::kCutMarker));
  }
  EXPECT_NE(lines[0].find("[MVLOG] [login] response : xxx"), std::string::npos);
  const std::string kept = lines[2].substr(0, lines[2].size() - MVLog::kCutMarker.size());
  EXPECT_EQ(kept.size() % 3, 0u) << "a character was split";
  EXPECT_LE(log().logText()->size(), 3 * (MVLog::kMaxLineBytes + 1));
  // A line at the cap is kept whole.
  const std::string exact(MVLog::kMaxLineBytes, 'z');
  log().addLogData(exact);
  EXPECT_EQ(log().logs().back(), exact);
}

// A value from outside (a push's payload, an answer) is printed no further
// than the cap: 50,000 levels of nesting, whose indented text would take
// gigabytes, make one capped line at once, and the echo shows the same cut.
TEST_F(LogTest, AHugeValueIsPrintedNoFurtherThanTheCap) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += R"({"a":)";
  text += "1" + std::string(50000, '}');
  const auto deep = nlohmann::json::parse(text);
  MVLog::setEchoEnabled(true);
  testing::internal::CaptureStderr();
  MVLog::pushLog("didReceiveRemoteNotification : %@", deep);
  const std::string echoed = testing::internal::GetCapturedStderr();
  MVLog::setEchoEnabled(false);
  const auto lines = log().logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), MVLog::kMaxLineBytes);
  EXPECT_TRUE(lines[0].ends_with(MVLog::kCutMarker));
  const auto message = lines[0].find("] [MVLOG] ");
  ASSERT_NE(message, std::string::npos);
  // The echo spells the line breaks out, and keeps to the cap as printed.
  EXPECT_EQ(device::printableLogLine(lines[0].substr(message + 10)) + "\n", echoed);
  EXPECT_LE(echoed.size(), MVLog::kMaxLineBytes + 1);
  EXPECT_TRUE(echoed.ends_with(std::string(MVLog::kCutMarker) + "\n"));
  EXPECT_NE(lines[0].find("didReceiveRemoteNotification : {\n    \"a\": {"), std::string::npos);

  // The bound holds for every kind of argument, the rest is never printed.
  const nlohmann::json list = {1, 2, 3};
  const std::string whole = MVFormat("%@ : %d, %@", "text", list, list);
  for (std::size_t bound : {0u, 3u, 9u, 20u, 1000u})
    EXPECT_EQ(MVFormatUpTo(bound, "%@ : %d, %@", "text", list, list), whole.substr(0, bound));
}

TEST_F(LogTest, MultiLineMessageIsOneEntryAndDropsCleanly) {
  log().addLogData("first\nsecond");
  log().addLogData("third");
  log().popLogData();
  EXPECT_EQ(log().logs(), (std::vector<std::string>{"third"}));
  EXPECT_EQ(log().logText(), "third\n");
}

TEST_F(LogTest, RealModeSilencesEverythingAndKeepsEarlierLines) {
  auto listener = std::make_shared<Listener>();
  log().setDelegate(listener);
  MVLog::pushLog("before");
  RIDOR::setServiceMode(EServiceModeReal);
  MVLog::pushLog("during");
  log().addLogData("direct");
  MVLog::clearLogs();
  log().popLogData();
  EXPECT_EQ(log().lineCount(), 1u);
  EXPECT_EQ(listener->pushed.size(), 1u);
  EXPECT_EQ(listener->cleared, 0);
  RIDOR::setServiceMode(EServiceModeAlpha);
  MVLog::pushLog("after");
  EXPECT_EQ(log().lineCount(), 2u);
}

TEST_F(LogTest, ClearTellsTheListenerOnlyWhenThereIsSomethingToClear) {
  auto listener = std::make_shared<Listener>();
  log().setDelegate(listener);
  MVLog::clearLogs();
  EXPECT_EQ(listener->cleared, 0);
  MVLog::pushLog("x");
  MVLog::clearLogs();
  EXPECT_EQ(listener->cleared, 1);
  EXPECT_EQ(log().logText(), "");
  EXPECT_TRUE(log().logs().empty());
}

TEST_F(LogTest, AppendsFromManyThreadsAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) MVLog::pushLog("[t%d] %d", t, i);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(log().lineCount(), MVLog::kMaxLines);
  std::string joined;
  for (const auto& l : log().logs()) joined += l + "\n";
  EXPECT_EQ(log().logText(), joined);
}

}  // namespace

namespace {

// The echo to standard error may reach a terminal: a text from outside is
// shown there with its escape sequences and bidirectional controls spelled
// out, while the log keeps it as it came.
TEST_F(LogTest, EchoShowsOutsideTextPrintableAndTheLogKeepsItAsItCame) {
  const std::string userKey =
      "key\x1b]0;owned\x07\x1b[2J\xc2\x9b"
      "31m\xe2\x80\xae"
      "evil\xe2\x81\xa6";
  MVLog::setEchoEnabled(true);
  ::testing::internal::CaptureStderr();
  MVLog::pushLog("[login] platformUID : %@", userKey);
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  MVLog::setEchoEnabled(false);
  EXPECT_NE(
      echoed.find("[login] platformUID : key\\x1b]0;owned\\x07\\x1b[2J\\u009b31m\\u202eevil\\u2066\n"),
      std::string::npos)
      << echoed;
  EXPECT_EQ(echoed.find('\x1b'), std::string::npos);
  ASSERT_EQ(log().logs().size(), 1u);
  EXPECT_TRUE(log().logs()[0].ends_with("[login] platformUID : " + userKey));
}

// A text of control characters takes up to six times its bytes once
// spelled out: the echo is cut as printed, so it keeps to the cap too.
TEST_F(LogTest, TheEchoOfControlCharactersKeepsToTheCap) {
  MVLog::setEchoEnabled(true);
  ::testing::internal::CaptureStderr();
  MVLog::pushLog("[getServerInfo] url : %@", std::string(70000, '\x01'));
  MVLog::pushLog("%@", std::string(70000, '\x01'));
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  MVLog::setEchoEnabled(false);
  std::vector<std::string> lines;
  std::istringstream in(echoed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), MVLog::kMaxLineBytes);
    EXPECT_TRUE(line.ends_with("\\x01" + std::string(MVLog::kCutMarker)));
  }
}

}  // namespace
