/*
 * Tests for reading an app bundle: parsing string tables (comments, escapes, several entries on
 * one line), splitting language tags, and a Bundle on a temporary App.app folder. The Bundle tests
 * write Info.json and per-language Localizable.strings files, then point Bundle::main at the
 * folder. They change the device profile's preferred languages and check which table answers.
 * Other tests check that a resource path or table name reaching outside the bundle is refused even
 * when a file exists there.
 */
#include "device/foundation/bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/device_profile.h"
#include "testsupport/temp_home.h"

namespace {

TEST(StringsTable, ParsesEntriesEscapesAndComments) {
  // The text holds a block comment, a line comment, escaped quotes, a newline escape and a last
  // line with two entries and no spaces around "=", all of which must parse.
  auto table = device::StringsTable::parse(
      "\xEF\xBB\xBF/* header */\n\"TEXT_OK\" = \"확인\";\n// note\n"
      "\"quote\" = \"say \\\"hi\\\"\\nnext\";  \"a\"=\"b\";");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->lookup("TEXT_OK"), "확인");
  EXPECT_EQ(table->lookup("quote"), "say \"hi\"\nnext");
  EXPECT_EQ(table->lookup("a"), "b");
  // A key with no entry gives nullopt, not an empty text.
  EXPECT_EQ(table->lookup("missing"), std::nullopt);
}

TEST(StringsTable, RejectsMalformedText) {
  // These lack, in turn, the closing semicolon, the "=", the quotes around the value, the end of a
  // comment, and a key quote that swallows the "=".
  for (const char* bad :
       {"\"a\" = \"b\"", "\"a\" \"b\";", "\"a\" = b;", "/* open", "\"a = \"b\";"}) {
    EXPECT_FALSE(device::StringsTable::parse(bad)) << bad;
  }
}

// The cases include the locale form "ko_KR.UTF-8", whose underscore and encoding suffix must still
// give "ko" and "KR", and a numeric region "419".
TEST(LanguageTag, SplitsLanguageScriptAndRegion) {
  struct Case {
    const char* tag;
    const char* language;
    const char* script;
    const char* region;
  } cases[] = {
      {"ko-KR", "ko", "", "KR"},       {"zh-Hans-CN", "zh", "Hans", "CN"}, {"en", "en", "", ""},
      {"ko_KR.UTF-8", "ko", "", "KR"}, {"es-419", "es", "", "419"},
  };
  for (const auto& c : cases) {
    auto t = device::LanguageTag::parse(c.tag);
    EXPECT_EQ(t.language, c.language) << c.tag;
    EXPECT_EQ(t.script, c.script) << c.tag;
    EXPECT_EQ(t.region, c.region) << c.tag;
  }
}

class BundleTest : public testsupport::DeviceTest {
 protected:
  // The relative path may climb out of App.app with "..", which the containment test uses to plant
  // a file beside the bundle.
  void write(const std::string& rel, const std::string& text) {
    auto p = tempPath() / "App.app" / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

TEST_F(BundleTest, ReadsInfoKeysAndLocalisationForThePreferredLanguage) {
  write("Info.json", R"({"CFBundleIdentifier":"com.example.game","GoogleClientID":"abc","n":3})");
  write("ko.lproj/Localizable.strings", "\"HELLO\" = \"안녕\";");
  write("Base.lproj/Localizable.strings", "\"HELLO\" = \"hello\";");
  device::Bundle::setMainBundlePath(tempPath() / "App.app");
  auto& b = device::Bundle::main();
  EXPECT_EQ(b.identifier(), "com.example.game");
  EXPECT_EQ(b.infoString("GoogleClientID"), "abc");
  // "n" holds a number, so infoString gives nullopt while infoValue still returns the raw JSON.
  EXPECT_EQ(b.infoString("n"), std::nullopt);
  EXPECT_EQ(b.infoValue("n"), nlohmann::json(3));

  auto profile = device::DeviceProfile::current();
  profile.preferredLanguages = {"ko-KR"};
  device::DeviceProfile::set(profile);
  // The profile asks for "ko-KR", and the "ko.lproj" table answers.
  EXPECT_EQ(b.localizedString("HELLO", "HELLO"), "안녕");
  // A key missing from the chosen table gives back the default passed in.
  EXPECT_EQ(b.localizedString("OTHER", "OTHER"), "OTHER");
  profile.preferredLanguages = {"fr-FR"};
  device::DeviceProfile::set(profile);
  // No "fr.lproj" exists, so the lookup falls back to "Base.lproj".
  EXPECT_EQ(b.localizedString("HELLO", "HELLO"), "hello");
}

TEST_F(BundleTest, ResourcePathsStayInsideTheBundle) {
  write("res.bundle/version", "12");
  write("../outside.txt", "x");
  device::Bundle b(tempPath() / "App.app");
  EXPECT_TRUE(b.resourcePath("res.bundle/version"));
  // The file beside the bundle exists, yet the path is refused because it leaves the bundle.
  EXPECT_FALSE(b.resourcePath("../outside.txt"));
  EXPECT_FALSE(b.resourcePath("res.bundle/missing"));
  // A table name containing ".." is refused as well.
  EXPECT_FALSE(b.stringsTable("../App.app/ko"));
}

}  // namespace
