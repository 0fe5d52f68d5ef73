// JSON files that the system keeps in the application home: a damaged one
// is set aside (kept as "<file>.damaged"), reported on standard error and
// read as empty, so that a launch never stops on it.
#include "device/foundation/stored_json.h"

#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/secure_store.h"
#include "device/foundation/settings_store.h"
#include "testsupport/temp_home.h"

namespace {

namespace fs = std::filesystem;
using device::JSONKind;
using nlohmann::json;
using StoredJSONTest = testsupport::DeviceTest;

std::string nested(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string contents(const fs::path& file) {
  return device::readFile(file).value_or("<unreadable>");
}

struct Damage {
  const char* name;
  std::string text;
  const char* reported;  // what the log line says is wrong
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"truncated", R"({"uuid": "AB)", "not JSON"},
      {"empty", "", "empty"},
      {"garbage", "\x89PNG\r\n\x1a\n\xff\xfe", "not JSON"},
      {"list", R"(["uuid", "AB"])", "not a JSON object"},
      {"deep", nested(50000), "nested deeper than 64 levels"},
      {"deep inside an object", R"({"uuid": )" + nested(50000, "1") + "}", "nested deeper"},
      {"wrong types", R"({"uuid": 1, "token": "abc"})", "\"uuid\" is not a text"},
  };
  return table;
}

TEST_F(StoredJSONTest, ADamagedFileIsSetAsideReportedAndReadAsEmpty) {
  const device::StoredShape shape{{{"uuid", JSONKind::Text}, {"token", JSONKind::Text}}};
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
    const fs::path file = tempPath() / "Library/State" / (std::string(damage.name) + ".json");
    put(file, damage.text);
    testing::internal::CaptureStderr();
    const json read = device::readStoredObject(file, shape);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, json::object());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(contents(device::damagedFileName(file)), damage.text);
    EXPECT_NE(log.find(file.string() + " is damaged"), std::string::npos) << log;
    EXPECT_NE(log.find(damage.reported), std::string::npos) << log;
    EXPECT_NE(log.find("kept as " + device::damagedFileName(file).string()), std::string::npos)
        << log;
  }
}

TEST_F(StoredJSONTest, AFolderInPlaceOfTheFileIsSetAsideSoTheFileCanBeWrittenAgain) {
  const fs::path file = tempPath() / "Library/State/folder.json";
  fs::create_directories(file / "inside");
  // An earlier damaged copy is replaced by the latest, whatever its kind.
  put(device::damagedFileName(file), "{");
  testing::internal::CaptureStderr();
  EXPECT_EQ(device::readStoredObject(file), json::object());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("a folder"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(device::damagedFileName(file) / "inside"));
  EXPECT_TRUE(device::writeFileAtomically(file, "{}", fs::perms::owner_read));
}

TEST_F(StoredJSONTest, SoundFilesAndMissingOnesAreLeftAsTheyAre) {
  const fs::path file = tempPath() / "Library/State/sound.json";
  testing::internal::CaptureStderr();
  EXPECT_EQ(device::readStoredObject(file), json::object());
  const std::string text = R"({"uuid": "AB", "other": [1, {"deep": [[[]]]}]})";
  put(file, text);
  EXPECT_EQ(device::readStoredObject(file, {{{"uuid", JSONKind::Text}}}), json::parse(text));
  // Keys the shape does not name may hold anything.
  EXPECT_EQ(device::readStoredObject(file, {{{"token", JSONKind::Text}}}), json::parse(text));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(contents(file), text);
  EXPECT_FALSE(fs::exists(device::damagedFileName(file)));
}

TEST_F(StoredJSONTest, StoresOpenDamagedFilesEmptyAndWriteThemAfresh) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
    const fs::path settings = device::AppHome::preferences() / "damaged.json";
    const fs::path keychain = device::AppHome::keychain() / "damaged.json";
    fs::remove(device::damagedFileName(settings));
    put(settings, damage.text);
    put(keychain, damage.text);
    testing::internal::CaptureStderr();
    device::SettingsStore store(settings);
    device::SecureStore secure(keychain);
    testing::internal::GetCapturedStderr();
    // The settings take a value of any type under a key; the secure store
    // holds texts only.
    const bool anyValue = std::string(damage.name) == "wrong types";
    EXPECT_EQ(store.dictionaryRepresentation().size(), anyValue ? 2u : 0u);
    EXPECT_EQ(fs::exists(device::damagedFileName(settings)), !anyValue);
    EXPECT_EQ(secure.value("token"), std::nullopt);
    EXPECT_EQ(contents(device::damagedFileName(keychain)), damage.text);

    store.setObject("servicemode", "BETA");
    ASSERT_TRUE(store.synchronize());
    ASSERT_TRUE(secure.setValue("uuid", "CD"));
    store.removePersistentDomain();
  }
  EXPECT_EQ(device::SecureStore(device::AppHome::keychain() / "damaged.json").value("uuid"), "CD");
}

}  // namespace
