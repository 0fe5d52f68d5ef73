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

struct Damage {
  const char* name;
  std::string text;  // empty with `folder`
  bool folder = false;
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"truncated", R"({"uuid": "0F)"},
      {"empty", ""},
      {"garbage", "\x89PNG\r\n\x1a\n\xff\xfe{{"},
      {"list", R"([{"uuid": "0F"}])"},
      {"deep", nested(50000)},
      {"deep in an object", R"({"deep": )" + nested(50000) + "}"},
      {"folder", "", true},
  };
  return table;
}

class StoredFilesProgramTest : public sampletest::SampleProgramTest,
                               public testing::WithParamInterface<StoredFile> {
 protected:
  fs::path home() const { return tempPath() / "sample-home"; }

  // Launches the program with `text` (or a folder) in place of the file,
  // logs in as a guest and quits.
  Outcome launchWith(const fs::path& file, const std::string& text, bool folder) {
    fs::remove_all(home());
    fs::create_directories(file.parent_path());
    if (folder)
      fs::create_directories(file / "inside");
    else
      std::ofstream(file, std::ios::binary) << text;
    return runProgram({"--manual-clock", "--script",
                       std::string(RIDOR_SOURCE_DIR) + "/app/scripts/guest_login.console"});
  }
};

TEST_P(StoredFilesProgramTest, EveryLaunchLogsInAsGuestWhateverTheDamage) {
  const StoredFile& stored = GetParam();
  const fs::path file = home() / stored.path;
  const fs::path aside = fs::path(file.string() + ".damaged");
  auto cases = damages();
  cases.push_back({"wrong types", stored.wrongTypes});
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.name);
    const auto outcome = launchWith(file, damage.text, damage.folder);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("인증 상태 : Guest"), std::string::npos) << outcome.output;
    const bool setAside = std::string(damage.name) != "wrong types" || stored.wrongTypesSetAside;
    EXPECT_EQ(fs::exists(aside), setAside);
    EXPECT_EQ(
        outcome.output.find("stored file " + file.string() + " is damaged") != std::string::npos,
        setAside)
        << outcome.output;
    if (setAside && !damage.folder) {
      std::ifstream in(aside, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damage.text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HomeFiles, StoredFilesProgramTest, testing::ValuesIn(kStoredFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
