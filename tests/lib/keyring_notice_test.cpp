/*
 * Checks that a keyring probe answering no leads to exactly one notification and a probe answering
 * yes to none, polling because the notice may arrive after the call returns.
 */
#include "keyring_notice.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_shell.h"

namespace dorv {
namespace {

TEST(KeyringNotice, ShownOnceWhenNoSecretServiceAnswersAndNeverOtherwise) {
  testing::FakeShell missing;
  announce_missing_keyring(missing, [] { return false; });
  for (int spin = 0; spin < 1000 && missing.notifications().empty(); ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(missing.notifications().size(), 1u);
  EXPECT_EQ(missing.notifications()[0].title, "Dorv");
  EXPECT_EQ(missing.notifications()[0].body, kNoKeyringNotice);
  EXPECT_NE(missing.notifications()[0].body.find("Sign-ins cannot be kept"), std::string::npos);

  testing::FakeShell present;
  std::atomic<bool> asked{false};
  announce_missing_keyring(present, [&] {
    asked = true;
    return true;
  });
  for (int spin = 0; spin < 1000 && !asked; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // asked turns true before the probe returns, so this pause gives an unwanted notification time
  // to show up before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(present.notifications().empty());
}

}  // namespace
}  // namespace dorv
