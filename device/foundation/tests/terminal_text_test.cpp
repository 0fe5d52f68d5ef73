#include <gtest/gtest.h>

#include "device/foundation/terminal_text.h"

namespace {

// Each case gives the input and the exact expected output; the neighbour cases pin the edges of
// each escaped range so a range made one wider or narrower fails.
TEST(TerminalTextTest, SpellsOutWhatATerminalWouldObeyAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain and Korean text", "guest 로그인 ok ~", "guest 로그인 ok ~"},
      {"line breaks and tabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"escape sequences", "\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"delete", "a\x7f", "a\\x7f"},
      {"second-set controls", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u0080\\u009b\\u009f\xc2\xa0"},
      {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\u2066\\u2067\\u2068\\u2069"},
      {"directional marks", "a\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c" "b", "a\\u200e\\u200f\\u061cb"},
      {"neighbours of the marks", "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d",
       "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b\xd8\x9d"},
      {"neighbours of the bidirectional controls",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"bytes that are not UTF-8", "a\xff\xc2", "a\\xff\\xc2"},
      {"an overlong second-set control", "\xe0\x82\x9b", "\\xe0\\x82\\x9b"},
      {"four-byte characters", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  // The case name is streamed into the failure message, so one loop still shows which category
  // broke.
  for (const auto& c : cases) {
    EXPECT_EQ(device::terminalText(c.text), c.shown) << c.name;
  }
}

// terminalLines keeps "\n" as a real line break between lines, but a trailing "\r" is still
// spelled out. An empty input gives an empty result.
TEST(TerminalTextTest, LinesAreEachMadePrintableAndKeepTheirBreaks) {
  EXPECT_EQ(device::terminalLines("run 1 : \x1b[2J\nrun 2 : \xe2\x80\xae\n\nend\r"),
            "run 1 : \\x1b[2J\nrun 2 : \\u202e\n\nend\\r");
  EXPECT_EQ(device::terminalLines(""), "");
}

}  // namespace
