// Test helper: rewrites a secure store without end until it is killed.
// Each round sets "round" and a 64 KiB "blob" made of one letter that
// follows the round, so a reader can tell a whole file from a torn one.
// Prints "ready" once the first round is on disk.
#include <cstdio>
#include <string>

#include "device/foundation/secure_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STORE-FILE\n", argv[0]);
    return 2;
  }
  device::SecureStore store{std::filesystem::path(argv[1])};
  for (long round = 0;; ++round) {
    store.setValue("round", std::to_string(round));
    store.setValue("blob", std::string(64 * 1024, static_cast<char>('a' + round % 26)));
    if (round == 0) {
      device::StoreFile::flushAll();
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
