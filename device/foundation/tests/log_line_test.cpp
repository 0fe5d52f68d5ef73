// The one length cap of a log line: a longer line is cut once, before a
// character, and ends with the cut marker.
#include "device/foundation/log_line.h"

#include <gtest/gtest.h>

namespace {

using device::cappedLogLine;
using device::kLogLineCutMarker;

TEST(LogLineTest, ALongLineIsCutBeforeACharacterAndMarked) {
  std::string korean;  // "가" is three bytes
  for (int i = 0; i < 40; ++i) korean += "가";
  const std::string emoji = "\xf0\x9f\x98\x80";  // four bytes
  struct Case {
    const char* name;
    std::string text;
    std::size_t kept;  // bytes kept before the marker
  } cases[] = {
      {"at the cap", std::string(50, 'a'), 50},
      {"one byte over", std::string(51, 'a'), 41},
      {"three-byte characters", korean, 39},
      {"four-byte characters", emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji +
                                   emoji + emoji + emoji + emoji + emoji + emoji,
       40},
      // A run of stray continuation bytes has no character start to back
      // off to: it is cut at the cap, not emptied.
      {"bytes that are not UTF-8", std::string(100, '\x80'), 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cut = cappedLogLine(c.text, 50);
    if (c.text.size() <= 50) {
      EXPECT_EQ(cut, c.text);
      continue;
    }
    EXPECT_LE(cut.size(), 50u);
    EXPECT_EQ(cut, c.text.substr(0, c.kept) + std::string(kLogLineCutMarker));
  }
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Spelling a control character out takes up to six bytes: the cap holds for
// the line as printed, cut before a spelling, never inside one.
TEST(LogLineTest, APrintableLineKeepsToTheCapAsPrinted) {
  const std::string marker(kLogLineCutMarker);
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"fits when spelled out", repeated("\x1b", 12), repeated("\\x1b", 12)},
      {"escapes", repeated("\x1b", 100), repeated("\\x1b", 10) + marker},
      {"C1 controls", repeated("\xc2\x9b", 20), repeated("\\u009b", 6) + marker},
      {"plain text", repeated("a", 60), repeated("a", 41) + marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = device::printableLogLine(c.text, 50);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), 50u);
  }
}

TEST(LogLineTest, TheDevicesLogLineIsPrintableAndWithinTheCap) {
  testing::internal::CaptureStderr();
  device::logLine("stored file \x1b[2J" + std::string(device::kMaxLogLineBytes, 'x'));
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.rfind("stored file \\x1b[2Jxxx", 0), 0u);
  EXPECT_TRUE(written.ends_with(std::string(kLogLineCutMarker) + "\n"));
  EXPECT_EQ(written.size(), device::kMaxLogLineBytes + 1);

  // 70,000 control characters would take four bytes each as printed.
  testing::internal::CaptureStderr();
  device::logLine("address " + std::string(70000, '\x01'));
  written = testing::internal::GetCapturedStderr();
  EXPECT_LE(written.size(), device::kMaxLogLineBytes + 1);
  EXPECT_TRUE(written.ends_with("\\x01" + std::string(kLogLineCutMarker) + "\n"));
}

}  // namespace
