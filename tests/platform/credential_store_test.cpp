/*
 * Exercises the in-memory credential store: entries are keyed by service and user together, a
 * missing entry is reported differently from a failing store, and failures can be injected per
 * operation.
 */
#include "platform/credential_store_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using dorv::platform::CredentialError;
using dorv::platform::MemoryCredentialStore;

TEST(MemoryCredentialStore, NoEntryIsDistinctAndWritesReplace) {
  MemoryCredentialStore store;
  auto missing = store.read("io.dorv.desktop", "primary-email");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_no_entry());
  EXPECT_TRUE(store.remove("io.dorv.desktop", "primary-email").error().is_no_entry());

  ASSERT_TRUE(store.write("io.dorv.desktop", "primary-email", "a@example.com").ok());
  ASSERT_TRUE(store.write("io.dorv.desktop", "primary-email", "b@example.com").ok());
  EXPECT_EQ(*store.read("io.dorv.desktop", "primary-email"), "b@example.com");
  EXPECT_TRUE(store.read("other.service", "primary-email").error().is_no_entry());
  ASSERT_TRUE(store.remove("io.dorv.desktop", "primary-email").ok());
  // Zero also shows that the second write replaced the first rather than adding an entry, and that
  // the failed lookups left nothing behind.
  EXPECT_EQ(store.size(), 0u);
}

TEST(MemoryCredentialStore, InjectedFailuresAreStoreErrors) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("s", "u", "v").ok());
  store.fail(MemoryCredentialStore::Op::Read, "keyring is locked");
  store.fail(MemoryCredentialStore::Op::Write, "write refused");
  store.fail(MemoryCredentialStore::Op::Remove, "remove refused");
  auto read = store.read("s", "u");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, CredentialError::Kind::Store);
  EXPECT_EQ(read.error().message, "keyring is locked");
  EXPECT_EQ(store.write("s", "u", "w").error().message, "write refused");
  EXPECT_EQ(store.remove("s", "u").error().message, "remove refused");
  // nullopt lifts the injected failure for reads. The value is still v, so the refused write of w
  // and the refused remove changed nothing.
  store.fail(MemoryCredentialStore::Op::Read, std::nullopt);
  EXPECT_EQ(*store.read("s", "u"), "v");
}

TEST(MemoryCredentialStore, ConcurrentWritersAllLand) {
  MemoryCredentialStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // t * 100 + i gives each thread its own hundred keys, 0 to 99 up to 700 to 799, so a lost
      // write would leave size below 800.
      for (int i = 0; i < 100; ++i) (void)store.write("s", std::to_string(t * 100 + i), "x");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.size(), 800u);
}
