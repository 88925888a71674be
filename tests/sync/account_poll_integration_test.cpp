// One poll of one account: back-off, token step, dispatch by provider and phase, events.
#include "sync/account_poll.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "platform/credential_store_memory.h"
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

// The token store and the back-off table live as long as the test, so each poll() starts from the
// cached tokens and failure counts the polls before it left behind.
class AccountPoll : public testing::SyncFixture {
 protected:
  AccountPoll()
      : tokens_(std::make_shared<platform::HttpClient>(), shell_.credentials(),
                std::make_shared<accounts::RefreshLocks>(), fake_.base_url()) {}

  // Gives the fake server and the credential store the same refresh token, so the token step
  // succeeds. Only Gmail and Outlook get a mailbox as well. The fixed seed makes its content
  // repeatable, which the set-aside test relies on when it generates the same mailbox again to
  // learn the ids.
  void connect(const std::string& provider, const std::string& email, std::size_t messages = 5) {
    if (provider == "gmail" || provider == "outlook")
      fake_.add_account(provider == "gmail" ? Provider::Gmail : Provider::Outlook, email, "",
                        fakes::generate_mailbox({.provider = provider == "gmail" ? Provider::Gmail : Provider::Outlook,
                                                 .count = messages, .seed = 4}));
    fake_.add_refresh_token(provider, email, "r-" + email);
    ASSERT_TRUE(accounts::store_refresh_token(shell_.credentials(), provider, email, "r-" + email).ok());
  }
  Result<std::vector<NewMessage>, SyncError> poll(const std::string& provider, const std::string& email = kEmail) {
    return poll_account(db_, tokens_, SyncAccount{email, provider}, shell_, backoff_, client_, clock_);
  }
  // Token requests go to the fake server too, because the store was built with its base URL.
  std::size_t refreshes() { return requests_to("/oauth/").size(); }

  KeychainTokenStore tokens_;
  BackoffTable backoff_;
};

// Takes one account through three failures, a success and a new failure, to show that the wait
// grows with failures in a row and starts over after a success.
TEST_F(AccountPoll, BackoffWaitsTwoFourThenThreeHundredSecondsAndASuccessClearsIt) {
  testing::LogLines logs;
  connect("gmail", kEmail);
  const std::string key = std::string("gmail:") + kEmail;
  // Three failures only: the fourth poll that gets through meets the real mailbox.
  fake_.script(Route::GmailList, Scripted{.status = 500, .body = "{}", .times = 3});
  const seconds waits[] = {seconds(2), seconds(4), seconds(300)};
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto r = poll("gmail");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "HTTP 500: server error");
    // The entry holds the time of the next try and the failures so far: now + 2 s and 1 after the
    // first round, now + 300 s and 3 after the last.
    EXPECT_EQ(backoff_.entry(key), (BackoffEntry{clock_.now() + waits[i], i + 1}));
    // Inside the wait: skipped, nothing emitted, entry unchanged.
    const std::size_t events = shell_.emitted().size();
    // One second short of the wait. The second added at the end of the round puts the clock
    // exactly on the retry time, where the next poll must go through: it has to fail again, and a
    // skipped poll would return ok.
    clock_.advance(waits[i] - seconds(1));
    auto skipped = poll("gmail");
    ASSERT_TRUE(skipped.ok());
    EXPECT_TRUE(skipped->empty());
    EXPECT_EQ(shell_.emitted().size(), events);
    EXPECT_EQ(backoff_.entry(key)->failures, i + 1);
    clock_.advance(seconds(1));
  }
  EXPECT_EQ(logs.count("Account gmail:g@gmail.test failed 3 times \u2014 pausing for 300s"), 1u);
  // One skipped poll in each of the three rounds.
  EXPECT_EQ(logs.count("Skipping gmail:g@gmail.test \u2014 still in backoff"), 3u);
  // Skipped polls emit nothing, so the last event is that of the third failure.
  EXPECT_EQ(shell_.emitted_payloads("sync:error").back(),
            (json{{"provider", "gmail"}, {"error", "HTTP 500: server error"}, {"retryable", true}}));

  auto ok = poll("gmail");
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->size(), 5u);
  // A success removes the entry altogether rather than setting its count to zero.
  EXPECT_FALSE(backoff_.entry(key).has_value());
  EXPECT_EQ(shell_.emitted_payloads("sync:complete").back(), (json{{"provider", "gmail"}, {"newCount", 5}}));
  // The successful poll finished the backfill, so the next one asks for the history and no longer
  // for the list; the failure has to be scripted there.
  fake_.script(Route::GmailHistory, Scripted{.status = 503, .body = "{}"});
  ASSERT_FALSE(poll("gmail").ok());
  // Two seconds again, not 300: the count started from nothing.
  EXPECT_EQ(backoff_.entry(key)->retry_at, clock_.now() + seconds(2));
}

// Follows the stored phase over three polls: a backfill stopped by a rate limit, the same backfill
// completed, then an incremental poll.
TEST_F(AccountPoll, DispatchesByPhaseFromNotStartedToIncremental) {
  connect("gmail", kEmail, 3);
  // The refusal hits the first list request, which leaves the phase as it was stored just before.
  // Without a Retry-After header the error text says "unknown".
  fake_.script(Route::GmailList, Scripted{.status = 429, .body = "{}"});
  auto limited = poll("gmail");
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(shell_.emitted_payloads("sync:error").back(),
            (json{{"provider", "gmail"}, {"error", "rate limited (retry after unknown)"}, {"retryable", true}}));
  // The phase was stored before the backfill ran.
  EXPECT_EQ(kv_get(db_, sync_phase_key(kEmail, "gmail")).value(),
            R"({"phase":"Backfilling","page_token":null,"messages_fetched":0,"estimated_total":null})");
  // The wait after a first failure; a poll before its end would be skipped and still return ok.
  clock_.advance(seconds(2));
  // Three messages fit on one page, so this single poll ends the backfill.
  ASSERT_TRUE(poll("gmail").ok());
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail").kind, SyncPhase::Kind::Incremental);
  // The request counts below are to cover the third poll alone.
  fake_.clear_requests();
  auto history = poll("gmail");
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(requests_to("/gmail/v1/users/me/history").size(), 1u);
  EXPECT_EQ(requests_to("/oauth/").size(), 0u);  // the cached token is still good
}

TEST_F(AccountPoll, YahooIsSkippedAndATokenFailureIsReportedWithoutBackoff) {
  // Yahoo gets tokens but no mailbox: its poll passes the token step and then completes with
  // nothing new.
  connect("yahoo", "y@yahoo.test");
  auto y = poll("yahoo", "y@yahoo.test");
  ASSERT_TRUE(y.ok()) << y.error().to_string();
  EXPECT_TRUE(y->empty());
  EXPECT_EQ(shell_.emitted_payloads("sync:complete").back(), (json{{"provider", "yahoo"}, {"newCount", 0}}));

  // No stored refresh token: AuthRevoked on every poll, announced each time, never backed off.
  for (int i = 0; i < 2; ++i) {
    // The clock is not advanced between the two rounds. Had the first failure started a back-off,
    // the second poll would be skipped and return ok.
    auto r = poll("yahoo", "nobody@yahoo.test");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, SyncError::Kind::AuthRevoked);
  }
  EXPECT_EQ(shell_.emitted_payloads("oauth:token-revoked"),
            std::vector<json>(2, json{{"provider", "yahoo"}, {"email", "nobody@yahoo.test"}}));
  EXPECT_FALSE(backoff_.entry("yahoo:nobody@yahoo.test").has_value());
  // A token that is gone has its own event and does not also show up as a sync error.
  EXPECT_TRUE(shell_.emitted_payloads("sync:error").empty());
}

// Tells a keyring that cannot be read from one that holds no token: the first is a database error
// and must not be announced as a revoked account.
TEST_F(AccountPoll, ALockedKeyringIsNoRevocation) {
  connect("gmail", kEmail);
  shell_.memory_credentials().fail(platform::MemoryCredentialStore::Op::Read, "the keyring is locked");
  auto r = poll("gmail");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "database error: keyring error: the keyring is locked");
  EXPECT_TRUE(shell_.emitted_payloads("oauth:token-revoked").empty());
  // Clearing the injected failure makes the keyring readable again; the stored token was there all
  // along.
  shell_.memory_credentials().fail(platform::MemoryCredentialStore::Op::Read, std::nullopt);
  EXPECT_TRUE(poll("gmail").ok());
}

// Provider names are compared with their case, so "Gmail" is not "gmail" and no provider matches.
TEST_F(AccountPoll, UnknownProviderGoesThroughTheFailureFinish) {
  ASSERT_TRUE(accounts::store_refresh_token(shell_.credentials(), "Gmail", kEmail, "r").ok());
  // An access token good for another hour carries the poll past the token step without a refresh,
  // so the error comes from the choice of provider.
  tokens_.cache("Gmail", kEmail, {"tok", tokens_.now() + 3600});
  auto r = poll("Gmail");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "unknown provider: Gmail");
  EXPECT_EQ(shell_.emitted_payloads("sync:error").back(),
            (json{{"provider", "Gmail"}, {"error", "unknown provider: Gmail"}, {"retryable", false}}));
  // Not retryable as far as the event says, yet the back-off counts it like other failures.
  EXPECT_EQ(backoff_.entry("Gmail:g@gmail.test")->failures, 1u);
}

// Three polls: one fetches and caches an access token, one has it refused, and the last must ask
// for a new one.
TEST_F(AccountPoll, AProvider401EvictsTheCachedAccessToken) {
  connect("outlook", "o@outlook.test");
  ASSERT_TRUE(poll("outlook", "o@outlook.test").ok());
  EXPECT_EQ(refreshes(), 1u);
  // Copied before the refusal, because the cached entry is replaced by the time the two are
  // compared.
  const std::string first = tokens_.cached("outlook", "o@outlook.test")->access_token;

  fake_.script(Route::GraphDelta, Scripted{.status = 401, .body = "{}"});
  auto revoked = poll("outlook", "o@outlook.test");
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().to_string(), "auth revoked: provider returned 401");
  // A 401 from the provider enters the back-off, whereas a failure of the token step does not.
  EXPECT_EQ(backoff_.entry("outlook:o@outlook.test")->failures, 1u);

  // Moves past the 2 s wait; a skipped poll would return ok without asking for a token.
  clock_.advance(seconds(2));
  ASSERT_TRUE(poll("outlook", "o@outlook.test").ok());
  EXPECT_EQ(refreshes(), 2u);  // a new token was asked for instead of presenting the refused one
  EXPECT_NE(tokens_.cached("outlook", "o@outlook.test")->access_token, first);
}

// A clock that moves a millisecond whenever it is read, as a real one does between two readings.
class TickingClock final : public SyncClock {
 public:
  // The time moves before it is returned, so two readings are never equal. A wait worked out from
  // a second reading would come out at least 1 ms short, and 1999 ms cut to whole seconds would be
  // logged as 1 s.
  std::chrono::steady_clock::time_point now() override { return now_ += std::chrono::milliseconds(1); }
  void sleep(std::chrono::milliseconds d) override { now_ += d; }
  // Does not block: it jumps over the whole time-out and ignores both the trigger and the token.
  platform::SyncTrigger::Wake wait(platform::SyncTrigger&, std::chrono::milliseconds timeout,
                                   const platform::CancellationToken&) override {
    now_ += timeout;
    return platform::SyncTrigger::Wake::TimedOut;
  }
  void advance(std::chrono::seconds d) { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

// The logged wait must be the one that was decided on, even when time passes between deciding and
// logging.
TEST_F(AccountPoll, BackoffLinesShowTheWaitGiven) {
  testing::LogLines logs;
  connect("gmail", kEmail);
  TickingClock clock;
  fake_.script(Route::GmailList, Scripted{.status = 500, .body = "{}", .times = 3});
  for (const seconds wait : {seconds(2), seconds(4), seconds(300)}) {
    // Calls poll_account directly, since poll() would pass the fixture's own clock.
    ASSERT_FALSE(poll_account(db_, tokens_, SyncAccount{kEmail, "gmail"}, shell_, backoff_, client_, clock).ok());
    // Counted from the latest reading, which is no earlier than the one the retry time came from,
    // so the next round is never a skip.
    clock.advance(wait);
  }
  EXPECT_EQ(logs.count("Backoff for gmail:g@gmail.test: 1 failures, retry in 2s"), 1u);
  EXPECT_EQ(logs.count("Backoff for gmail:g@gmail.test: 2 failures, retry in 4s"), 1u);
  EXPECT_EQ(logs.count("Account gmail:g@gmail.test failed 3 times \u2014 pausing for 300s"), 1u);
}

TEST_F(AccountPoll, RetryAfterIsHonouredUpToAnHour) {
  testing::LogLines logs;
  connect("gmail", kEmail);
  const std::string key = std::string("gmail:") + kEmail;
  struct Case {
    std::string retry_after;
    seconds wait;
    std::string error;
  };
  // The cases run in this order on one account, so they are its first, second and third failure in
  // a row. The back-off alone would give 2, 4 and 300 s; the longer of that and the header's value
  // wins, with the header cut to 3600 s.
  const Case cases[] = {
      {"5", seconds(5), "rate limited (retry after 5s)"},
      {"1", seconds(4), "rate limited (retry after 1s)"},  // the back-off's own 4 s is longer
      {"86400", seconds(3600), "rate limited (retry after 3600s)"},
  };
  for (const Case& c : cases) {
    fake_.script(Route::GmailList,
                 Scripted{.status = 429, .body = "{}", .headers = {{"Retry-After", c.retry_after}}});
    auto r = poll("gmail");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(backoff_.entry(key)->retry_at, clock_.now() + c.wait) << c.retry_after;
    // Lands exactly on the retry time, so the next case is polled and not skipped.
    clock_.advance(c.wait);
  }
  EXPECT_EQ(logs.count("Backoff for gmail:g@gmail.test: 1 failures, retry in 5s"), 1u);
  // The line for the third failure also names the wait really given, not the usual 300 s.
  EXPECT_EQ(logs.count("Account gmail:g@gmail.test failed 3 times \u2014 pausing for 3600s"), 1u);

  // An HTTP date: the wait runs until then (read against the real clock, so allow for the seconds
  // this test itself takes).
  const std::time_t at = std::time(nullptr) + 600;
  char date[64];
  // HTTP dates are always in GMT, hence gmtime and not localtime.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&at));
  fake_.script(Route::GmailList, Scripted{.status = 429, .body = "{}", .headers = {{"Retry-After", date}}});
  auto dated = poll("gmail");
  ASSERT_FALSE(dated.ok());
  ASSERT_TRUE(dated.error().retry_after.has_value());
  // The date is turned into seconds from now: 600 less the time since the date was made. Ten
  // seconds of slack cover a slow run.
  EXPECT_GE(*dated.error().retry_after, 590u);
  EXPECT_LE(*dated.error().retry_after, 600u);
}

// A message that cannot be imported is retried on later polls; its page waits meanwhile. After three
// failed polls in a row it is set aside (remembered per account), the import goes on, the set-aside
// message is retried first on every later poll, and the end of the backfill says how many wait.
TEST_F(AccountPoll, AFailingMessageIsSetAsideAfterThreePollsAndRetriedFirst) {
  testing::LogLines logs;
  // A list page holds 100 messages, so 120 make one full page and a last one of 20.
  connect("gmail", kEmail, 120);
  std::vector<std::string> ids;
  {
    // The same provider, count and seed as in connect() give the same messages. Sorted newest
    // first, indexes 5 and 7 both fall on the first page.
    auto box = fakes::generate_mailbox({.provider = Provider::Gmail, .count = 120, .seed = 4});
    std::stable_sort(box.begin(), box.end(), [](auto& a, auto& b) { return a.date_ms > b.date_ms; });
    for (auto& m : box) ids.push_back(m.id);
  }
  const std::string refused = ids[5], truncated = ids[7];
  // This message is refused until the scripts are cleared, while the next script cuts the other
  // one's JSON short just once. One failure therefore lasts and the other heals on the second
  // poll.
  fake_.script(Route::GmailGet, Scripted{.status = 400, .body = R"({"error":{"code":400}})", .times = -1,
                                         .message_id = refused});
  fake_.script(Route::GmailGet, Scripted{.status = 200, .body = R"({"id":")" + truncated + R"(","snipp)",
                                         .message_id = truncated});
  // Returns the ids of the messages asked for since the last call and then empties the request
  // log, so it has to be called once after each poll. The slash at the end of the path keeps list
  // requests out.
  auto fetched = [&] {
    std::vector<std::string> out;
    for (auto& r : requests_to("/gmail/v1/users/me/messages/"))
      out.push_back(r.path.substr(std::string("/gmail/v1/users/me/messages/").size()));
    fake_.clear_requests();
    return out;
  };
  // What is stored while the first page is unfinished: no page token and nothing counted as
  // fetched, although 98 messages are already in.
  const SyncPhase first_page = SyncPhase::backfilling(std::nullopt, 0, std::nullopt);

  auto one = poll("gmail");
  ASSERT_TRUE(one.ok()) << one.error().to_string();
  // 100 on the page less the two that fail. Neither makes the poll itself fail, so there is no
  // back-off and the clock need not move.
  EXPECT_EQ(one->size(), 98u);
  EXPECT_EQ(fetched().size(), 100u);
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), first_page);  // the page is not done
  // Each failing id is kept with its number of failed polls. The ids are stored in sorted order,
  // hence min and max.
  EXPECT_EQ(kv_get(db_, "setaside:g@gmail.test:gmail").value(),
            R"({"failing":{")" + std::min(refused, truncated) + R"(":1,")" + std::max(refused, truncated) +
                R"(":1},"set_aside":[]})");

  auto two = poll("gmail");
  ASSERT_TRUE(two.ok()) << two.error().to_string();
  auto missing = fetched();  // only what is missing, asked for at once
  std::sort(missing.begin(), missing.end());
  // Both sides are sorted, because the order of these two requests does not matter here.
  EXPECT_EQ(missing, (std::vector<std::string>{std::min(refused, truncated), std::max(refused, truncated)}));
  ASSERT_EQ(two->size(), 1u);
  EXPECT_EQ((*two)[0].id, truncated);
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), first_page);

  // The third failure in a row for the refused message, which no longer holds up its page.
  auto three = poll("gmail");
  ASSERT_TRUE(three.ok()) << three.error().to_string();
  EXPECT_TRUE(three->empty());
  EXPECT_EQ(fetched(), std::vector<std::string>{refused});
  EXPECT_EQ(logs.count("Message " + refused + " of g@gmail.test set aside after 3 failed polls: HTTP 400: client error"),
            1u);
  // 99 of the 100 were fetched, and the next page starts at token "100" of an estimated 120.
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail"), SyncPhase::backfilling("100", 99, 120));
  // The id has moved from the failing list to the set-aside list, and its count is gone.
  EXPECT_EQ(kv_get(db_, "setaside:g@gmail.test:gmail").value(), R"({"failing":{},"set_aside":[")" + refused + R"("]})");

  // The last page: the set-aside message is asked for first, and the completion counts it.
  auto four = poll("gmail");
  ASSERT_TRUE(four.ok()) << four.error().to_string();
  // The 20 messages of the last page; the retry is refused again and adds none.
  EXPECT_EQ(four->size(), 20u);
  EXPECT_EQ(fetched().front(), refused);
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail").kind, SyncPhase::Kind::Incremental);
  // 99 from the first page and 20 from the last make 119, and the one set aside completes the 120.
  const json complete = {{"provider", "gmail"}, {"email", kEmail}, {"total_synced", 119}, {"set_aside", 1}};
  EXPECT_EQ(shell_.emitted_payloads("sync:backfill-complete"), std::vector<json>{complete});
  EXPECT_EQ(logs.count("Gmail backfill of g@gmail.test complete with 1 messages set aside"), 1u);

  // Once the provider answers it, the next poll brings it in and forgets it.
  fake_.clear_scripts();
  auto five = poll("gmail");
  ASSERT_TRUE(five.ok()) << five.error().to_string();
  // The mailbox has not changed, so the retried message is the only new one.
  ASSERT_EQ(five->size(), 1u);
  EXPECT_EQ((*five)[0].id, refused);
  // All 120 are stored once: polling the first page three times left no duplicates.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 120u);
  EXPECT_EQ(kv_get(db_, "setaside:g@gmail.test:gmail").value(), R"({"failing":{},"set_aside":[]})");
}

// 401, rate limits, 5xx and transport failures say nothing about the message: never set aside.
TEST_F(AccountPoll, TransientFailuresAreNeverSetAside) {
  connect("gmail", kEmail, 3);
  fake_.script(Route::GmailGet, Scripted{.status = 503, .body = "{}", .times = -1});
  // Four failed polls, one more than it takes to set a message aside.
  for (int i = 0; i < 4; ++i) {
    auto r = poll("gmail");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "HTTP 503: server error");
    // At least as long as each back-off wait here, so every round really polls.
    clock_.advance(seconds(300));
  }
  // The record was never written, not even with a failure count.
  EXPECT_FALSE(kv_get(db_, "setaside:g@gmail.test:gmail").value().has_value());
  fake_.clear_scripts();
  auto ok = poll("gmail");
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->size(), 3u);
  EXPECT_EQ(load_sync_phase(db_, kEmail, "gmail").kind, SyncPhase::Kind::Incremental);
}

}  // namespace
}  // namespace dorv::sync
