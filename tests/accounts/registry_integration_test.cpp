/*
 * Exercises what happens when a sign-in completes and how the account list is restored at
 * start-up. The handler receives a provider and an email, and the tests then look at the places it
 * changes: the credential store, the database behind a shared DbState, the poller's list and the
 * sync trigger. For a first account, the encrypted file must replace the in-memory database, and
 * the registry row must be written, before the poller is told. The later tests call the registry,
 * recovery and token seeding functions directly.
 */
#include <thread>

#include <gtest/gtest.h>

#include "accounts/account_registry.h"
#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "db/credential_entry.h"
#include "db/database.h"
#include "db/registry.h"
#include "platform/credential_store_memory.h"
#include "platform/event_bus.h"
#include "platform/runtime.h"
#include "support/fake_shell.h"
#include "sync/token_refresh.h"
#include "../commands/store_fixture.h"

namespace dorv::db {
namespace {

using accounts::OAuthCompleteHandler;
using platform::MemoryCredentialStore;

// A failed read and a missing entry both give nullopt. A test that makes reads fail must therefore
// lift the failure before it draws conclusions from this.
std::optional<std::string> secret(MemoryCredentialStore& store, std::string_view user) {
  auto read = store.read(platform::kCredentialService, user);
  if (!read) return std::nullopt;
  return *read;
}

// The zero time-out turns the wait into a question: was the trigger already notified? The token is
// local and never cancelled, so it cannot end the wait.
bool notified(platform::SyncTrigger& trigger) {
  platform::CancellationToken never;
  return trigger.wait(std::chrono::milliseconds(0), never) == platform::SyncTrigger::Wake::Notified;
}

// The handler as the set-up step wires it: the program starts on an in-memory database.
struct Fixture {
  // Declared first, so destroyed last: the directory outlives the database that may have been
  // opened inside it.
  testing::TempDir dir;
  MemoryCredentialStore store;
  // The handler replaces the connection inside this object, not the object itself, so a holder of
  // the pointer sees the new database without being told.
  std::shared_ptr<DbState> db = std::make_shared<DbState>(open_in_memory_database().value());
  std::shared_ptr<platform::SyncTrigger> trigger = std::make_shared<platform::SyncTrigger>();
  // AccountRef puts the email first, while array payloads and stored pairs put the provider first.
  // Keep this in mind when adding expected values.
  std::vector<AccountRef> poller;
  std::mutex poller_mu;
  // What a poll started at the moment the poller learns of the account would write into.
  bool poller_saw_in_memory_store = false;
  bool poller_saw_registry_row = false;
  // Stays below the members it is built from, since members are initialised in the order of their
  // declaration.
  OAuthCompleteHandler handler{db, store, trigger,
                               [this](const AccountRef& a) {
                                 // Both helpers lock the database and release it before returning,
                                 // so the two looks do not overlap. They record the state at the
                                 // moment of this call, which checks made after the handler has
                                 // returned could not show.
                                 poller_saw_in_memory_store = connection_marked();
                                 auto rows = registry();
                                 poller_saw_registry_row = std::find(rows.begin(), rows.end(), a) != rows.end();
                                 // The concurrent test runs the handler on two threads, so the
                                 // list needs its own lock.
                                 std::lock_guard lock(poller_mu);
                                 // False reports an account that was already listed, true one that
                                 // was just added. Connecting again therefore leaves a single
                                 // entry.
                                 if (std::find(poller.begin(), poller.end(), a) != poller.end()) return false;
                                 poller.push_back(a);
                                 return true;
                               },
                               dir.path()};

  std::vector<AccountRef> registry() {
    auto guard = db->lock();
    return load_accounts(guard.value().connection());
  }
  // Plants a table that nothing else creates. If connection_marked() later finds it, the
  // connection still leads to the same database; if not, the database was replaced.
  void mark_connection() {
    auto guard = db->lock();
    ASSERT_TRUE(guard.value().connection().execute_batch("CREATE TABLE marker (x);").ok());
  }
  bool connection_marked() {
    auto guard = db->lock();
    return has_table(guard.value().connection(), "marker");
  }
  static bool has_table(Connection& conn, const char* name) {
    auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1");
    stmt->bind(1, std::string_view(name));
    // COUNT(*) gives one row even when nothing matches, so the number decides, not the presence of
    // a row.
    return stmt->step().value() && stmt->get_int(0).value() > 0;
  }
};

// Walks through the whole effect of a first sign-in: primary account, encrypted file, registry
// row, stored copy, poller and trigger.
TEST(OAuthComplete, FirstAccountBecomesPrimaryAndMovesToTheEncryptedFile) {
  Fixture f;
  // Marks the in-memory database before the handler runs, so that its replacement can be seen
  // afterwards.
  f.mark_connection();
  f.handler(nlohmann::json{{"provider", "gmail"}, {"email", "first@example.com"}});
  EXPECT_EQ(secret(f.store, "primary-email"), "first@example.com");
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "dorv.db"));
  EXPECT_FALSE(f.connection_marked());  // the in-memory database was replaced
  EXPECT_EQ(f.registry(), (std::vector<AccountRef>{{"first@example.com", "gmail"}}));
  EXPECT_EQ(secret(f.store, "connected-accounts"), R"([{"provider":"gmail","email":"first@example.com"}])");
  EXPECT_EQ(f.poller, (std::vector<AccountRef>{{"first@example.com", "gmail"}}));
  // A poll that starts at once must write into the encrypted file, never into the in-memory database
  // that the swap throws away (the first sign-in's mail would be lost while its cursor moved on).
  EXPECT_FALSE(f.poller_saw_in_memory_store);
  EXPECT_TRUE(f.poller_saw_registry_row);
  // The trigger is what wakes a sync for the new account without waiting for the next interval.
  EXPECT_TRUE(notified(*f.trigger));
  auto guard = f.db->lock();
  // A new row starts idle with no last sync; the IS NULL column reads 1 for that.
  auto stmt = guard.value().connection().prepare("SELECT sync_status, last_sync_at IS NULL FROM sync_state");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_text(0).value(), "idle");
  EXPECT_EQ(stmt->get_int(1).value(), 1);
}

TEST(OAuthComplete, LaterAccountsKeepTheDatabaseAndReconnectKeepsTheOrder) {
  Fixture f;
  f.handler(nlohmann::json{{"provider", "gmail"}, {"email", "first@example.com"}});
  // Marked only now, because the first account has just replaced the database and would have taken
  // an earlier marker with it.
  f.mark_connection();
  // The array form of the payload is read by position: provider, then email.
  f.handler(nlohmann::json::array({"outlook", "second@example.com"}));
  EXPECT_TRUE(f.connection_marked());  // not reopened
  EXPECT_EQ(secret(f.store, "primary-email"), "first@example.com");
  // Connecting the primary account again keeps its created_at: it stays first, so stays primary.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // The members come in another order and with an extra one, and the payload is still accepted.
  // Had created_at been renewed, this account would now sort after the second.
  f.handler(nlohmann::json{{"email", "first@example.com"}, {"provider", "gmail"}, {"extra", 1}});
  EXPECT_EQ(f.registry(), (std::vector<AccountRef>{{"first@example.com", "gmail"}, {"second@example.com", "outlook"}}));
  EXPECT_EQ(secret(f.store, "connected-accounts"),
            R"([{"provider":"gmail","email":"first@example.com"},{"provider":"outlook","email":"second@example.com"}])");
  // Three runs of the handler but two accounts: the repeated one was not added twice.
  EXPECT_EQ(f.poller.size(), 2u);
}

TEST(OAuthComplete, BadPayloadsAndUnknownProvidersChangeNothing) {
  Fixture f;
  // The two payloads built from text are JSON strings, not parsed objects, since this constructor
  // does not parse. The first is not JSON at all; the second holds a valid object followed by
  // extra text, which must be refused as a whole. "Gmail" fails because provider names are
  // case-sensitive.
  const nlohmann::json payloads[] = {
      nlohmann::json{{"provider", "gmail"}},
      nlohmann::json{{"provider", "icloud"}, {"email", "a@example.com"}},
      nlohmann::json{{"provider", "Gmail"}, {"email", "a@example.com"}},
      nlohmann::json("{not json"),
      nlohmann::json(R"({"provider":"gmail","email":"a@example.com"} trailing)"),
      nlohmann::json::array({"gmail"}),
      nlohmann::json(42),
  };
  for (const auto& p : payloads) f.handler(p);
  EXPECT_EQ(f.store.size(), 0u);
  EXPECT_TRUE(f.registry().empty());
  EXPECT_TRUE(f.poller.empty());
  EXPECT_FALSE(notified(*f.trigger));
}

// An unreadable primary account must not be taken for a missing one. Otherwise this account would
// be made primary and a new salt stored, and an existing file could no longer be opened with it.
TEST(OAuthComplete, LockedKeyringNeverRekeysTheDatabase) {
  Fixture f;
  f.mark_connection();
  f.store.fail(MemoryCredentialStore::Op::Read, "keyring is locked");
  f.handler(nlohmann::json{{"provider", "gmail"}, {"email", "a@example.com"}});
  // Reads must work again before the checks: with the failure still set, secret() would return
  // nullopt whatever was stored.
  f.store.fail(MemoryCredentialStore::Op::Read, std::nullopt);
  EXPECT_EQ(secret(f.store, "primary-email"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "dorv.db"));
  EXPECT_TRUE(f.connection_marked());
  EXPECT_EQ(f.registry().size(), 1u);  // the account is still registered
}

// Either thread may win, so the checks name no particular primary account. What must hold is that
// finding no primary, claiming it and opening the file happen as one step.
TEST(OAuthComplete, ConcurrentFirstAccountsOpenOneDatabase) {
  Fixture f;
  std::thread a([&] { f.handler(nlohmann::json{{"provider", "gmail"}, {"email", "a@example.com"}}); });
  std::thread b([&] { f.handler(nlohmann::json{{"provider", "outlook"}, {"email", "b@example.com"}}); });
  a.join();
  b.join();
  // One primary, one salt, one key: the second run saw the first one's primary account.
  const auto primary = secret(f.store, "primary-email");
  ASSERT_TRUE(primary);
  EXPECT_TRUE(secret(f.store, "dorv-db-salt-" + *primary));
  EXPECT_EQ(f.store.size(), 3u);  // primary-email, its salt, connected-accounts
  EXPECT_EQ(f.registry().size(), 2u);
}

TEST(OAuthComplete, AnEmitFromThePageNeverReachesTheHandler) {
  Fixture f;
  platform::EventBus bus;
  bus.listen("oauth:complete", [&f](const nlohmann::json& p) { f.handler(p); });
  // Same event name and a valid payload; only the origin differs. The listener is registered, so
  // the untouched store shows that the bus held the event back.
  bus.dispatch("oauth:complete", nlohmann::json{{"provider", "gmail"}, {"email", "evil@example.com"}},
               platform::EventOrigin::Page);
  EXPECT_EQ(f.store.size(), 0u);
  EXPECT_TRUE(f.registry().empty());
}

TEST(OAuthComplete, WiredThroughTheShellIntoThePollersStore) {
  testing::FakeShell shell;
  testing::TempDir dir;
  auto db = std::make_shared<DbState>(open_in_memory_database().value());
  // The handler reaches this token store through add_to_token_store, the real callback in place of
  // the fixture's lambda.
  auto tokens = std::make_shared<sync::KeychainTokenStore>(nullptr, shell.credentials(), nullptr, "");
  accounts::subscribe_oauth_complete(
      shell, std::make_shared<accounts::OAuthCompleteHandler>(db, shell.credentials(), std::make_shared<platform::SyncTrigger>(),
                                                    sync::add_to_token_store(tokens), dir.path()));
  const nlohmann::json payload{{"provider", "outlook"}, {"email", "w@example.com"}};
  ASSERT_TRUE(shell.emit("oauth:complete", payload).ok());
  // The second, identical event must change nothing: both lists below still hold one entry.
  ASSERT_TRUE(shell.emit("oauth:complete", payload).ok());
  EXPECT_EQ(tokens->accounts(), (std::vector<std::pair<std::string, std::string>>{{"w@example.com", "outlook"}}));
  auto guard = db->lock();
  EXPECT_EQ(load_accounts(guard.value().connection()), (std::vector<AccountRef>{{"w@example.com", "outlook"}}));
}

// Registry rows take precedence over the stored copy. The copy is used only when the registry is
// empty and a primary account is known.
TEST(Registry, StartUpRecoveryTable) {
  struct Case {
    const char* name;
    bool registry_row, primary;
    std::optional<std::string> list;
    std::vector<AccountRef> expected;
  };
  // One bad entry discards the whole list, not just that entry. With a doubled email it is unclear
  // which address is meant, so the entry counts as unreadable.
  const Case cases[] = {
      {"registry wins and is copied", true, true, R"([{"provider":"outlook","email":"old@x"}])",
       {{"reg@x", "gmail"}}},
      {"reset database recovers", false, true, R"([{"email":"a@x","provider":"gmail"},["outlook","b@x"]])",
       {{"a@x", "gmail"}, {"b@x", "outlook"}}},
      {"no primary: nothing recovered", false, false, R"([{"provider":"gmail","email":"a@x"}])", {}},
      {"doubled member: unreadable", false, true, R"([{"provider":"gmail","email":"a@x","email":"b@x"}])", {}},
      {"missing member: unreadable", false, true, R"([{"provider":"gmail"}])", {}},
      {"no list", false, true, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestStore store;
    MemoryCredentialStore creds;
    if (c.registry_row) {
      auto guard = store.db().lock();
      ASSERT_TRUE(upsert_sync_state(guard.value().connection(), new_registry_row("gmail", "reg@x", 1)).ok());
    }
    if (c.primary) {
      // This address appears in none of the lists: recovery asks only whether a primary account
      // exists, not whether the list contains it.
      ASSERT_TRUE(creds.write(platform::kCredentialService, "primary-email", "p@x").ok());
    }
    if (c.list) {
      ASSERT_TRUE(creds.write(platform::kCredentialService, "connected-accounts", *c.list).ok());
    }
    EXPECT_EQ(accounts::load_or_recover_accounts(store.db(), creds), c.expected);
    auto guard = store.db().lock();
    // The recovered accounts must also be written to the registry, not merely returned, so the
    // next start finds them there.
    EXPECT_EQ(load_accounts(guard.value().connection()), c.expected);
    if (c.registry_row) {
      // The stale Outlook entry is gone: the copy is rewritten from the registry, not merged with
      // it.
      EXPECT_EQ(secret(creds, "connected-accounts"), R"([{"provider":"gmail","email":"reg@x"}])");
    }
  }
}

TEST(Registry, UpsertKeepsCreatedAtAndFailsWithItsText) {
  testing::TestStore store;
  auto guard = store.db().lock();
  auto& conn = guard.value().connection();
  ASSERT_TRUE(upsert_sync_state(conn, new_registry_row("gmail", "a@x", 100)).ok());
  // Same provider and email with a later time, 500 instead of 100. Only updated_at may take the
  // new time; created_at decides the account order and has to stay at 100.
  auto again = new_registry_row("gmail", "a@x", 500);
  again.sync_status = "error";
  ASSERT_TRUE(upsert_sync_state(conn, again).ok());
  // COUNT(*) shows that the second upsert changed the row instead of adding one. With a single
  // row, the other columns can only be that row's.
  auto stmt = conn.prepare("SELECT created_at, updated_at, sync_status, COUNT(*) FROM sync_state");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_int(0).value(), 100);
  EXPECT_EQ(stmt->get_int(1).value(), 500);
  EXPECT_EQ(stmt->get_text(2).value(), "error");
  EXPECT_EQ(stmt->get_int(3).value(), 1);
  // The provider is refused by the table's own CHECK constraint, and the database's message has to
  // reach the caller intact.
  auto bad = upsert_sync_state(conn, new_registry_row("icloud", "a@x", 1));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "query failed: failed to upsert sync state: CHECK constraint failed: "
                                     "provider IN ('gmail', 'outlook', 'yahoo')");
}

TEST(Registry, SeedingAddsOnlyAccountsWithARefreshTokenAndNeverReplaces) {
  MemoryCredentialStore creds;
  ASSERT_TRUE(accounts::store_refresh_token(creds, "gmail", "a@x", "refresh-a").ok());
  ASSERT_TRUE(accounts::store_refresh_token(creds, "outlook", "b@x", "refresh-b").ok());
  accounts::TokenMap map(nullptr);
  // This account has both a live entry and a stored refresh token, so seeding is tempted to
  // overwrite it.
  map.insert({"live-token", "b@x", "outlook", 99});
  accounts::seed_token_map(map, creds, {{"gmail", "a@x"}, {"outlook", "b@x"}, {"yahoo", "none@x"}});
  auto a = map.find("gmail", "a@x");
  ASSERT_TRUE(a);
  // A seeded entry marks the account as known but holds no usable token: the access token is empty
  // and the expiry, 0, lies in the past.
  EXPECT_EQ(a->access_token, "");
  EXPECT_EQ(a->expires_at_ms, 0);
  EXPECT_EQ(map.find("outlook", "b@x")->access_token, "live-token");
  EXPECT_FALSE(map.find("yahoo", "none@x"));
}

}  // namespace
}  // namespace dorv::db
