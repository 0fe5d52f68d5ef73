// JSON files that the system keeps in the application home: a damaged one
// is set aside (kept as "<file>.damaged"), reported on standard error and
// read as empty, so that a launch never stops on it.
#include "device/foundation/stored_json.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/log_line.h"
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
  // An earlier damaged copy stays, whatever its kind; the folder takes the next name.
  put(device::damagedFileName(file), "{");
  testing::internal::CaptureStderr();
  EXPECT_EQ(device::readStoredObject(file), json::object());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("a folder"), std::string::npos);
  EXPECT_EQ(contents(device::damagedFileName(file)), "{");
  EXPECT_TRUE(fs::is_directory(device::damagedFileName(file, 1) / "inside"));
  EXPECT_TRUE(device::writeFileAtomically(file, "{}", fs::perms::owner_read));
}

// A file damaged again and again keeps every damaged copy, each under a new
// name, and each line names the copy it made; an item set aside never
// replaces one kept before either (a whole damaged file, or an item of the
// same key).
TEST_F(StoredJSONTest, EveryDamagedCopyIsKeptUnderANameOfItsOwn) {
  const fs::path file = tempPath() / "Library/State/again.json";
  const std::string texts[] = {"first", "[2]", "{\"third"};
  for (unsigned copy = 0; copy < std::size(texts); ++copy) {
    put(file, texts[copy]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(device::readStoredObject(file), json::object());
    const std::string log = testing::internal::GetCapturedStderr();
    const fs::path aside = device::damagedFileName(file, copy);
    EXPECT_NE(log.find("; kept as " + aside.string() + "; read as empty"), std::string::npos)
        << log;
  }
  for (unsigned copy = 0; copy < std::size(texts); ++copy)
    EXPECT_EQ(contents(device::damagedFileName(file, copy)), texts[copy]);
  EXPECT_EQ(device::damagedFileName(file, 2).filename(), "again.json.damaged.2");

  const device::StoredShape shape{{}, JSONKind::Text};
  const std::pair<std::string, unsigned> items[] = {
      {R"({"a": "A", "b": 1})", 3},  // the first free name
      {R"({"c": 2})", 3},            // joins the items set aside before
      {R"({"b": 3})", 4},            // that key is kept there already
  };
  for (const auto& [text, copy] : items) {
    put(file, text);
    testing::internal::CaptureStderr();
    device::readStoredObject(file, shape);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("; kept in " + device::damagedFileName(file, copy).string() + ";"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(json::parse(contents(device::damagedFileName(file, 3))),
            json::parse(R"({"b": 1, "c": 2})"));
  EXPECT_EQ(json::parse(contents(device::damagedFileName(file, 4))), json::parse(R"({"b": 3})"));
  for (unsigned copy = 0; copy < std::size(texts); ++copy)
    EXPECT_EQ(contents(device::damagedFileName(file, copy)), texts[copy]);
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
    fs::remove(device::damagedFileName(keychain));
    put(settings, damage.text);
    put(keychain, damage.text);
    testing::internal::CaptureStderr();
    device::SettingsStore store(settings);
    device::SecureStore secure(keychain);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.dictionaryRepresentation().size(), 0u);
    EXPECT_TRUE(fs::exists(device::damagedFileName(settings)));
    EXPECT_EQ(secure.value("token"), std::nullopt);
    EXPECT_EQ(contents(device::damagedFileName(keychain)), damage.text);

    store.setObject("servicemode", "BETA");
    ASSERT_TRUE(store.synchronize());
    ASSERT_TRUE(secure.setValue("uuid", "CD"));
    store.removePersistentDomain();
  }
  EXPECT_EQ(device::SecureStore(device::AppHome::keychain() / "damaged.json").value("uuid"), "CD");
}

// Only a regular file of a bounded size is read, and without blocking: a
// fifo that no one writes, a link to the endless /dev/zero or a file too
// large is set aside unread.
TEST_F(StoredJSONTest, WhatIsNoRegularFileOfABoundedSizeIsSetAsideUnread) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reported;
  } cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "(a fifo)"},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "(a device)"},
      {"larger than the bound",
       [](const fs::path& f) {
         put(f, "{}");
         fs::resize_file(f, device::kMaxStoredFileBytes + 1);
       },
       "(larger than " + std::to_string(device::kMaxStoredFileBytes) + " bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tempPath() / "Library/State" / (std::string(c.name) + ".json");
    fs::create_directories(file.parent_path());
    c.make(file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(device::readStoredObject(file), json::object());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(file.string() + " is damaged " + c.reported), std::string::npos) << log;
    // The entry itself is set aside, a link as the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(device::damagedFileName(file))));
  }
  // A link to a regular file is read through.
  const fs::path target = tempPath() / "Library/State/target.json";
  put(target, R"({"uuid": "AB"})");
  const fs::path link = tempPath() / "Library/State/link.json";
  fs::create_symlink(target, link);
  EXPECT_EQ(device::readStoredObject(link), json::parse(R"({"uuid": "AB"})"));
}

// An item of the wrong type costs that item only: it is set aside into
// "<file>.damaged" with its value, where later ones join it, and the other
// items are read. Its key, text from the file, is shown printable.
TEST_F(StoredJSONTest, AnItemOfTheWrongTypeIsSetAsideAloneAndTheRestKept) {
  const fs::path file = tempPath() / "Library/State/items.json";
  const fs::path aside = device::damagedFileName(file);
  const device::StoredShape shape{{{"uuid", JSONKind::Text}}, JSONKind::Text};
  const std::string text = R"({"uuid": "AB", "token": 1, "other": "CD"})";
  put(file, text);
  testing::internal::CaptureStderr();
  EXPECT_EQ(device::readStoredObject(file, shape), json::parse(R"({"uuid": "AB", "other": "CD"})"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("stored file " + file.string() +
                     " has items of the wrong type (\"token\" is not a text); kept in " +
                     aside.string()),
            std::string::npos)
      << log;
  EXPECT_EQ(contents(file), text);  // left for the store's next write
  EXPECT_EQ(json::parse(contents(aside)), json::parse(R"({"token": 1})"));
  EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  put(file, R"({"uuid": [], "\u001b[2J\u202e": false})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(device::readStoredObject(file, shape), json::object());
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(json::parse(contents(aside)),
            json::parse(R"({"token": 1, "uuid": [], "\u001b[2J\u202e": false})"));
  EXPECT_NE(log.find("\"uuid\" is not a text"), std::string::npos) << log;
  EXPECT_NE(log.find("\"\\x1b[2J\\u202e\" is not a text"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;

  // A key of a megabyte makes a line of the one length cap.
  put(file, R"({")" + std::string(1 << 20, 'k') + R"(": 1})");
  testing::internal::CaptureStderr();
  device::readStoredObject(file, shape);
  log = testing::internal::GetCapturedStderr();
  EXPECT_LE(log.size(), device::kMaxLogLineBytes + 1) << log.substr(0, 200);
  EXPECT_TRUE(log.ends_with(std::string(device::kLogLineCutMarker) + "\n"));
}

// The secure store keeps the device's identifier when another item is
// mistyped, and its next write leaves the mistyped one in the set-aside file.
TEST_F(StoredJSONTest, TheSecureStoreKeepsItsSoundItemsBesideAMistypedOne) {
  const fs::path file = device::AppHome::keychain() / "kept.json";
  put(file, R"({"uuid": "0F-DEVICE", "broken": {"a": 1}})");
  testing::internal::CaptureStderr();
  {
    device::SecureStore store(file);
    EXPECT_EQ(store.value("uuid"), "0F-DEVICE");
    EXPECT_EQ(store.value("broken"), std::nullopt);
    ASSERT_TRUE(store.setValue("token", "T"));
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(json::parse(contents(file)), json::parse(R"({"uuid": "0F-DEVICE", "token": "T"})"));
  EXPECT_EQ(json::parse(contents(device::damagedFileName(file))),
            json::parse(R"({"broken": {"a": 1}})"));
  EXPECT_EQ(device::SecureStore(file).value("uuid"), "0F-DEVICE");
}

}  // namespace
