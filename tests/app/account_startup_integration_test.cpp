// The account start-up of the set-up step in its four situations, on real SQLCipher files.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "accounts/token_map.h"
#include "app/crash.h"
#include "app/run.h"
#include "db/database.h"
#include "db/db_state.h"
#include "db/registry.h"
#include "platform/credential_store_memory.h"
#include "platform/runtime.h"
#include "accounts/keyring_notice.h"
#include "platform/log.h"
#include "app/setup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "sync/sync_state.h"
#include "sync/token_refresh.h"

namespace dorv::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Credentials planted under this service name must be found by the start-up code, so the two names
// have to agree.
constexpr const char* kService = "io.dorv.desktop";

// Reads the raw bytes, so two calls can prove a file unchanged. A file that cannot be opened gives
// an empty string, and two missing files would compare equal.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Prepares what start-up will find: credentials in a fake shell, a data directory and, where
// needed, an encrypted database. A test sets these up first, then calls init_accounts and looks at
// events, notifications, credentials and registry.
class AccountStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // init_accounts receives no directory as an argument; the crash state registered here is what
    // ties it to this test's directory.
    shell_.states().manage(std::make_shared<crash::CrashState>(crash::CrashState{dir_.path(), false}));
  }
  void store(const char* user, const std::string& text) {
    ASSERT_TRUE(shell_.credentials().write(kService, user, text).ok());
  }
  std::optional<std::string> stored(const char* user) {
    auto r = shell_.credentials().read(kService, user);
    return r ? std::optional<std::string>(r.value()) : std::nullopt;
  }
  // An encrypted database for `primary` holding registry rows for `accounts`, oldest first.
  void make_database(const std::string& primary, const std::vector<db::AccountRef>& accounts) {
    // Opening the database creates the file and stores its salt in the shell's credentials, so
    // start-up can derive the same key. The primary-email entry is not written here; tests add it
    // themselves. The connection closes when this method returns, before start-up opens the file.
    auto conn = db::open_database(primary, shell_.credentials(), dir_.path());
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    std::int64_t t = 1000;
    // Rows get 1000, 1001 and so on as created_at, which fixes the order in which they are loaded.
    for (const auto& a : accounts) ASSERT_TRUE(db::upsert_sync_state(*conn, db::new_registry_row(a.provider, a.email, t++)).ok());
  }
  std::vector<db::AccountRef> registry(db::DbState& db) {
    auto guard = db.lock();
    // A failed lock also gives an empty list, so an expected empty registry says less than an
    // expected filled one.
    return guard ? db::load_accounts(guard->connection()) : std::vector<db::AccountRef>{};
  }

  testing::TempDir dir_;
  testing::FakeShell shell_;
};

TEST_F(AccountStartupTest, NoPrimaryAccountUsesMemoryAndAnnouncesAFirstLaunch) {
  const std::string copy = R"([{"provider":"gmail","email":"old@x.test"}])";
  // A leftover copy without a primary account: it must be neither recovered from nor overwritten.
  store("connected-accounts", copy);
  auto started = init_accounts(shell_, std::make_shared<platform::SyncTrigger>(), 50ms);
  ASSERT_TRUE(started.db);
  // The registered database and the returned one must be the same object, so that a later swap
  // reaches users of both.
  EXPECT_EQ(shell_.states().find<db::DbState>(), started.db);
  EXPECT_TRUE(shell_.states().find<accounts::TokenMap>());
  // The payload is the number of accounts. The event is sent even when there are none.
  EXPECT_EQ(shell_.emitted_payloads("accounts:ready"), std::vector<json>{json(0)});
  EXPECT_TRUE(registry(*started.db).empty());
  EXPECT_EQ(stored("connected-accounts"), copy);  // neither read nor written
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "dorv.db"));
  // This event comes after a delay, on its own time, so the test waits for it instead of checking
  // at once.
  EXPECT_TRUE(shell_.wait_for_event("app:first-launch", 1, 30s));
  EXPECT_EQ(shell_.emitted_payloads("app:first-launch"), std::vector<json>{json(nullptr)});
  EXPECT_TRUE(sync::kv_set(*started.db, "window_state", "{}").ok());  // sync_kv exists

  // A newly connected account reaches the poller's account list through the subscribed handler.
  (void)shell_.emit("oauth:complete", json{{"provider", "gmail"}, {"email", "new@x.test"}});
  auto listed = started.accounts->accounts();
  // Looks for the entry instead of comparing the whole list, as only its presence matters here.
  EXPECT_NE(std::find(listed.begin(), listed.end(), std::pair<std::string, std::string>{"new@x.test", "gmail"}),
            listed.end());
}

TEST_F(AccountStartupTest, PrimaryWithRowsRewritesTheCopyInRowOrder) {
  make_database("me@x.test", {{"me@x.test", "gmail"}, {"me@y.test", "outlook"}});
  store("primary-email", "me@x.test");
  // An empty copy next to two registry rows: the rows win and the copy is rewritten from them.
  store("connected-accounts", "[]");
  auto started = init_accounts(shell_, std::make_shared<platform::SyncTrigger>(), 50ms);
  EXPECT_EQ(shell_.emitted_payloads("accounts:ready"), std::vector<json>{json(2)});
  EXPECT_EQ(stored("connected-accounts"),
            R"([{"provider":"gmail","email":"me@x.test"},{"provider":"outlook","email":"me@y.test"}])");
  EXPECT_EQ(started.accounts->accounts(),
            (std::vector<std::pair<std::string, std::string>>{{"me@x.test", "gmail"}, {"me@y.test", "outlook"}}));
  // Absence can only be shown by waiting. 200 ms is four times the 50 ms delay given to
  // init_accounts, so a wrongly planned announcement would have arrived by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(shell_.emitted_payloads("app:first-launch").empty());
}

TEST_F(AccountStartupTest, PrimaryWithEmptyRegistryRecoversFromTheCopy) {
  struct Case {
    // The first list mixes objects, a provider-first pair and an entry with an unknown extra
    // member, and yields 3 accounts. The second has one good entry and one without an email, and
    // yields 0, not 1: a damaged copy is refused as a whole.
    std::string copy;
    size_t expected;
  } cases[] = {
      {R"([{"provider":"gmail","email":"a@x.test"},["outlook","b@x.test"],{"email":"c@x.test","provider":"yahoo","name":"C"}])",
       3},
      {R"([{"provider":"gmail","email":"a@x.test"},{"provider":"outlook"}])", 0},
  };
  for (const auto& c : cases) {
    // Each case needs its own shell and directory; with the fixture's, the first case's accounts
    // and events would still be there.
    testing::FakeShell shell;
    testing::TempDir dir;
    shell.states().manage(std::make_shared<crash::CrashState>(crash::CrashState{dir.path(), false}));
    // The returned connection is dropped at once. What remains is an encrypted file with an empty
    // registry and its salt in the credentials.
    ASSERT_TRUE(db::open_database("a@x.test", shell.credentials(), dir.path()).ok());
    ASSERT_TRUE(shell.credentials().write(kService, "primary-email", "a@x.test").ok());
    ASSERT_TRUE(shell.credentials().write(kService, "connected-accounts", c.copy).ok());
    auto started = init_accounts(shell, std::make_shared<platform::SyncTrigger>(), 50ms);
    EXPECT_EQ(shell.emitted_payloads("accounts:ready"), std::vector<json>{json(c.expected)}) << c.copy;
    EXPECT_EQ(registry(*started.db).size(), c.expected) << c.copy;
  }
}

TEST_F(AccountStartupTest, UnopenableFileFallsBackToMemoryAndRecoversThere) {
  store("primary-email", "me@x.test");
  store("connected-accounts", R"([{"provider":"gmail","email":"me@x.test"}])");
  // The file has to be made while the right salt is in use, before the next statement replaces it.
  make_database("me@x.test", {});
  // Another key: the stored salt no longer matches the file, which must stay as it was.
  store("dorv-db-salt-me@x.test", std::string(64, '0'));
  // Taken after the file is complete and before start-up runs, so any write by start-up would
  // show.
  std::string before = slurp(dir_.path() / "dorv.db");
  auto started = init_accounts(shell_, std::make_shared<platform::SyncTrigger>(), 50ms);
  EXPECT_EQ(slurp(dir_.path() / "dorv.db"), before);
  // The count of 1 comes from the stored copy, recovered into the in-memory database that stands
  // in for the file.
  EXPECT_EQ(shell_.emitted_payloads("accounts:ready"), std::vector<json>{json(1)});
  EXPECT_EQ(registry(*started.db), (std::vector<db::AccountRef>{{"me@x.test", "gmail"}}));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(shell_.emitted_payloads("app:first-launch").empty());
}

// A locked or unreachable keyring is not "no primary account": no first launch is announced, the user is
// asked to unlock it, and the accounts load as soon as it can be read, without a restart.
TEST_F(AccountStartupTest, LockedKeyringIsNoFirstLaunchAndAccountsLoadOnceUnlocked) {
  make_database("me@x.test", {{"me@x.test", "gmail"}});
  store("primary-email", "me@x.test");
  store("connected-accounts", R"([{"provider":"gmail","email":"me@x.test"}])");
  // With a refresh token stored, the account can be seeded into the token map once the keyring
  // opens, which is checked at the end.
  store("oauth-gmail-me@x.test", "refresh");
  const std::string file = slurp(dir_.path() / "dorv.db");
  // Set only after the credentials and the file are in place, since opening the database reads the
  // keyring as well.
  shell_.memory_credentials().fail(platform::MemoryCredentialStore::Op::Read, "Cannot prompt: the keyring is locked");

  auto trigger = std::make_shared<platform::SyncTrigger>();
  auto started = init_accounts(shell_, trigger, 20ms, 20ms);
  // Start-up does not wait for the keyring: it reports 0 accounts at once and carries on.
  EXPECT_EQ(shell_.emitted_payloads("accounts:ready"), std::vector<json>{json(0)});
  ASSERT_EQ(shell_.notifications().size(), 1u);
  EXPECT_EQ(shell_.notifications()[0].body, kUnlockKeyringNotice);
  EXPECT_TRUE(started.accounts->accounts().empty());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(shell_.emitted_payloads("app:first-launch").empty());
  // The encrypted file must not be recreated or rekeyed while its salt cannot be read.
  EXPECT_EQ(slurp(dir_.path() / "dorv.db"), file);
  EXPECT_TRUE(registry(*started.db).empty());  // the in-memory stand-in meanwhile

  // Lifting the failure sends no signal to the program, so the accounts can load only if the
  // start-up code looks at the keyring again by itself.
  shell_.memory_credentials().fail(platform::MemoryCredentialStore::Op::Read, std::nullopt);

  // Waits for the second event, as the first was sent with 0 accounts. Everything below is read as
  // soon as it arrives, so the database swap, the account list, the token map and the trigger must
  // be finished before it is sent.
  ASSERT_TRUE(shell_.wait_for_event("accounts:ready", 2, 30s));
  EXPECT_EQ(shell_.emitted_payloads("accounts:ready"), (std::vector<json>{json(0), json(1)}));
  // The pointer is the one returned at start-up; the file's connection has taken the place of the
  // in-memory one inside it.
  EXPECT_EQ(registry(*started.db), (std::vector<db::AccountRef>{{"me@x.test", "gmail"}}));  // the file's
  EXPECT_EQ(started.accounts->accounts(), (std::vector<std::pair<std::string, std::string>>{{"me@x.test", "gmail"}}));
  EXPECT_TRUE(shell_.states().find<accounts::TokenMap>()->find("gmail", "me@x.test").has_value());
  // A zero time-out means the notification must already be pending.
  EXPECT_EQ(trigger->wait(0ms, platform::CancellationToken{}), platform::SyncTrigger::Wake::Notified);
  EXPECT_TRUE(shell_.emitted_payloads("app:first-launch").empty());
}

// No Secret Service on the bus at all: the user learns once that sign-ins cannot be kept, and it is logged.
TEST_F(AccountStartupTest, NoSecretServiceOnTheBusIsSaidOnceInsteadOfAskingToUnlock) {
  // This registered state is what receives the finding that no service exists, which must lead to
  // a different notice from a locked keyring's.
  shell_.states().manage(std::make_shared<accounts::SecretServiceMissing>());
  shell_.memory_credentials().fail(platform::MemoryCredentialStore::Op::Read,
                                   "The name org.freedesktop.secrets was not provided by any .service files");
  log::set_filter("dorv_desktop_lib=warn");
  std::vector<std::string> lines;
  // The sink keeps a reference to the local vector and is shared by the whole process. It is
  // therefore removed right after start-up, before an assertion can leave the test early.
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  auto started = init_accounts(shell_, std::make_shared<platform::SyncTrigger>(), 20ms, 20ms);
  log::set_sink({});
  log::set_filter("");
  // Exactly one notice: the request to unlock must not be shown as well, since there is nothing to
  // unlock.
  ASSERT_EQ(shell_.notifications().size(), 1u);
  EXPECT_EQ(shell_.notifications()[0].body, accounts::kNoKeyringNotice);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("No Secret Service (org.freedesktop.secrets) on the session bus: sign-ins cannot be kept") !=
           std::string::npos;
  }));
  EXPECT_EQ(shell_.emitted_payloads("accounts:ready"), std::vector<json>{json(0)});
}

TEST_F(AccountStartupTest, SafeModeStartsNoPollerAndNotifiesOnlyWithAccounts) {
  auto started = init_accounts(shell_, std::make_shared<platform::SyncTrigger>(), 50ms);
  SetupInputs inputs;
  inputs.sync_trigger_poller = std::make_shared<platform::SyncTrigger>();
  start_background_sync(shell_, started, inputs, /*safe_mode=*/true);
  // Without accounts there is no sync to miss, so safe mode says nothing.
  EXPECT_TRUE(shell_.notifications().empty());
  started.accounts->add_account("a@x.test", "gmail");
  start_background_sync(shell_, started, inputs, true);
  ASSERT_EQ(shell_.notifications().size(), 1u);
  EXPECT_EQ(shell_.notifications()[0].body, "Dorv is in safe mode. Background sync is disabled.");
  // Checked after both safe-mode calls: neither may have registered a poller, with or without
  // accounts.
  EXPECT_FALSE(shell_.states().find<BackgroundPoller>());

  // Outside safe mode the poller runs until its token is cancelled.
  start_background_sync(shell_, started, inputs, false);
  auto poller = shell_.states().find<BackgroundPoller>();
  ASSERT_TRUE(poller);
  poller->stop();
  // stop() must reach the token carried in the inputs, which shows that the poller runs on that
  // token and not on one of its own.
  EXPECT_TRUE(inputs.cancel.is_cancelled());
}

}  // namespace
}  // namespace dorv::app
