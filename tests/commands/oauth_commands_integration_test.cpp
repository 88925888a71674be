/*
 * Drives the OAuth account commands against a fake provider server and a fake shell, and checks
 * both the JSON or error text they return and the state they leave behind. That state lives in two
 * places: the refresh token in the shell's credential store and the access token with its expiry
 * in a TokenMap. The fixture shares one map between the test and the shell, so a change made by a
 * command is visible to the test. A refresh needs its token in the credential store first; the
 * tests also count requests to show which failures happen before any network traffic.
 */
#include "commands/oauth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "fakes/fake_providers.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "support/fake_shell.h"

using namespace dorv::commands;
using dorv::fakes::FakeProviders;
using dorv::fakes::RefreshPolicy;
using dorv::fakes::Route;
using dorv::platform::kCredentialService;
using dorv::testing::FakeShell;

namespace {

// Wall-clock milliseconds since the Unix epoch, the unit of the expiry values in the map and of
// expiresAt in the JSON.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class OAuthCommands : public ::testing::Test {
 protected:
  // Registers the very map that the tests hold. disconnect_account receives only the shell, so
  // this registration is what lets its removal show up through tokens->find().
  void SetUp() override {
    ::setenv("DORV_API_BASE", fake.base_url().c_str(), 1);
    shell.states().manage(std::make_shared<dorv::accounts::RefreshLocks>());
    shell.states().manage(tokens);
  }
  // The environment belongs to the whole process, so the address of a destroyed fake must not
  // reach later tests.
  void TearDown() override { ::unsetenv("DORV_API_BASE"); }

  std::size_t api_calls() const { return fake.requests().size(); }

  FakeProviders fake;
  FakeShell shell;
  std::shared_ptr<dorv::accounts::TokenMap> tokens = std::make_shared<dorv::accounts::TokenMap>(std::make_shared<dorv::platform::HttpClient>());
};

}  // namespace

TEST_F(OAuthCommands, AccountInfoAndProviderList) {
  EXPECT_EQ(get_oauth_account_info(*tokens, "gmail", "a@x").error(), "No tokens for gmail:a@x");
  // Fields run access token, email, provider, expiry: the email comes before the provider here,
  // the reverse of the command arguments.
  tokens->insert({"", "a@x", "gmail", 0});                     // seeded at start-up
  tokens->insert({"tok", "b@x", "outlook", now_ms() + 60000});  // live
  tokens->insert({"tok", "c@x", "gmail", now_ms()});            // expires this millisecond: not valid
  auto seeded = get_oauth_account_info(*tokens, "gmail", "a@x").value();
  EXPECT_EQ(seeded.dump(), R"({"provider":"gmail","email":"a@x","expiresAt":0,"isValid":false})");
  EXPECT_TRUE(get_oauth_account_info(*tokens, "outlook", "b@x").value()["isValid"].get<bool>());
  EXPECT_FALSE(get_oauth_account_info(*tokens, "gmail", "c@x").value()["isValid"].get<bool>());
  // Entries come back in insertion order, not sorted, and the empty and expired ones are listed
  // too.
  EXPECT_EQ(get_connected_providers(*tokens).value().dump(),
            R"([{"provider":"gmail","email":"a@x"},{"provider":"outlook","email":"b@x"},{"provider":"gmail","email":"c@x"}])");
}

TEST_F(OAuthCommands, RefreshRotatesOrKeepsTheStoredToken) {
  // The same token goes to both sides: the fake must accept what the command reads from the
  // credential store.
  fake.add_refresh_token("gmail", "a@x", "r1");
  ASSERT_TRUE(dorv::accounts::store_refresh_token(shell.credentials(), "gmail", "a@x", "r1").ok());

  auto kept = refresh_oauth_token(shell, *tokens, "gmail", "a@x");
  ASSERT_TRUE(kept.ok()) << kept.error();
  // Without rotation the key is absent altogether, not null.
  EXPECT_FALSE(kept.value().contains("refreshToken"));
  EXPECT_TRUE(kept.value()["isValid"].get<bool>());
  EXPECT_EQ(tokens->find("gmail", "a@x")->access_token, kept.value()["accessToken"]);

  // From here the reply carries a new refresh token and no lifetime.
  fake.set_refresh_policy(RefreshPolicy{std::nullopt, true});
  auto rotated = refresh_oauth_token(shell, *tokens, "gmail", "a@x");
  ASSERT_TRUE(rotated.ok()) << rotated.error();
  std::string new_token = rotated.value()["refreshToken"];
  EXPECT_NE(new_token, "r1");
  // The entry is named oauth-{provider}-{email}. The new token has to replace r1 there, or the
  // next refresh would send the old one.
  EXPECT_EQ(shell.credentials().read(kCredentialService, "oauth-gmail-a@x").value(), new_token);
  // No expires_in: one hour.
  EXPECT_NEAR(static_cast<double>(rotated.value()["expiresAt"].get<std::int64_t>() - now_ms()), 3600000.0, 5000.0);
}

TEST_F(OAuthCommands, RefreshFailures) {
  std::size_t before = api_calls();
  EXPECT_EQ(refresh_oauth_token(shell, *tokens, "icloud", "a@x").error(), "Unknown provider: icloud");
  // A known provider passes the name check, so this call fails one step later, when the stored
  // token is loaded.
  auto missing = refresh_oauth_token(shell, *tokens, "gmail", "nobody@x");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Keyring load: ")) << missing.error();
  EXPECT_EQ(api_calls(), before);  // neither reached the network

  ASSERT_TRUE(dorv::accounts::store_refresh_token(shell.credentials(), "gmail", "a@x", "r1").ok());
  fake.script(Route::ApiRefresh, {500, "boom"});
  EXPECT_EQ(refresh_oauth_token(shell, *tokens, "gmail", "a@x").error(),
            "Token refresh failed (500 Internal Server Error): boom");
  // nlohmann's default parse accepts a repeated name, so this reply is refused only if the command
  // checks for duplicates itself.
  fake.script(Route::ApiRefresh, {200, R"({"access_token":"a","access_token":"b"})"});
  auto duplicate = refresh_oauth_token(shell, *tokens, "gmail", "a@x");
  EXPECT_TRUE(duplicate.error().starts_with("Failed to parse refresh response: ")) << duplicate.error();
  // The doubled backslashes leave JSON escapes in the body, so the decoded token holds a real CR
  // and LF. Such a value could break a header line, and it is refused as a parse failure.
  fake.script(Route::ApiRefresh, {200, "{\"access_token\":\"a\\r\\nX-Evil: 1\"}"});
  EXPECT_TRUE(refresh_oauth_token(shell, *tokens, "gmail", "a@x").error().starts_with("Failed to parse"));
  EXPECT_FALSE(tokens->find("gmail", "a@x").has_value());  // a failed refresh leaves the map as it was
}

TEST_F(OAuthCommands, DisconnectRemovesStoredAndLiveTokens) {
  tokens->insert({"live", "a@x", "gmail", now_ms() + 60000});
  ASSERT_TRUE(dorv::accounts::store_refresh_token(shell.credentials(), "gmail", "a@x", "r1").ok());
  EXPECT_TRUE(disconnect_account(shell, "gmail", "a@x").ok());
  EXPECT_FALSE(tokens->find("gmail", "a@x").has_value());
  // is_no_entry() tells an absent entry from a credential store that failed to answer.
  EXPECT_TRUE(shell.credentials().read(kCredentialService, "oauth-gmail-a@x").error().is_no_entry());
  EXPECT_TRUE(disconnect_account(shell, "gmail", "a@x").ok());  // already removed: still fine
  EXPECT_TRUE(disconnect_account(shell, "yahoo", "y@x").ok());
  // Provider names match by exact case.
  EXPECT_EQ(disconnect_account(shell, "Gmail", "a@x").error(), "Unknown provider: Gmail");
}
