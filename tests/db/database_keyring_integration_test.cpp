/*
 * Opens a database through the Secret Service keyring and checks that the salt entry reads the
 * same through the store and through the secret-tool command. The first open must come before both
 * reads, because it puts the entry there; the entry is removed only after a second open has run
 * with it present.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "db/database.h"
#include "platform/credential_store_secret.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

using dorv::platform::SecretServiceCredentialStore;

// The salt our code stores in the real keyring is what another Secret Service client reads back.
TEST(OpenDatabaseWithKeyring, SaltEntryIsReadableWithSecretTool) {
  if (!dorv::testing::secret_service_ready()) GTEST_SKIP() << dorv::testing::kNoSecretService;
  dorv::testing::TempDir tmp;
  SecretServiceCredentialStore store;
  // The process id keeps two runs at the same time from sharing one entry, since the keyring lies
  // outside the temporary directory.
  const std::string address = "keyring-" + std::to_string(::getpid()) + "@example.com";
  const std::string user = "dorv-db-salt-" + address;

  auto conn = dorv::db::open_database(address, store, tmp.path() / "io.dorv.desktop");
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  auto stored = store.read("io.dorv.desktop", user);
  ASSERT_TRUE(stored.ok()) << stored.error().message;

  std::FILE* pipe = ::popen(("secret-tool lookup service io.dorv.desktop username " + user).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[128];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  EXPECT_EQ(::pclose(pipe), 0);
  // The comparison is exact, so even a trailing newline in the tool's output would fail here.
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(out, *stored);

  // A second open with the real keyring reuses that salt.
  conn = dorv::db::open_database(address, store, tmp.path() / "io.dorv.desktop");
  EXPECT_TRUE(conn.ok()) << conn.error().to_string();
  EXPECT_TRUE(store.remove("io.dorv.desktop", user).ok());
}
