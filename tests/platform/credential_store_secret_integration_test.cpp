#include "platform/credential_store_secret.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/secret_service.h"

using dorv::platform::CredentialError;
using dorv::platform::SecretServiceCredentialStore;

namespace {

constexpr const char* kService = "io.dorv.desktop";

// Runs a shell command (fixed, test-chosen words only), answers its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A user name of this process alone, so parallel runs do not meet in the shared keyring.
std::string unique_user(const char* what) { return std::string("dorv-test-") + what + "-" + std::to_string(::getpid()); }

}  // namespace

TEST(SecretServiceCredentialStore, RoundTripThroughTheKeyringAndSecretTool) {
  if (!dorv::testing::secret_service_ready()) GTEST_SKIP() << dorv::testing::kNoSecretService;
  SecretServiceCredentialStore store;
  const std::string user = unique_user("roundtrip");

  auto missing = store.read(kService, user);
  ASSERT_FALSE(missing.ok());
  ASSERT_TRUE(missing.error().is_no_entry()) << missing.error().message;

  ASSERT_TRUE(store.write(kService, user, "first").ok());
  ASSERT_TRUE(store.write(kService, user, "second secret").ok());  // replaces
  auto second = store.read(kService, user);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(*second, "second secret");
  auto [status, out] = run("secret-tool lookup service io.dorv.desktop username " + user);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "second secret");

  // Written by another client with the same attributes: read here.
  const std::string other = unique_user("external");
  ASSERT_EQ(run("printf 'from outside' | secret-tool store --label=x service io.dorv.desktop username " + other).first,
            0);
  auto outside = store.read(kService, other);
  ASSERT_TRUE(outside.ok()) << outside.error().message;
  EXPECT_EQ(*outside, "from outside");

  ASSERT_TRUE(store.remove(kService, user).ok());
  ASSERT_TRUE(store.remove(kService, other).ok());
  EXPECT_TRUE(store.read(kService, user).error().is_no_entry());
  EXPECT_TRUE(store.remove(kService, user).error().is_no_entry());
  EXPECT_NE(run("secret-tool lookup service io.dorv.desktop username " + user).first, 0);
}

// Runs in a fresh copy of this test program (libsecret keeps its bus connection for the life of a
// process), pointed at a session bus that does not exist.
TEST(SecretServiceCredentialStore, UnreachableServiceIsAStoreErrorNotNoEntry) {
  auto [status, out] = run(
      "DORV_TEST_NO_BUS_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/dorv-test-bus "
      "/proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=SecretServiceCredentialStore.NoBusChild 2>&1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(SecretServiceCredentialStore, NoBusChild) {
  if (std::getenv("DORV_TEST_NO_BUS_CHILD") == nullptr) GTEST_SKIP() << "runs only inside the test above";
  SecretServiceCredentialStore store;
  for (int op = 0; op < 3; ++op) {
    CredentialError error;
    if (op == 0) error = store.read(kService, unique_user("nobus")).error();
    if (op == 1) error = store.write(kService, unique_user("nobus"), "x").error();
    if (op == 2) error = store.remove(kService, unique_user("nobus")).error();
    EXPECT_EQ(error.kind, CredentialError::Kind::Store) << op;
    EXPECT_EQ(error.message.rfind("Secret Service: ", 0), 0u) << error.message;
  }
}

// A locked keyring answers a lookup with nothing and no error, like a missing item: the store must still
// say "locked", never "no entry", or a locked keyring reads as a first launch. Runs in a fresh copy of this
// program on a private session bus with its own keyring (locking the shared one would disturb other
// tests), without a display, so the unlock prompt cannot be shown.
TEST(SecretServiceCredentialStore, LockedKeyringIsAStoreErrorNotNoEntry) {
  if (!dorv::testing::secret_service_ready()) GTEST_SKIP() << dorv::testing::kNoSecretService;
  auto [status, out] = run("env -u DISPLAY -u WAYLAND_DISPLAY DORV_TEST_LOCKED_CHILD=1 dbus-run-session -- '" +
                           std::string(DORV_SOURCE_DIR) + "/scripts/with-keyring' /proc/" +
                           std::to_string(::getpid()) +
                           "/exe --gtest_filter=SecretServiceCredentialStore.LockedChild 2>&1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(SecretServiceCredentialStore, LockedChild) {
  if (std::getenv("DORV_TEST_LOCKED_CHILD") == nullptr) GTEST_SKIP() << "runs only inside the test above";
  ASSERT_TRUE(dorv::testing::secret_service_ready()) << dorv::testing::kNoSecretService;
  SecretServiceCredentialStore store;
  const std::string user = unique_user("locked");
  ASSERT_TRUE(store.write(kService, user, "kept").ok());
  EXPECT_EQ(store.locked(kService, user).value(), false);
  auto [locked, reply] = run(
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login 2>&1");
  ASSERT_EQ(locked, 0) << reply;

  EXPECT_EQ(store.locked(kService, user).value(), true);  // asked without a prompt
  EXPECT_EQ(store.locked(kService, unique_user("never-written")).value(), false);
  auto read = store.read(kService, user);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, CredentialError::Kind::Store);
  EXPECT_EQ(read.error().message, dorv::platform::kLockedKeyringText);
  // Nothing stored under a name is still "no entry", locked keyring or not.
  EXPECT_TRUE(store.read(kService, unique_user("never-written")).error().is_no_entry());
}
