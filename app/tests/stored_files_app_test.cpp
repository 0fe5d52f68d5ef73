// The sample program launched over each JSON file of its home that it reads
// while it starts and logs in, each file damaged in turn: every launch
// reaches the main menu and logs in as a guest, and a damaged file is set
// aside (kept as "<file>.damaged") with a line in the program's output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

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
  // The items of `wrongTypes` that are set aside (into "<file>.damaged"),
  // the other items kept; none for a configuration a person writes, whose
  // mistyped keys are ignored, nor for the settings, whose keys may hold any
  // value.
  const char* itemsSetAside;
};
void PrintTo(const StoredFile& file, std::ostream* out) {
  *out << file.path;
}

const StoredFile kStoredFiles[] = {
    {"Settings", "Library/Preferences/com.ridor.sample.json",
     R"({"platformtype": {"a": 1}, "accesstoken": [1], "agreeterms": 5, "servicemode": true,
         "RIDOR_CACHE_KEY_TEST_TYPE": null})",
     nullptr},
    {"SecureStore", "Library/Keychain/items.json", R"({"uuid": 7, "com.ridor.sample": []})",
     R"({"uuid": 7, "com.ridor.sample": []})"},
    {"DeviceFacts", "device.json",
     R"({"systemVersion": 13, "preferredLanguages": "ko", "regionCode": 1,
         "safeAreaInsets": [1], "network": false, "canSendMail": "yes"})",
     nullptr},
    {"StoreState", "Library/Services/Store.state.json", R"({"pending": {"a": 1}})",
     R"({"pending": {"a": 1}})"},
    {"GameCenterConfiguration", "Library/Services/GameCenter.json",
     R"({"playerID": 77, "authenticated": "no", "signInScreen": 1})", nullptr},
    {"NotificationsConfiguration", "Library/Services/Notifications.json", R"({"registration": 5})",
     nullptr},
    {"NotificationsState", "Library/Services/Notifications.state.json", R"({"deviceToken": 12})",
     R"({"deviceToken": 12})"},
    {"PushRegistration", "Library/PushMessaging/registration.json",
     R"({"senderID": 1, "token": "abc"})", R"({"senderID": 1})"},
};

// How a file is damaged: `text` in its place, something that is no regular
// file in its place (a folder, a fifo that no one writes, a link to the
// endless /dev/zero), or the file's own `wrongTypes`.
struct DamageCase {
  enum Kind { Text, Folder, Fifo, LinkToZero, WrongTypes };
  const char* name;
  std::string text;
  Kind kind = Text;
  const char* reported = "";  // what the damaged-file line says
};

const std::vector<DamageCase>& damages() {
  static const std::vector<DamageCase> table = {
      {"Truncated", R"({"uuid": "0F)"},
      {"Empty", ""},
      {"Garbage", "\x89PNG\r\n\x1a\n\xff\xfe{{"},
      {"List", R"([{"uuid": "0F"}])"},
      {"Deep", nested(50000)},
      {"DeepInAnObject", R"({"deep": )" + nested(50000) + "}"},
      {"Folder", "", DamageCase::Folder, "(a folder)"},
      {"Fifo", "", DamageCase::Fifo, "(a fifo)"},
      {"LinkToDevZero", "", DamageCase::LinkToZero, "(a device)"},
      {"WrongTypes", "", DamageCase::WrongTypes},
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
  const bool wrongTypes = damage.kind == DamageCase::WrongTypes;
  const std::string text = wrongTypes ? stored.wrongTypes : damage.text;
  fs::create_directories(file.parent_path());
  switch (damage.kind) {
    case DamageCase::Folder:
      fs::create_directories(file / "inside");
      break;
    case DamageCase::Fifo:
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      break;
    case DamageCase::LinkToZero:
      fs::create_symlink("/dev/zero", file);
      break;
    default:
      std::ofstream(file, std::ios::binary) << text;
  }

  const auto outcome =
      runProgram({"--manual-clock", "--script",
                  std::string(RIDOR_SOURCE_DIR) + "/app/scripts/guest_login.console"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("인증 상태 : Guest"), std::string::npos) << outcome.output;
  if (wrongTypes) {
    // Only the mistyped items are set aside, each kept with its value.
    EXPECT_EQ(fs::exists(aside), stored.itemsSetAside != nullptr);
    EXPECT_EQ(outcome.output.find("is damaged"), std::string::npos) << outcome.output;
    if (stored.itemsSetAside) {
      EXPECT_NE(outcome.output.find("stored file " + file.string() + " has items of the wrong type"),
                std::string::npos)
          << outcome.output;
      std::ifstream in(aside, std::ios::binary);
      EXPECT_EQ(nlohmann::json::parse(in, nullptr, false),
                nlohmann::json::parse(stored.itemsSetAside));
    }
    return;
  }
  EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
  EXPECT_NE(outcome.output.find("stored file " + file.string() + " is damaged " + damage.reported),
            std::string::npos)
      << outcome.output;
  switch (damage.kind) {
    case DamageCase::Fifo:
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside)));
      break;
    case DamageCase::LinkToZero:
      EXPECT_EQ(fs::read_symlink(aside), "/dev/zero");
      break;
    case DamageCase::Text: {
      std::ifstream in(aside, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
      break;
    }
    default:
      break;
  }
}

// A mistyped item added to the secure store costs that item only: the
// device's identifier is kept, so the next guest login is the same account.
using KeychainProgramTest = sampletest::SampleProgramTest;

TEST_F(KeychainProgramTest, AMistypedItemKeepsTheGuestAccount) {
  const std::string script = std::string(RIDOR_SOURCE_DIR) + "/app/scripts/guest_login.console";
  auto userKey = [](const std::string& output) {
    std::smatch match;
    return std::regex_search(output, match, std::regex("UserKey : ([^,\\s]+)"))
               ? match[1].str()
               : std::string();
  };
  const auto first = runProgram({"--manual-clock", "--script", script});
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string key = userKey(first.output);
  ASSERT_FALSE(key.empty()) << first.output;

  const fs::path items = tempPath() / "sample-home/Library/Keychain/items.json";
  std::ifstream in(items);
  auto stored = nlohmann::json::parse(in, nullptr, false);
  in.close();
  ASSERT_TRUE(stored.is_object() && stored.contains("uuid")) << stored.dump();
  stored["broken"] = 7;
  std::ofstream(items) << stored.dump();

  const auto second = runProgram({"--manual-clock", "--script", script});
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(userKey(second.output), key) << second.output;
  std::ifstream aside(items.string() + ".damaged");
  EXPECT_EQ(nlohmann::json::parse(aside, nullptr, false), (nlohmann::json{{"broken", 7}}));
}

INSTANTIATE_TEST_SUITE_P(HomeFiles, StoredFilesProgramTest,
                         testing::Combine(testing::ValuesIn(kStoredFiles),
                                          testing::ValuesIn(damages())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
