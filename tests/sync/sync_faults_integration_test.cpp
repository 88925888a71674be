// A careful user's bad day for the import, on an encrypted database over real HTTP: truncated answers,
// messages failing twice, a message that always fails, a rate limit with Retry-After. Polls run as the
// loop would run them; every message must arrive exactly once, and the import must keep moving.
#include <set>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "db/database.h"
#include "platform/credential_store_memory.h"
#include "poll_fixture.h"
#include "support/temp_dir.h"
#include "sync/account_poll.h"
#include "sync/token_refresh.h"

namespace dorv::sync {
namespace {

using fakes::Provider;
using fakes::Route;
using fakes::Scripted;
using nlohmann::json;
using std::chrono::seconds;

TEST(SyncFaults, ThreeHundredMessagesUnderFaultsArriveExactlyOnceAndTheImportKeepsMoving) {
  fakes::FakeProviders fake;
  const std::string base = fake.base_url();
  ::setenv("DORV_GMAIL_API_BASE", base.c_str(), 1);
  dorv::testing::FakeShell shell;
  dorv::testing::TempDir dir;
  platform::MemoryCredentialStore keyring;
  auto conn = db::open_database("owner@gmail.test", keyring, dir.path());
  ASSERT_TRUE(conn.ok());
  db::DbState db(std::move(conn).value());
  ASSERT_TRUE(db::ensure_sync_kv_table(db).ok());

  const std::string email = "g@gmail.test";
  auto box = fakes::generate_mailbox({.provider = Provider::Gmail, .count = 300, .seed = 303});
  fake.add_account(Provider::Gmail, email, "", box);
  fake.add_refresh_token("gmail", email, "r");
  ASSERT_TRUE(accounts::store_refresh_token(shell.credentials(), "gmail", email, "r").ok());
  KeychainTokenStore tokens(std::make_shared<platform::HttpClient>(), shell.credentials(),
                            std::make_shared<accounts::RefreshLocks>(), base);

  // One message in seven fails twice (a 500, then a truncated body); every 50th answers a truncated
  // body once; one always answers 410; the first list request is rate limited for 7 s.
  const std::string always_gone = box[123].id;
  for (std::size_t i = 0; i < box.size(); ++i) {
    const std::string& id = box[i].id;
    if (id == always_gone) {
      fake.script(Route::GmailGet, Scripted{.status = 410, .body = "{}", .times = -1, .message_id = id});
    } else if (i % 7 == 3) {
      fake.script(Route::GmailGet, Scripted{.status = 500, .body = "{}", .message_id = id});
      fake.script(Route::GmailGet, Scripted{.status = 200, .body = R"({"id":")" + id + R"(","pay)", .message_id = id});
    } else if (i % 50 == 10) {
      fake.script(Route::GmailGet, Scripted{.status = 200, .body = R"({"id":")" + id + "\"", .message_id = id});
    }
  }
  fake.script(Route::GmailList, Scripted{.status = 429, .body = "{}", .headers = {{"Retry-After", "7"}}});

  testing::FakeSyncClock clock;
  BackoffTable backoff;
  platform::HttpClient client;
  std::size_t polls = 0, failed_polls = 0;
  std::multiset<std::string> announced;
  while (load_sync_phase(db, email, "gmail").kind != SyncPhase::Kind::Incremental && polls < 40) {
    ++polls;
    auto r = poll_account(db, tokens, SyncAccount{email, "gmail"}, shell, backoff, client, clock);
    if (!r) ++failed_polls;
    else
      for (const auto& m : *r) announced.insert(m.id);
    clock.advance(std::chrono::milliseconds(30'000));  // the loop's cycle while the window is shown
  }
  ASSERT_EQ(load_sync_phase(db, email, "gmail").kind, SyncPhase::Kind::Incremental) << polls << " polls";
  EXPECT_LE(polls, 15u);  // three pages: each needs its failing messages retried, never a 300 s pause
  EXPECT_LT(failed_polls, 3u * 3u);

  std::set<std::string> stored;
  {
    auto guard = db.lock();
    auto stmt = guard.value()->prepare("SELECT id FROM messages WHERE body_size_bytes > 0");
    while (stmt->step().value_or(false)) stored.insert(*stmt->get_text(0));
  }
  std::set<std::string> expected;
  for (const auto& m : box)
    if (m.id != always_gone) expected.insert(m.id);
  EXPECT_EQ(stored, expected);
  for (const auto& id : announced) EXPECT_EQ(announced.count(id), 1u) << id;  // nothing announced twice
  EXPECT_EQ(announced.size(), 299u);
  EXPECT_EQ(kv_get(db, "setaside:g@gmail.test:gmail").value(), R"({"failing":{},"set_aside":[")" + always_gone + R"("]})");
  const json complete = {{"provider", "gmail"}, {"email", email}, {"total_synced", 299}, {"set_aside", 1}};
  EXPECT_EQ(shell.emitted_payloads("sync:backfill-complete"), std::vector<json>{complete});
}

}  // namespace
}  // namespace dorv::sync
