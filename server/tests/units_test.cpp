// Parts of the server checked on their own: the admin peer check, the configuration reader and
// the TLS material.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "server_tls.h"
#include "server_util.h"
#include "test_server.h"

namespace ridor::server::testing {
namespace {

// Any 127/8 address and its IPv4-mapped IPv6 form count; the hostname, trailing space and extra
// suffix cases check that only an exact loopback literal passes.
TEST(ServerLoopbackCheck, AcceptsOnlyLoopbackPeers) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true}, {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},   {"192.168.1.20", false},
      {"0.0.0.0", false},         {"128.0.0.1", false},  {"::ffff:10.1.2.3", false},
      {"fe80::1", false},         {"::", false},         {"", false},
      {"localhost", false},       {"127.0.0.1 ", false}, {"127.0.0.1.evil", false},
  };
  for (const auto& [address, loopback] : cases) {
    // The brackets make an empty or space-padded address visible in the failure message.
    EXPECT_EQ(isLoopbackAddress(address), loopback) << "[" << address << "]";
  }
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ServerConfigReader, TheSampleConfigurationServesTheSampleGame) {
  ConfigResult result = loadConfig(sampleConfigPath());
  ASSERT_TRUE(result.config.has_value()) << result.error;
  const Config& config = *result.config;
  ASSERT_NE(config.findGame(kGameKey), nullptr);
  EXPECT_FALSE(config.receiptKey.empty());
  EXPECT_TRUE(config.findGame(kGameKey)->sellsProduct("com.ridor.sample.gem100"));
  EXPECT_FALSE(config.findGame(kGameKey)->sellsProduct("com.ridor.sample.unknown"));
  EXPECT_NE(config.findBlockRule(kGameKey, "BLOCKED-DEVICE-0001", "1", "BLOCKED-DEVICE-0001"),
            nullptr);
  EXPECT_EQ(config.findBlockRule(kGameKey, "another-device", "1", "another-device"), nullptr);
}

TEST(ServerConfigReader, RefusesConfigurationsItCannotServeAndSaysWhere) {
  const std::string game = R"({"gameKey":"G"})";
  // Each case pairs an input with a substring its error must contain, so the message has to name
  // where the fault is, e.g. games[0].promotions.main[0].
  const std::pair<std::string, const char*> cases[] = {
      {"not json", "not valid JSON"},
      {"[]", "configuration"},
      {R"({"receiptKey":"k"})", "games"},
      {R"({"receiptKey":"k","games":[]})", "games"},
      {R"({"games":[{"gameKey":"G"}]})", "receiptKey"},
      {R"({"receiptKey":"","games":[{"gameKey":"G"}]})", "receiptKey"},
      {R"({"receiptKey":"k","games":[{"name":"x"}]})", "games[0].gameKey"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G"},{"gameKey":"G"}]})", "duplicate"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G","products":{"KR":{}}}]})",
       "games[0].products.KR"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G","products":{"KR":[{"price":1}]}}]})",
       "marketProductKey"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G","promotions":{"main":[1]}}]})",
       "games[0].promotions.main[0]"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G","dashboard":[]}]})", "dashboard"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G"}],"tokens":{"accessLifetimeSeconds":0}})",
       "accessLifetimeSeconds"},
      // Ten years at most: expiry times must stay far from the integer limit.
      {R"({"receiptKey":"k","games":[{"gameKey":"G"}],"tokens":{"accessLifetimeSeconds":315360001}})",
       "tokens.accessLifetimeSeconds"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G"}],"tokens":{"refreshLifetimeSeconds":9223372036854775807}})",
       "tokens.refreshLifetimeSeconds"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G"}],"tokens":{"refreshLifetimeSeconds":18446744073709551615}})",
       "tokens.refreshLifetimeSeconds"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G"}],"storage":{"maxRowsPerTable":0}})",
       "storage.maxRowsPerTable"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G"}],"blockedAccounts":[{"idpKey":"3"}]})",
       "blockedAccounts[0]"},
      {R"({"receiptKey":"k","games":[{"gameKey":"G"}],"graphIdentities":[{"id":"1"}]})",
       "accessToken"},
  };
  // Every case must be refused, and its error must contain the expected location.
  for (const auto& [text, where] : cases) {
    ConfigResult result = parseConfig(text);
    EXPECT_FALSE(result.config.has_value()) << text;
    EXPECT_NE(result.error.find(where), std::string::npos) << text << " -> " << result.error;
  }
  // A path that does not exist is refused too.
  EXPECT_FALSE(loadConfig("/nonexistent/config.json").config.has_value());
}

// Keeps only the permission bits and drops the file-type bits, so the result compares directly
// with 0600 or 0700.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

bool issuedBy(const std::string& certPath, const std::string& caPath) {
  FILE* certFile = std::fopen(certPath.c_str(), "r");
  FILE* caFile = std::fopen(caPath.c_str(), "r");
  X509* cert = certFile ? PEM_read_X509(certFile, nullptr, nullptr, nullptr) : nullptr;
  X509* ca = caFile ? PEM_read_X509(caFile, nullptr, nullptr, nullptr) : nullptr;
  // The && chain stops at the first null or failed check, so nothing is called on a certificate
  // that could not be read.
  bool ok = cert && ca && X509_verify(cert, X509_get0_pubkey(ca)) == 1 &&
            X509_check_ip_asc(cert, "127.0.0.1", 0) == 1 &&
            X509_check_ip_asc(cert, "::1", 0) == 1 &&
            X509_check_host(cert, "localhost", 0, 0, nullptr) == 1 && X509_check_ca(ca) == 1;
  X509_free(cert);
  X509_free(ca);
  if (certFile) std::fclose(certFile);
  if (caFile) std::fclose(caFile);
  return ok;
}

TEST(ServerTlsMaterial, IsMadeOnceAndKeptAcrossStarts) {
  TempDir dir;
  std::string tlsDir = (dir.path() / "tls").string();
  std::string error;
  auto files = ensureTlsMaterial(tlsDir, &error);
  ASSERT_TRUE(files.has_value()) << error;
  EXPECT_TRUE(issuedBy(files->serverCert, files->caCert));
  // Private keys must be owner-only (0600) and the directory owner-only (0700).
  EXPECT_EQ(modeOf(files->caKey), 0600u);
  EXPECT_EQ(modeOf(files->serverKey), 0600u);
  EXPECT_EQ(modeOf(tlsDir), 0700u);

  const std::string ca = readFile(files->caCert);
  const std::string server = readFile(files->serverCert);
  // A second call on intact material must leave both certificates byte-for-byte unchanged.
  ASSERT_TRUE(ensureTlsMaterial(tlsDir, &error)) << error;
  EXPECT_EQ(readFile(files->caCert), ca);
  EXPECT_EQ(readFile(files->serverCert), server);

  // A lost server certificate is made again under the same CA; loosened keys are restricted.
  std::filesystem::remove(files->serverCert);
  // A CA key widened to 0644 must be narrowed back to 0600 by the next call.
  chmod(files->caKey.c_str(), 0644);
  ASSERT_TRUE(ensureTlsMaterial(tlsDir, &error)) << error;
  EXPECT_EQ(readFile(files->caCert), ca);
  // The reissued server certificate differs from the first but must still verify against the
  // unchanged CA.
  EXPECT_NE(readFile(files->serverCert), server);
  EXPECT_TRUE(issuedBy(files->serverCert, files->caCert));
  EXPECT_EQ(modeOf(files->caKey), 0600u);

  // A damaged CA starts the material over.
  std::ofstream(files->caCert) << "garbage";
  // After the CA file is overwritten with junk, both the CA and the server certificate are new,
  // and the pair still verifies.
  ASSERT_TRUE(ensureTlsMaterial(tlsDir, &error)) << error;
  EXPECT_NE(readFile(files->caCert), ca);
  EXPECT_TRUE(issuedBy(files->serverCert, files->caCert));
}

TEST(ServerStorageFile, IsCreatedReadableByItsOwnerOnly) {
  TempDir dir;
  std::string path = (dir.path() / "platform.db").string();
  // Under umask 022 a plainly created file would get 0644, so a 0600 result shows that Storage
  // sets the mode itself; the old umask is restored at once so other tests are not affected.
  mode_t previous = umask(022);
  std::string error;
  auto storage = Storage::open(path, &error);
  umask(previous);
  ASSERT_TRUE(storage) << error;
  // A write makes the database create its files before their modes are checked.
  ASSERT_TRUE(storage->addRemoteLog("", "type", "body"));
  EXPECT_EQ(modeOf(path), 0600u);
  // The write-ahead log holds the same data.
  if (std::filesystem::exists(path + "-wal")) {
    EXPECT_EQ(modeOf(path + "-wal"), 0600u);
  }
}

TEST(ServerTlsMaterial, ReportsADirectoryItCannotUse) {
  std::string error;
  // A directory cannot be created under /proc, so the call must fail and fill in the error.
  EXPECT_FALSE(ensureTlsMaterial("/proc/ridor-tls", &error).has_value());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace ridor::server::testing
