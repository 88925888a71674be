// End to end: a 1,000-message Gmail mailbox and a 1,000-message Outlook mailbox reach an encrypted
// database through the background loop, with one failure injected in the middle of each import, then
// follow new mail incrementally.
#include <set>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "db/database.h"
#include "platform/credential_store_memory.h"
#include "poll_fixture.h"
#include "support/temp_dir.h"
#include "sync/account_poll.h"
#include "sync/background.h"
#include "sync/token_refresh.h"

namespace dorv::sync {
namespace {

using fakes::Provider;
using fakes::Route;
using fakes::Scripted;
using nlohmann::json;
using platform::SyncTrigger;
using std::chrono::milliseconds;

constexpr std::size_t kMailbox = 1000;

TEST(SyncEndToEnd, TwoThousandMessagesCompleteSearchableWithoutDuplicates) {
  fakes::FakeProviders fake;
  const std::string base = fake.base_url();
  ::setenv("DORV_GMAIL_API_BASE", base.c_str(), 1);
  ::setenv("DORV_GRAPH_API_BASE", base.c_str(), 1);
  dorv::testing::FakeShell shell;
  dorv::testing::TempDir dir;
  platform::MemoryCredentialStore keyring;
  auto conn = db::open_database("owner@gmail.test", keyring, dir.path());
  ASSERT_TRUE(conn.ok());
  db::DbState db(std::move(conn).value());
  ASSERT_TRUE(db::ensure_sync_kv_table(db).ok());

  const auto gbox = fakes::generate_mailbox({.provider = Provider::Gmail, .count = kMailbox, .seed = 101});
  const auto obox = fakes::generate_mailbox({.provider = Provider::Outlook, .count = kMailbox, .seed = 202});
  auto tokens = std::make_shared<KeychainTokenStore>(std::make_shared<platform::HttpClient>(), shell.credentials(),
                                                     std::make_shared<accounts::RefreshLocks>(), base);
  for (auto [provider, email, box] : {std::tuple{Provider::Gmail, "g@gmail.test", &gbox},
                                      std::tuple{Provider::Outlook, "o@outlook.test", &obox}}) {
    const std::string name = provider == Provider::Gmail ? "gmail" : "outlook";
    fake.add_account(provider, email, "", *box);
    fake.add_refresh_token(name, email, "r-" + std::string(email));
    ASSERT_TRUE(accounts::store_refresh_token(shell.credentials(), name, email, "r-" + std::string(email)).ok());
    tokens->add_account(email, name);
  }

  // One failure in the middle of each import: a message request and a list page.
  bool gmail_failed = false, outlook_failed = false;
  shell.listen("sync:backfill-progress", [&](const json& p) {
    if (p["fetched"] == 500 && p["provider"] == "gmail" && !gmail_failed) {
      gmail_failed = true;
      fake.script(Route::GmailGet, Scripted{.status = 503, .body = "{}"});
    }
    if (p["fetched"] == 500 && p["provider"] == "outlook" && !outlook_failed) {
      outlook_failed = true;
      fake.script(Route::GraphList, Scripted{.status = 500, .body = "{}"});
    }
  });

  testing::FakeSyncClock clock;
  const auto late = fakes::generate_mailbox({.provider = Provider::Gmail, .count = 3, .seed = 303});
  const auto late_outlook = fakes::generate_mailbox({.provider = Provider::Outlook, .count = 3, .seed = 404});
  int follow_cycles = -1;
  clock.on_wait = [&](std::size_t n, milliseconds) -> std::optional<SyncTrigger::Wake> {
    if (n > 60) return SyncTrigger::Wake::Cancelled;  // bound: the test fails below
    const bool done = load_sync_phase(db, "g@gmail.test", "gmail").kind == SyncPhase::Kind::Incremental &&
                      load_sync_phase(db, "o@outlook.test", "outlook").kind == SyncPhase::Kind::Incremental;
    if (done && follow_cycles < 0) {  // both imported: new mail arrives on both sides
      for (const auto& m : late) fake.add_message("g@gmail.test", m);
      for (const auto& m : late_outlook) fake.add_message("o@outlook.test", m);
      fake.delete_message("g@gmail.test", gbox[7].id);
      fake.delete_message("o@outlook.test", obox[7].id);
      follow_cycles = 0;
    } else if (follow_cycles >= 0 && ++follow_cycles == 2) {
      return SyncTrigger::Wake::Cancelled;
    }
    return std::nullopt;
  };
  platform::CancellationToken cancel;
  SyncTrigger trigger;
  run_background_sync(shell, cancel, trigger, db, tokens, std::make_shared<platform::HttpClient>(),
                      std::make_shared<BackoffTable>(), NotificationSwitches{}, clock);

  ASSERT_TRUE(gmail_failed && outlook_failed);
  ASSERT_EQ(follow_cycles, 2) << "the imports did not finish in 60 cycles";
  // The Outlook list page failed outright; the Gmail poll whose message failed still made progress, so
  // it answered what it stored and the next poll fetched the missing message without an error.
  EXPECT_EQ(shell.emitted_payloads("sync:error").size(), 1u);

  auto column = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto guard = db.lock();
    auto stmt = guard.value()->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (stmt.ok() && stmt->step().value_or(false)) out.push_back(stmt->get_text(0).value_or(""));
    return out;
  };
  // Complete and without duplicates: exactly the fake mailboxes' ids, minus the two deleted.
  std::set<std::string> want;
  for (const auto* box : {&gbox, &obox, &late, &late_outlook})
    for (const auto& m : *box) want.insert(m.id);
  want.erase(gbox[7].id);
  want.erase(obox[7].id);
  const auto ids = column("SELECT id FROM messages");
  EXPECT_EQ(ids.size(), want.size());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), want);
  EXPECT_EQ(column("SELECT id FROM messages WHERE body_size_bytes = 0"), std::vector<std::string>{});
  EXPECT_EQ(column("SELECT CAST(COUNT(*) AS TEXT) FROM search_index"), std::vector<std::string>{std::to_string(want.size())});

  // Searchable: a message of each import and each late arrival is found by its subject.
  for (const auto* m : {&gbox[500], &obox[500], &late[1], &late_outlook[2]}) {
    std::string phrase = "\"";
    for (char c : m->subject) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += "\"";
    auto guard = db.lock();
    auto stmt = guard.value()->prepare(
        "SELECT m.id FROM search_index s JOIN messages m ON m.rowid = s.rowid WHERE search_index MATCH ?1");
    ASSERT_TRUE(stmt.ok());
    stmt->bind(1, std::string_view("subject:" + phrase));
    std::set<std::string> found;
    while (stmt->step().value_or(false)) found.insert(stmt->get_text(0).value_or(""));
    EXPECT_TRUE(found.count(m->id)) << m->subject;
  }
  // The late arrivals reached the page in "sync:new-messages".
  std::set<std::string> announced;
  for (const auto& p : shell.emitted_payloads("sync:new-messages"))
    for (const auto& m : p["messages"]) announced.insert(m["id"].get<std::string>());
  for (const auto* box : {&late, &late_outlook})
    for (const auto& m : *box) EXPECT_TRUE(announced.count(m.id)) << m.id;
}

}  // namespace
}  // namespace dorv::sync
