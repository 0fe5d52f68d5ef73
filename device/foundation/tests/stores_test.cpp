#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/notification_center.h"
#include "device/foundation/secure_store.h"
#include "device/foundation/settings_store.h"
#include "testsupport/temp_home.h"

namespace {

using StoresTest = testsupport::DeviceTest;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(StoresTest, SettingsReachDiskOnSynchronizeAndReloadInAFreshStore) {
  auto& store = device::SettingsStore::standard();
  store.setObject("platformtype", "1000");
  store.setObject("number", -1);
  EXPECT_FALSE(fs::exists(store.file()));
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(modeOf(store.file()), 0600u);

  device::SettingsStore reread(store.file());
  EXPECT_EQ(reread.object("platformtype"), nlohmann::json("1000"));
  EXPECT_EQ(reread.object("number"), nlohmann::json(-1));
  EXPECT_EQ(reread.object("missing"), std::nullopt);

  store.removeObject("platformtype");
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(device::SettingsStore(store.file()).object("platformtype"), std::nullopt);
}

TEST_F(StoresTest, RemovingTheDomainDropsEveryKeyAndTheFile) {
  auto& store = device::SettingsStore::standard();
  store.setObject("a", "1");
  store.synchronize();
  store.removePersistentDomain();
  EXPECT_EQ(store.object("a"), std::nullopt);
  EXPECT_FALSE(fs::exists(store.file()));
}

TEST_F(StoresTest, ANewHomeHasItsOwnSettingsAndSecureStore) {
  device::SettingsStore::standard().setObject("k", "first");
  device::SecureStore::shared().setValue("uuid", "A");
  testsupport::TempDir other;
  device::AppHome::set(other.path());
  EXPECT_EQ(device::SettingsStore::standard().object("k"), std::nullopt);
  EXPECT_EQ(device::SecureStore::shared().value("uuid"), std::nullopt);
}

TEST_F(StoresTest, TemporaryCopiesLeftByAKilledWriterGoAtTheNextOpen) {
  const fs::path settings = device::SettingsStore::standard().file();
  const fs::path keychain = device::AppHome::keychain() / "items.json";
  fs::create_directories(settings.parent_path());
  auto plant = [](const fs::path& p) {
    std::ofstream(p) << R"({"settings.refreshtoken":"\"OLD-REFRESH\""})";
    return p;
  };
  // No process has such an id (above any pid_max), so these are stale.
  const fs::path stale[] = {plant(settings.string() + ".tmp999999999-1234"),
                            plant(keychain.string() + ".tmp999999999-99")};
  // A writer that is still running, and files that only look similar, stay.
  const fs::path kept[] = {plant(keychain.string() + ".tmp" + std::to_string(::getpid()) + "-7"),
                           plant(keychain.string() + ".tmpx-1"),
                           plant(keychain.parent_path() / "other.json.tmp999999999-1")};
  device::SettingsStore reopenedSettings(settings);
  device::SecureStore reopenedKeychain(keychain);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(StoresTest, HomeFoldersArePrivateWhateverTheUmask) {
  testsupport::TempDir other;
  const mode_t previous = ::umask(0);
  device::AppHome::set(other.path() / "home");
  device::SettingsStore::standard().setObject("k", "v");
  const bool written = device::SettingsStore::standard().synchronize();
  ::umask(previous);
  ASSERT_TRUE(written);
  for (const char* folder : {"", "Documents", "Library", "Library/Preferences", "Library/Keychain"})
    EXPECT_EQ(modeOf(other.path() / "home" / folder), 0700u) << folder;
  EXPECT_EQ(modeOf(device::SettingsStore::standard().file()), 0600u);
}

TEST_F(StoresTest, SecureStoreKeepsOneTextPerItemInAPrivateFile) {
  auto& keychain = device::SecureStore::shared();
  ASSERT_TRUE(keychain.setValue("uuid", "0F0E"));
  ASSERT_TRUE(keychain.setValue("uuid", "ABCD"));
  EXPECT_EQ(keychain.value("uuid"), "ABCD");
  const fs::path file = device::AppHome::keychain() / "items.json";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(device::SecureStore(file).value("uuid"), "ABCD");
  ASSERT_TRUE(keychain.removeValue("uuid"));
  EXPECT_EQ(keychain.value("uuid"), std::nullopt);
}

TEST_F(StoresTest, ValuesThatCannotBeWrittenAreRefusedNotThrown) {
  auto& store = device::SettingsStore::standard();
  store.setObject("bad", std::string("\xff\xfe"));
  EXPECT_FALSE(store.synchronize());
  EXPECT_FALSE(device::SecureStore::shared().setValue("bad", "\xff\xfe"));
  EXPECT_EQ(device::SecureStore::shared().value("bad"), std::nullopt);
}

TEST_F(StoresTest, CorruptStoreFilesReadAsEmpty) {
  const fs::path file = tempPath() / "broken.json";
  ASSERT_TRUE(device::writeFileAtomically(file, "{not json",
                                          fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(device::SettingsStore(file).object("a"), std::nullopt);
  EXPECT_EQ(device::SecureStore(file).value("a"), std::nullopt);
  ASSERT_TRUE(
      device::writeFileAtomically(file, "[1,2]", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_TRUE(device::SettingsStore(file).dictionaryRepresentation().is_object());
}

TEST_F(StoresTest, NotificationsReachObserversOfTheirNameInOrder) {
  auto& center = device::NotificationCenter::defaultCenter();
  std::vector<std::string> seen;
  auto a = center.addObserver(
      "Launch", [&](const device::Notification& n) { seen.push_back("a" + n.userInfo.dump()); });
  center.addObserver("Other", [&](const device::Notification&) { seen.push_back("other"); });
  center.addObserver("Launch", [&](const device::Notification&) { seen.push_back("b"); });
  center.post("Launch", {{"k", 1}});
  center.removeObserver(a);
  center.post("Launch");
  EXPECT_EQ(seen, (std::vector<std::string>{"a{\"k\":1}", "b", "b"}));
}

}  // namespace
