// The poller's token step against the fake API server over real HTTP, with an in-memory credential store.
#include "sync/token_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "fakes/fake_providers.h"
#include "platform/credential_store_memory.h"

namespace dorv::sync {
namespace {

using fakes::FakeProviders;
using fakes::Route;

constexpr const char* kEmail = "ann@gmail.test";

// One account whose refresh token "r1" is known to both the fake server and the credential store,
// with a clock that the tests move by hand. Members are built in declaration order, so fake_,
// creds_ and now_ must stand before store_, which uses them; they also outlive it on destruction.
class TokenStepTest : public ::testing::Test {
 protected:
  TokenStepTest()
      : store_(std::make_shared<platform::HttpClient>(), creds_, std::make_shared<accounts::RefreshLocks>(),
               fake_.base_url(), [this] { return now_.load(); }) {
    fake_.add_refresh_token("gmail", kEmail, "r1");
    EXPECT_TRUE(accounts::store_refresh_token(creds_, "gmail", kEmail, "r1").ok());
  }

  // Reads the credential store directly, past any cached tokens, to show what was really written
  // back.
  std::string stored() { return accounts::load_refresh_token(creds_, "gmail", kEmail).value(); }
  // Counts the refresh requests that reached the server, which tells a cached answer from a new
  // one.
  std::size_t refreshes() {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path == "/oauth/gmail/refresh";
    return n;
  }

  FakeProviders fake_;
  platform::MemoryCredentialStore creds_;
  // Atomic because the store reads the clock from the threads that some tests start.
  std::atomic<std::int64_t> now_{1'700'000'000};
  KeychainTokenStore store_;
};

TEST_F(TokenStepTest, RefreshesSendsTheExactBodyAndCachesUntilThreeHundredSecondsAreLeft) {
  // With 601 s of life, moving the clock by 300 and then by 1 lands on either side of the limit:
  // 301 s left, then exactly 300.
  fake_.set_refresh_policy({.expires_in = 601});
  auto first = refresh_account_token(store_, kEmail, "gmail");
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first->expires_at, now_ + 601);
  EXPECT_EQ(first->refresh_token, "r1");
  EXPECT_EQ(first->provider, "gmail");
  auto sent = fake_.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/oauth/gmail/refresh");
  EXPECT_EQ(sent.body, R"({"platform":"desktop","refresh_token":"r1"})");
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  // The refresh token travels in the body alone; no bearer header goes with it.
  EXPECT_EQ(sent.headers.count("authorization"), 0u);

  now_ += 300;  // 301 s left: cached
  auto cached = refresh_account_token(store_, kEmail, "gmail");
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->access_token, first->access_token);
  EXPECT_EQ(refreshes(), 1u);

  now_ += 1;  // exactly 300 s left: refreshed
  auto renewed = refresh_account_token(store_, kEmail, "gmail");
  ASSERT_TRUE(renewed.ok());
  // A different access token and a second request together show that the cache was not used.
  EXPECT_NE(renewed->access_token, first->access_token);
  EXPECT_EQ(refreshes(), 2u);
  // The new token opens the mailbox.
  fake_.add_account(fakes::Provider::Gmail, kEmail, "", {});
  platform::HttpClient http;
  auto profile = http.send(with_bearer_auth({.url = fake_.base_url() + "/gmail/v1/users/me/profile"},
                                            renewed->access_token));
  EXPECT_EQ(profile->status, 200);
}

TEST_F(TokenStepTest, ExpiresInAbsentMeansAnHourAndZeroMeansRefreshNextTime) {
  fake_.set_refresh_policy({.expires_in = std::nullopt});
  EXPECT_EQ(refresh_account_token(store_, kEmail, "gmail")->expires_at, now_ + 3600);
  fake_.set_refresh_policy({.expires_in = 0});
  // Moves to the end of the assumed hour; otherwise the first token would be answered from the
  // cache and the new policy would never be seen.
  now_ += 3600;
  EXPECT_EQ(refresh_account_token(store_, kEmail, "gmail")->expires_at, now_.load());
  // The token from the line before expired the moment it arrived, so this call sends the third
  // request.
  ASSERT_TRUE(refresh_account_token(store_, kEmail, "gmail").ok());
  EXPECT_EQ(refreshes(), 3u);

  // A huge expires_in saturates instead of wrapping into the past.
  fake_.script(Route::ApiRefresh, {.status = 200, .body = R"({"access_token":"a","expires_in":18446744073709551615})"});
  now_ += 3600;
  EXPECT_EQ(refresh_account_token(store_, kEmail, "gmail")->expires_at, std::numeric_limits<std::int64_t>::max());
}

TEST_F(TokenStepTest, RotationIsWrittenBackAndSentNextTime) {
  // A lifetime of 0 turns each call into a real refresh, so rotation happens every time without
  // moving the clock.
  fake_.set_refresh_policy({.expires_in = 0, .rotate = true});
  auto first = refresh_account_token(store_, kEmail, "gmail");
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_NE(first->refresh_token, "r1");
  // The rotated token must be in the credential store before the next call, which reads it from
  // there.
  EXPECT_EQ(stored(), first->refresh_token);
  auto second = refresh_account_token(store_, kEmail, "gmail");
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(fake_.requests().back().body, R"({"platform":"desktop","refresh_token":")" + first->refresh_token + "\"}");

  // Without rotation the entry is left as it is.
  fake_.set_refresh_policy({.expires_in = 0, .rotate = false});
  // With writes failing, a successful refresh proves that no write was attempted when the server
  // sent no new refresh token.
  creds_.fail(platform::MemoryCredentialStore::Op::Write, "store is read-only");
  ASSERT_TRUE(refresh_account_token(store_, kEmail, "gmail").ok());
  EXPECT_EQ(stored(), second->refresh_token);

  // A rotated token that cannot be stored fails the step and leaves the cache alone.
  fake_.set_refresh_policy({.expires_in = 900, .rotate = true});
  // Taken before the failing call for comparison. The write failure set above is still in force
  // and now matters, since rotation is on again.
  auto before = store_.cached("gmail", kEmail);
  auto failed = refresh_account_token(store_, kEmail, "gmail");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "database error: keyring store: store is read-only");
  EXPECT_EQ(store_.cached("gmail", kEmail)->access_token, before->access_token);
}

TEST_F(TokenStepTest, FailureTexts) {
  struct Case {
    fakes::Scripted answer;
    std::string text;
    SyncError::Kind kind;
  };
  // A refused refresh token, 400 or 401, counts as revoked, while a 500 stays a plain HTTP error.
  // Answers with status 200 can fail too: a repeated or missing access_token is a parse error, and
  // so is one with a line break, which could not be sent as a header value without starting a new
  // header line.
  const Case cases[] = {
      {{.status = 400, .body = "{}"}, "auth revoked: refresh failed for gmail:ann@gmail.test (HTTP 400)",
       SyncError::Kind::AuthRevoked},
      {{.status = 401}, "auth revoked: refresh failed for gmail:ann@gmail.test (HTTP 401)",
       SyncError::Kind::AuthRevoked},
      {{.status = 500, .body = "boom"}, "HTTP 500: refresh failed for gmail:ann@gmail.test", SyncError::Kind::Http},
      {{.status = 200, .body = R"({"access_token":"a","access_token":"b"})"},
       "parse error: duplicate member `access_token`", SyncError::Kind::Parse},
      {{.status = 200, .body = R"({"expires_in":5})"}, "parse error: missing field `access_token`",
       SyncError::Kind::Parse},
      {{.status = 200, .body = "{\"access_token\":\"a\\r\\nX-Evil: 1\"}"},
       "parse error: access_token: invalid header value", SyncError::Kind::Parse},
  };
  for (const auto& c : cases) {
    fake_.script(Route::ApiRefresh, c.answer);
    auto r = refresh_account_token(store_, kEmail, "gmail");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
    EXPECT_EQ(r.error().kind, c.kind);
    // A failed refresh leaves nothing in the cache, so the next case has to ask the server again
    // and receives its own scripted answer.
    EXPECT_FALSE(store_.cached("gmail", kEmail).has_value());
  }
  EXPECT_TRUE(check_unauthorized(500).error().is_retryable());

  // An account without a credential entry is reported as revoked, the same kind as a refused
  // token, because neither can be refreshed.
  auto missing = refresh_account_token(store_, "nobody@gmail.test", "gmail");
  EXPECT_EQ(missing.error().to_string(), "auth revoked: no refresh token for gmail:nobody@gmail.test");
  creds_.fail(platform::MemoryCredentialStore::Op::Read, "keyring locked");
  // A locked keyring is no revocation.
  EXPECT_EQ(refresh_account_token(store_, kEmail, "gmail").error().to_string(),
            "database error: keyring error: keyring locked");
}

TEST_F(TokenStepTest, CachedPathStillNeedsTheCredentialEntry) {
  ASSERT_TRUE(refresh_account_token(store_, kEmail, "gmail").ok());
  // Removes the entry while the access token stays in the store's cache.
  ASSERT_TRUE(creds_.remove(platform::kCredentialService, accounts::refresh_token_entry_name("gmail", kEmail)).ok());
  auto r = refresh_account_token(store_, kEmail, "gmail");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SyncError::Kind::AuthRevoked);
  // Still 1: the step failed on the missing entry before it sent anything.
  EXPECT_EQ(refreshes(), 1u);
}

// Two refreshes of one account at once (the poller and the refresh command) must not both send the same
// refresh token: with rotation the second would be refused, or would store an older token last.
TEST_F(TokenStepTest, ConcurrentRefreshesOfOneAccountTakeTurnsAndKeepTheNewestToken) {
  // A lifetime of 0 keeps the second call from being answered with the first one's cached token,
  // so both must refresh.
  fake_.set_refresh_policy({.expires_in = 0, .rotate = true});
  // Both answers are delayed by 150 ms so that the two calls overlap; without it the first could
  // finish before the second starts and the locking would go untested.
  fake_.script(Route::ApiRefresh, {.delay = std::chrono::milliseconds(150), .times = 2});
  // A Result must hold something from the start; this error shows up in the output if a thread
  // never assigned its result.
  Result<AccountTokens, SyncError> a = make_err(SyncError::network("not run"));
  Result<AccountTokens, SyncError> b = make_err(SyncError::network("not run"));
  std::thread first([&] { a = refresh_account_token(store_, kEmail, "gmail"); });
  std::thread second([&] { b = refresh_account_token(store_, kEmail, "gmail"); });
  first.join();
  second.join();
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  ASSERT_TRUE(b.ok()) << b.error().to_string();
  EXPECT_NE(a->refresh_token, b->refresh_token);
  // The server accepts exactly one refresh token, and it is the stored one. Had the calls stored
  // their tokens in the wrong order, the account would be left with a token that is no longer
  // accepted.
  EXPECT_EQ(fake_.refresh_tokens("gmail", kEmail), std::vector<std::string>{stored()});

  // The command layer holding the account's lock makes the step wait for it.
  auto held = store_.refresh_locks().for_account("gmail", kEmail);
  std::unique_lock lock(*held);
  std::atomic<bool> done{false};
  std::thread waiting([&] {
    EXPECT_TRUE(refresh_account_token(store_, kEmail, "gmail").ok());
    done = true;
  });
  // Gives the thread time to finish if it ignored the lock; the check below would then find done
  // set.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  // Must come before the join: the thread waits for this lock, so joining first would never
  // return.
  lock.unlock();
  waiting.join();
  EXPECT_TRUE(done.load());
}

TEST_F(TokenStepTest, TransportFailureIsNetwork) {
  // Shares creds_ with the fixture, so reading the refresh token succeeds and the failure comes
  // from the connection to a port where the fake server does not listen.
  KeychainTokenStore dead(std::make_shared<platform::HttpClient>(), creds_, std::make_shared<accounts::RefreshLocks>(),
                          "http://127.0.0.1:1", [this] { return now_.load(); });
  auto r = refresh_account_token(dead, kEmail, "gmail");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SyncError::Kind::Network);
  EXPECT_TRUE(r.error().is_retryable());
}

}  // namespace
}  // namespace dorv::sync
