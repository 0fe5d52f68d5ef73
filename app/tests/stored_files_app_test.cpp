// The sample program launched over each JSON file of its home that it reads
// while it starts and logs in, each file damaged in turn: every launch
// reaches the main menu and logs in as a guest, and a damaged file is set
// aside (kept as "<file>.damaged") with a line in the program's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sample_program.h"

namespace {

namespace fs = std::filesystem;

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// One file of the home and what its values look like with the wrong types.
struct StoredFile {
  const char* name;  // for the test's name
  const char* path;  // below the home
  const char* wrongTypes;
  // Whether a file of the wrong types is set aside: a file the system writes
  // for itself is; a configuration a person writes keeps its other keys, the
  // mistyped ones are ignored, and so are the settings, whose keys may hold
  // any value.
  bool wrongTypesSetAside;
};

void PrintTo(const StoredFile& file, std::ostream* out) {
  *out << file.path;
}

const StoredFile kStoredFiles[] = {
    {"Settings", "Library/Preferences/com.ridor.sample.json",
     R"({"platformtype": {"a": 1}, "accesstoken": [1], "agreeterms": 5, "servicemode": true,
         "RIDOR_CACHE_KEY_TEST_TYPE": null})",
     false},
    {"SecureStore", "Library/Keychain/items.json", R"({"uuid": 7, "com.ridor.sample": []})", true},
    {"DeviceFacts", "device.json",
     R"({"systemVersion": 13, "preferredLanguages": "ko", "regionCode": 1,
         "safeAreaInsets": [1], "network": false, "canSendMail": "yes"})",
     false},
    {"StoreState", "Library/Services/Store.state.json", R"({"pending": {"a": 1}})", true},
    {"GameCenterConfiguration", "Library/Services/GameCenter.json",
     R"({"playerID": 77, "authenticated": "no", "signInScreen": 1})", false},
    {"NotificationsConfiguration", "Library/Services/Notifications.json", R"({"registration": 5})",
     false},
    {"NotificationsState", "Library/Services/Notifications.state.json", R"({"deviceToken": 12})",
     true},
    {"PushRegistration", "Library/PushMessaging/registration.json",
     R"({"senderID": 1, "token": "abc"})", true},
};

// How a file is damaged: `text` in its place, a folder in its place, or the
// file's own `wrongTypes`.
struct DamageCase {
  const char* name;
  std::string text;
  bool folder = false;
  bool wrongTypes = false;
};

const std::vector<DamageCase>& damages() {
  static const std::vector<DamageCase> table = {
      {"Truncated", R"({"uuid": "0F)"},
      {"Empty", ""},
      {"Garbage", "\x89PNG\r\n\x1a\n\xff\xfe{{"},
      {"List", R"([{"uuid": "0F"}])"},
      {"Deep", nested(50000)},
      {"DeepInAnObject", R"({"deep": )" + nested(50000) + "}"},
      {"Folder", "", true},
      {"WrongTypes", "", false, true},
  };
  return table;
}

void PrintTo(const DamageCase& damage, std::ostream* out) {
  *out << damage.name;
}

// Each case launches the program once, so that the cases run side by side.
class StoredFilesProgramTest
    : public sampletest::SampleProgramTest,
      public testing::WithParamInterface<std::tuple<StoredFile, DamageCase>> {};

TEST_P(StoredFilesProgramTest, TheLaunchLogsInAsGuest) {
  const auto& [stored, damage] = GetParam();
  const fs::path file = tempPath() / "sample-home" / stored.path;
  const fs::path aside = fs::path(file.string() + ".damaged");
  const std::string text = damage.wrongTypes ? stored.wrongTypes : damage.text;
  fs::create_directories(file.parent_path());
  if (damage.folder)
    fs::create_directories(file / "inside");
  else
    std::ofstream(file, std::ios::binary) << text;

  const auto outcome =
      runProgram({"--manual-clock", "--script",
                  std::string(RIDOR_SOURCE_DIR) + "/app/scripts/guest_login.console"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("인증 상태 : Guest"), std::string::npos) << outcome.output;
  const bool setAside = !damage.wrongTypes || stored.wrongTypesSetAside;
  EXPECT_EQ(fs::exists(aside), setAside);
  EXPECT_EQ(
      outcome.output.find("stored file " + file.string() + " is damaged") != std::string::npos,
      setAside)
      << outcome.output;
  if (setAside && !damage.folder) {
    std::ifstream in(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

INSTANTIATE_TEST_SUITE_P(HomeFiles, StoredFilesProgramTest,
                         testing::Combine(testing::ValuesIn(kStoredFiles),
                                          testing::ValuesIn(damages())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
