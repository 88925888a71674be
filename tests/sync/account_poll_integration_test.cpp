// One poll of one account: back-off, token step, dispatch by provider and phase, events.
#include "sync/account_poll.h"

#include <mutex>

#include "commands/oauth_tokens.h"
#include "commands/token_map.h"
#include "poll_fixture.h"
#include "sync/token_refresh.h"

namespace dorv::sync {
namespace {

using fakes::Provider;
using fakes::Route;
using fakes::Scripted;
using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kEmail = "g@gmail.test";

class AccountPoll : public testing::SyncFixture {
 protected:
  AccountPoll()
      : tokens_(std::make_shared<platform::HttpClient>(), shell_.credentials(),
                std::make_shared<commands::RefreshLocks>(), fake_.base_url()) {}

  void connect(const std::string& provider, const std::string& email, std::size_t messages = 5) {
    if (provider == "gmail" || provider == "outlook")
      fake_.add_account(provider == "gmail" ? Provider::Gmail : Provider::Outlook, email, "",
                        fakes::generate_mailbox({.provider = provider == "gmail" ? Provider::Gmail : Provider::Outlook,
                                                 .count = messages, .seed = 4}));
    fake_.add_refresh_token(provider, email, "r-" + email);
    ASSERT_TRUE(commands::store_refresh_token(shell_.credentials(), provider, email, "r-" + email).ok());
  }
  Result<std::vector<NewMessage>, SyncError> poll(const std::string& provider, const std::string& email = kEmail) {
    return poll_account(db_, tokens_, SyncAccount{email, provider}, shell_, backoff_, client_, clock_);
  }
  std::size_t refreshes() { return requests_to("/oauth/").size(); }

  KeychainTokenStore tokens_;
  BackoffTable backoff_;
};

TEST_F(AccountPoll, BackoffWaitsTwoFourThenThreeHundredSecondsAndASuccessClearsIt) {
  testing::LogLines logs;
  connect("gmail", kEmail);
  const std::string key = std::string("gmail:") + kEmail;
  fake_.script(Route::GmailList, Scripted{.status = 500, .body = "{}", .times = 3});
  const seconds waits[] = {seconds(2), seconds(4), seconds(300)};
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto r = poll("gmail");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "HTTP 500: server error");
    EXPECT_EQ(backoff_.entry(key), (BackoffEntry{clock_.now() + waits[i], i + 1}));
    // Inside the wait: skipped, nothing emitted, entry unchanged.
    const std::size_t events = shell_.emitted().size();
    clock_.advance(waits[i] - seconds(1));
    auto skipped = poll("gmail");
    ASSERT_TRUE(skipped.ok());
    EXPECT_TRUE(skipped->empty());
    EXPECT_EQ(shell_.emitted().size(), events);
    EXPECT_EQ(backoff_.entry(key)->failures, i + 1);
    clock_.advance(seconds(1));
  }
  EXPECT_EQ(logs.count("Account gmail:g@gmail.test failed 3 times \u2014 pausing for 300s"), 1u);
  EXPECT_EQ(logs.count("Skipping gmail:g@gmail.test \u2014 still in backoff"), 3u);
  EXPECT_EQ(shell_.emitted_payloads("sync:error").back(),
            (json{{"provider", "gmail"}, {"error", "HTTP 500: server error"}, {"retryable", true}}));

  auto ok = poll("gmail");
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->size(), 5u);
  EXPECT_FALSE(backoff_.entry(key).has_value());
  EXPECT_EQ(shell_.emitted_payloads("sync:complete").back(), (json{{"provider", "gmail"}, {"newCount", 5}}));
  fake_.script(Route::GmailHistory, Scripted{.status = 503, .body = "{}"});
  ASSERT_FALSE(poll("gmail").ok());
  EXPECT_EQ(backoff_.entry(key)->retry_at, clock_.now() + seconds(2));
}

TEST_F(AccountPoll, DispatchesByPhaseFromNotStartedToIncremental) {
  connect("gmail", kEmail, 3);
  fake_.script(Route::GmailList, Scripted{.status = 429, .body = "{}"});
  auto limited = poll("gmail");
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(shell_.emitted_payloads("sync:error").back(),
            (json{{"provider", "gmail"}, {"error", "rate limited (retry after unknown)"}, {"retryable", true}}));
  // The phase was stored before the backfill ran.
  EXPECT_EQ(kv_get(db_, sync_phase_key(kEmail, "gmail")).value(),
            R"({"phase":"Backfilling","page_token":null,"messages_fetched":0,"estimated_total":null})");
  clock_.advance(seconds(2));
  ASSERT_TRUE(poll("gmail").ok());
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail").kind, SyncPhase::Kind::Incremental);
  fake_.clear_requests();
  auto history = poll("gmail");
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(requests_to("/gmail/v1/users/me/history").size(), 1u);
  EXPECT_EQ(requests_to("/oauth/").size(), 0u);  // the cached token is still good
}

TEST_F(AccountPoll, YahooIsSkippedAndATokenFailureIsReportedWithoutBackoff) {
  connect("yahoo", "y@yahoo.test");
  auto y = poll("yahoo", "y@yahoo.test");
  ASSERT_TRUE(y.ok()) << y.error().to_string();
  EXPECT_TRUE(y->empty());
  EXPECT_EQ(shell_.emitted_payloads("sync:complete").back(), (json{{"provider", "yahoo"}, {"newCount", 0}}));

  // No stored refresh token: AuthRevoked on every poll, announced each time, never backed off.
  for (int i = 0; i < 2; ++i) {
    auto r = poll("yahoo", "nobody@yahoo.test");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::AuthRevoked);
  }
  EXPECT_EQ(shell_.emitted_payloads("oauth:token-revoked"),
            std::vector<json>(2, json{{"provider", "yahoo"}, {"email", "nobody@yahoo.test"}}));
  EXPECT_FALSE(backoff_.entry("yahoo:nobody@yahoo.test").has_value());
  EXPECT_TRUE(shell_.emitted_payloads("sync:error").empty());
}

TEST_F(AccountPoll, UnknownProviderGoesThroughTheFailureFinish) {
  ASSERT_TRUE(commands::store_refresh_token(shell_.credentials(), "Gmail", kEmail, "r").ok());
  tokens_.cache("Gmail", kEmail, {"tok", tokens_.now() + 3600});
  auto r = poll("Gmail");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "unknown provider: Gmail");
  EXPECT_EQ(shell_.emitted_payloads("sync:error").back(),
            (json{{"provider", "Gmail"}, {"error", "unknown provider: Gmail"}, {"retryable", false}}));
  EXPECT_EQ(backoff_.entry("Gmail:g@gmail.test")->failures, 1u);
}

TEST_F(AccountPoll, AProvider401EvictsTheCachedAccessToken) {
  connect("outlook", "o@outlook.test");
  ASSERT_TRUE(poll("outlook", "o@outlook.test").ok());
  EXPECT_EQ(refreshes(), 1u);
  const std::string first = tokens_.cached("outlook", "o@outlook.test")->access_token;

  fake_.script(Route::GraphDelta, Scripted{.status = 401, .body = "{}"});
  auto revoked = poll("outlook", "o@outlook.test");
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().to_string(), "auth revoked: provider returned 401");
  EXPECT_EQ(backoff_.entry("outlook:o@outlook.test")->failures, 1u);

  clock_.advance(seconds(2));
  ASSERT_TRUE(poll("outlook", "o@outlook.test").ok());
  EXPECT_EQ(refreshes(), 2u);  // a new token was asked for instead of presenting the refused one
  EXPECT_NE(tokens_.cached("outlook", "o@outlook.test")->access_token, first);
}

}  // namespace
}  // namespace dorv::sync
