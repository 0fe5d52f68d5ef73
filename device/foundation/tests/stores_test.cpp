/*
 * Tests for the stores kept in the application home: SettingsStore, SecureStore, their shared file
 * writing, and the notification center. They check that values reach disk and reload, that folders
 * and files are private, and that a temporary copy left by a dead writer is removed at the next
 * open. Other tests check that bursts of changes are written in the background without loss, and
 * that a failed background write makes the next change fail. A forked helper killed by SIGKILL
 * shows that a store file is never left torn. Values that could not be read back are refused.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/notification_center.h"
#include "device/foundation/secure_store.h"
#include "device/foundation/settings_store.h"
#include "testsupport/temp_home.h"

namespace {

using StoresTest = testsupport::DeviceTest;
namespace fs = std::filesystem;

// If stat fails, st stays zeroed and the mode reads 0, so a missing file fails any mode check.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// setObject alone leaves the disk untouched; the file, mode 0600, appears only at synchronize.
TEST_F(StoresTest, SettingsReachDiskOnSynchronizeAndReloadInAFreshStore) {
  auto& store = device::SettingsStore::standard();
  store.setObject("platformtype", "1000");
  store.setObject("number", -1);
  EXPECT_FALSE(fs::exists(store.file()));
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(modeOf(store.file()), 0600u);

  // A second store on the same file reads back the text and the number, each with its JSON type.
  device::SettingsStore reread(store.file());
  EXPECT_EQ(reread.object("platformtype"), nlohmann::json("1000"));
  EXPECT_EQ(reread.object("number"), nlohmann::json(-1));
  EXPECT_EQ(reread.object("missing"), std::nullopt);

  // A removal too reaches disk only at synchronize.
  store.removeObject("platformtype");
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(device::SettingsStore(store.file()).object("platformtype"), std::nullopt);
}

TEST_F(StoresTest, RemovingTheDomainDropsEveryKeyAndTheFile) {
  auto& store = device::SettingsStore::standard();
  store.setObject("a", "1");
  store.synchronize();
  // Removing the domain drops the keys in memory and deletes the file.
  store.removePersistentDomain();
  EXPECT_EQ(store.object("a"), std::nullopt);
  EXPECT_FALSE(fs::exists(store.file()));
}

TEST_F(StoresTest, ANewHomeHasItsOwnSettingsAndSecureStore) {
  device::SettingsStore::standard().setObject("k", "first");
  device::SecureStore::shared().setValue("uuid", "A");
  testsupport::TempDir other;
  // After the home moves, standard() and shared() work in the new home and see none of the earlier
  // values.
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
  // Constructing the two stores is the only step; the cleanup happens at open.
  device::SettingsStore reopenedSettings(settings);
  device::SecureStore reopenedKeychain(keychain);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  // The copy of this live process, the one whose pid is not a number, and the copy belonging to
  // another file all stay.
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// A burst of changes is coalesced in the background, yet nothing is lost:
// another store opened on the file, and the file itself once written, hold
// the last value of every item.
TEST_F(StoresTest, ABurstOfChangesEndsWithTheLastValueOfEveryItemOnDisk) {
  const fs::path file = tempPath() / "keychain" / "items.json";
  {
    // 2000 rounds of two changes each, with "gone" set and removed at round 1000 and set again at
    // round 1500, leave room for the background writer to coalesce.
    device::SecureStore keychain(file);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(keychain.setValue("access", "A" + std::to_string(i)));
      ASSERT_TRUE(keychain.setValue("refresh", "R" + std::to_string(i)));
      if (i == 1000) {
        ASSERT_TRUE(keychain.setValue("gone", "soon"));
        ASSERT_TRUE(keychain.removeValue("gone"));
      }
      if (i == 1500) {
        ASSERT_TRUE(keychain.setValue("gone", "back"));
      }
    }
    // Opened while the first store may still have writes pending, this store must still see the
    // last values.
    device::SecureStore reopened(file);
    EXPECT_EQ(reopened.value("access"), "A1999");
    EXPECT_EQ(reopened.value("gone"), "back");
  }
  // The first store has been destroyed here, so the file must hold the final values; the "null"
  // fallback makes a missing file fail the comparison instead of throwing.
  const auto onDisk = nlohmann::json::parse(device::readFile(file).value_or("null"));
  EXPECT_EQ(onDisk, (nlohmann::json{{"access", "A1999"}, {"refresh", "R1999"}, {"gone", "back"}}));

  auto& settings = device::SettingsStore::standard();
  for (int i = 0; i < 500; ++i) {
    settings.setObject("count", std::to_string(i));
    ASSERT_TRUE(settings.synchronize());
  }
  // flushAll waits for queued background writes before the file is read.
  device::StoreFile::flushAll();
  EXPECT_EQ(nlohmann::json::parse(device::readFile(settings.file()).value_or("null"))["count"],
            "499");
}

// Once writes go to the background, a write that fails there is not lost
// silently: the next change is written at once, and refused.
TEST_F(StoresTest, AWriteThatFailsInTheBackgroundMakesTheNextChangeFail) {
  const fs::path file = tempPath() / "keychain" / "items.json";
  device::SecureStore keychain(file);
  // The first change is written at once, so a failure here would mean the folder itself cannot be
  // written.
  ASSERT_TRUE(keychain.setValue("uuid", "A"));  // written at once: the file can be written
  // A folder in the file's place makes every later write fail.
  fs::remove(file);
  fs::create_directories(file / "blocked");
  // This change is queued, so setValue still succeeds although the write will fail.
  EXPECT_TRUE(keychain.setValue("token", "queued"));  // handed to the background writer
  // flushAll makes the queued write run and fail.
  device::StoreFile::flushAll();
  // After the background failure, the next change is written at once, fails and is refused.
  EXPECT_FALSE(keychain.setValue("token", "refused"));
  // The refused value is not applied in memory; the queued one stays.
  EXPECT_EQ(keychain.value("token"), "queued");
  // With the folder gone, writes succeed again and a fresh store reads the new value.
  fs::remove_all(file);
  EXPECT_TRUE(keychain.setValue("token", "kept"));
  EXPECT_EQ(device::SecureStore(file).value("token"), "kept");
}

// A writer killed with SIGKILL at any moment leaves the old or the new
// file, never a torn one, and the next open removes its temporary copy.
TEST_F(StoresTest, AWriterKilledAtAnyMomentLeavesAWholeStore) {
  // Eight attempts kill the writer after 3, 10, 17 … 52 ms, at different points of its loop.
  const fs::path file = tempPath() / "keychain" / "items.json";
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE(attempt);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, stdout goes into the pipe and the store writer helper named by
    // RIDOR_STORE_WRITER_CHILD replaces the process; _exit(127) runs only if exec fails.
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(RIDOR_STORE_WRITER_CHILD, RIDOR_STORE_WRITER_CHILD, file.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char ready[6] = {};
    // Only the five bytes of "ready" are read; the sixth, zeroed byte ends the string.
    const bool started = ::read(out[0], ready, 5) == 5 && std::string(ready) == "ready";
    ::close(out[0]);
    // Kill it at a different point of its write loop each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * attempt));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto text = device::readFile(file);
    ASSERT_TRUE(text);
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    // The file must be a whole JSON object, the old or the new, never a half-written one.
    ASSERT_TRUE(parsed.is_object()) << text->substr(0, 200);
    device::SecureStore reopened(file);
    const auto blob = reopened.value("blob");
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), 64u * 1024);
    // A blob of 64 KiB in one letter means the value came from a single round.
    EXPECT_EQ(blob->find_first_not_of(blob->front()), std::string::npos);
    EXPECT_TRUE(reopened.value("round"));
    // Only the store file may remain: opening it removed the killed writer's temporary copy.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      EXPECT_EQ(entry.path(), file) << "left behind: " << entry.path();
  }
}

TEST_F(StoresTest, HomeFoldersArePrivateWhateverTheUmask) {
  testsupport::TempDir other;
  // With umask 0, new folders would be open to everyone unless the stores set their own modes; the
  // old umask is restored before any assert can end the test.
  const mode_t previous = ::umask(0);
  device::AppHome::set(other.path() / "home");
  device::SettingsStore::standard().setObject("k", "v");
  const bool written = device::SettingsStore::standard().synchronize();
  ::umask(previous);
  ASSERT_TRUE(written);
  // The empty name checks the home folder itself.
  for (const char* folder : {"", "Documents", "Library", "Library/Preferences", "Library/Keychain"})
    EXPECT_EQ(modeOf(other.path() / "home" / folder), 0700u) << folder;
  EXPECT_EQ(modeOf(device::SettingsStore::standard().file()), 0600u);
}

TEST_F(StoresTest, SecureStoreKeepsOneTextPerItemInAPrivateFile) {
  auto& keychain = device::SecureStore::shared();
  ASSERT_TRUE(keychain.setValue("uuid", "0F0E"));
  // A second setValue replaces the item's text.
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
  // Bytes that are not UTF-8 cannot be written as JSON, so synchronize fails; the key is removed
  // so later synchronizes can succeed.
  store.setObject("bad", std::string("\xff\xfe"));
  EXPECT_FALSE(store.synchronize());
  store.removeObject("bad");
  // A value nested so deep that the file could not be read back.
  nlohmann::json deep = nlohmann::json::array();
  // The loop wraps the empty array 62 times, giving 63 levels; inside the file's top object that
  // is 64, and one more wrap makes 65, which is refused.
  for (int i = 1; i < 63; ++i) deep = nlohmann::json::array({deep});  // 63 levels
  store.setObject("deep", deep);
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(device::SettingsStore(store.file()).object("deep"), deep);
  store.setObject("deep", nlohmann::json::array({deep}));
  EXPECT_FALSE(store.synchronize());
  // The secure store refuses the same bytes at setValue and keeps nothing.
  EXPECT_FALSE(device::SecureStore::shared().setValue("bad", "\xff\xfe"));
  EXPECT_EQ(device::SecureStore::shared().value("bad"), std::nullopt);
}

TEST_F(StoresTest, CorruptStoreFilesReadAsEmpty) {
  const fs::path file = tempPath() / "broken.json";
  ASSERT_TRUE(device::writeFileAtomically(file, "{not json",
                                          fs::perms::owner_read | fs::perms::owner_write));
  // Text that is not JSON reads as an empty store in both kinds.
  EXPECT_EQ(device::SettingsStore(file).object("a"), std::nullopt);
  EXPECT_EQ(device::SecureStore(file).value("a"), std::nullopt);
  ASSERT_TRUE(
      device::writeFileAtomically(file, "[1,2]", fs::perms::owner_read | fs::perms::owner_write));
  // A JSON array in the file still gives an object from dictionaryRepresentation.
  EXPECT_TRUE(device::SettingsStore(file).dictionaryRepresentation().is_object());
}

TEST_F(StoresTest, NotificationsReachObserversOfTheirNameInOrder) {
  auto& center = device::NotificationCenter::defaultCenter();
  std::vector<std::string> seen;
  // The first observer records the dumped userInfo; observers of "Launch" are called in the order
  // they were added.
  auto a = center.addObserver(
      "Launch", [&](const device::Notification& n) { seen.push_back("a" + n.userInfo.dump()); });
  center.addObserver("Other", [&](const device::Notification&) { seen.push_back("other"); });
  center.addObserver("Launch", [&](const device::Notification&) { seen.push_back("b"); });
  center.post("Launch", {{"k", 1}});
  // After removal only "b" sees the second post, and the "Other" observer never fires.
  center.removeObserver(a);
  center.post("Launch");
  EXPECT_EQ(seen, (std::vector<std::string>{"a{\"k\":1}", "b", "b"}));
}

}  // namespace
