// "Delete account" on this computer, through the dispatcher, on a real SQLCipher store: afterwards a
// restart is a first launch and nothing of the accounts is left, or the answer lists what is.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "app/crash.h"
#include "app/setup.h"
#include "db/database.h"
#include "db/db_state.h"
#include "db/registry.h"
#include "platform/credential_store_secret.h"
#include "support/fake_shell.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "sync/token_refresh.h"

namespace dorv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kService = "io.dorv.desktop";

// A FakeShell whose credential store is the real Secret Service of the test run.
class KeyringShell : public testing::FakeShell {
 public:
  platform::CredentialStore& credentials() override { return keyring_; }

 private:
  platform::SecretServiceCredentialStore keyring_;
};

std::string run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

// The shell's data folder under XDG_DATA_HOME, as the program resolves it.
class ForgetLocalData : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    data_dir_ = home_.path() / "io.dorv.desktop";
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // An account start-up on an encrypted store that holds `accounts` (the first is the primary), each with
  // a refresh token, as after earlier sign-ins; plus a cached attachment.
  app::AccountStartup start_with(testing::FakeShell& shell, const std::vector<db::AccountRef>& accounts) {
    shell.states().manage(std::make_shared<app::crash::CrashState>(app::crash::CrashState{data_dir_, false}));
    platform::CredentialStore& store = shell.credentials();
    EXPECT_TRUE(store.write(kService, "primary-email", accounts.front().email).ok());
    {
      auto conn = db::open_database(accounts.front().email, store, data_dir_);
      EXPECT_TRUE(conn.ok()) << conn.error().to_string();
      std::int64_t t = 1000;
      for (const auto& a : accounts) {
        EXPECT_TRUE(db::upsert_sync_state(*conn, db::new_registry_row(a.provider, a.email, t++)).ok());
        EXPECT_TRUE(accounts::store_refresh_token(store, a.provider, a.email, "refresh-" + a.email).ok());
      }
    }
    std::filesystem::create_directories(data_dir_ / "attachments" / "m1");
    std::ofstream(data_dir_ / "attachments" / "m1" / "a.pdf") << "%PDF";
    return app::init_accounts(shell, std::make_shared<platform::SyncTrigger>(), 50ms);
  }

  std::vector<std::string> files_left() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(data_dir_)) names.push_back(e.path().filename());
    return names;
  }

  testing::TempDir home_;
  std::filesystem::path data_dir_;
};

TEST_F(ForgetLocalData, LeavesNoFileOrKeyringEntryAndTheNextStartIsAFirstLaunch) {
  if (!testing::secret_service_ready()) GTEST_SKIP() << testing::kNoSecretService;
  const std::string pid = std::to_string(::getpid());
  const db::AccountRef gmail{"forget-" + pid + "@x.test", "gmail"}, outlook{"forget-" + pid + "@y.test", "outlook"};
  const std::vector<std::string> entries = {"primary-email", "connected-accounts", "dorv-db-salt-" + gmail.email,
                                            "oauth-gmail-" + gmail.email, "oauth-outlook-" + outlook.email};
  {
    KeyringShell shell;
    auto started = start_with(shell, {gmail, outlook});
    ASSERT_EQ(shell.emitted_payloads("accounts:ready"), std::vector<json>{json(2)});
    ASSERT_TRUE(std::filesystem::exists(data_dir_ / "dorv.db-wal"));  // the store is open, in WAL mode
    for (const auto& user : entries) ASSERT_TRUE(shell.credentials().read(kService, user).ok()) << user;

    auto answer = shell.call("forget_local_data");
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");
    EXPECT_EQ(answer->value().dump(), R"({"complete":true,"left":[]})");

    EXPECT_EQ(files_left(), std::vector<std::string>{});
    // The window's web data goes through its running engine (the page deletes its databases itself).
    EXPECT_EQ(shell.website_data_clears(), 1);
    for (const auto& user : entries) {
      auto read = shell.credentials().read(kService, user);
      EXPECT_TRUE(!read.ok() && read.error().is_no_entry()) << user;
    }
    // An independent Secret Service client finds nothing of the accounts either.
    const std::string listed = run("secret-tool search --all service io.dorv.desktop 2>&1");
    EXPECT_EQ(listed.find("forget-" + pid), std::string::npos) << listed;
    EXPECT_TRUE(started.accounts->accounts().empty());
    EXPECT_TRUE(shell.states().find<accounts::TokenMap>()->accounts().empty());
    // The shared handle now holds an in-memory database, usable as on a first launch.
    auto guard = started.db->lock();
    ASSERT_TRUE(guard.ok());
    EXPECT_STREQ(sqlite3_db_filename(guard->connection().raw(), "main"), "");
    EXPECT_TRUE(db::load_accounts(guard->connection()).empty());
  }
  {
    KeyringShell restarted;
    restarted.states().manage(std::make_shared<app::crash::CrashState>(app::crash::CrashState{data_dir_, false}));
    app::init_accounts(restarted, std::make_shared<platform::SyncTrigger>(), 50ms);
    EXPECT_TRUE(restarted.wait_for_event("app:first-launch", 1, 30s));
    EXPECT_EQ(restarted.emitted_payloads("accounts:ready"), std::vector<json>{json(0)});
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / "dorv.db"));
  }
}

// What cannot be removed is listed, never answered as done; and a store file that stays keeps its key,
// so it can still be opened.
TEST_F(ForgetLocalData, ListsWhatItCouldNotRemoveAndKeepsTheKeyOfAStoreFileThatStays) {
  testing::FakeShell shell;
  auto started = start_with(shell, {{"me@x.test", "gmail"}, {"me@y.test", "outlook"}});
  // A folder where the rollback journal would be cannot be removed as a file.
  std::filesystem::create_directories(data_dir_ / "dorv.db-journal" / "x");
  shell.memory_credentials().fail(platform::MemoryCredentialStore::Op::Remove, "keyring is locked");

  auto answer = shell.call("forget_local_data");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value()["complete"], false);
  const std::vector<std::string> left = answer->value()["left"];
  const std::string journal = (data_dir_ / "dorv.db-journal").string();
  EXPECT_EQ(left, (std::vector<std::string>{
                      "gmail:me@x.test: Failed to remove keychain entry: keyring is locked",
                      "outlook:me@y.test: Failed to remove keychain entry: keyring is locked",
                      "keyring entry connected-accounts: keyring is locked",
                      "file " + journal + ": Directory not empty",
                      "keyring entries primary-email and dorv-db-salt were kept for the remaining store",
                  }));
  // What could go, went: the poller polls nothing, the store file and the attachments are gone.
  EXPECT_TRUE(started.accounts->accounts().empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "dorv.db"));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "attachments"));
  shell.memory_credentials().fail(platform::MemoryCredentialStore::Op::Remove, std::nullopt);
  EXPECT_TRUE(shell.credentials().read(kService, "primary-email").ok());
}

// "Disconnect" of one account: neither this run's poller nor the next start polls it again (each poll would
// report its missing credential as a revoked token); the other account, the primary and the store stay.
TEST_F(ForgetLocalData, DisconnectingOneAccountTakesItOffThePollerNowAndAfterARestart) {
  testing::FakeShell shell;
  auto started = start_with(shell, {{"me@x.test", "gmail"}, {"me@y.test", "outlook"}});
  auto answer = shell.call("disconnect_account", json{{"provider", "outlook"}, {"email", "me@y.test"}});
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");

  using Listed = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(started.accounts->accounts(), (Listed{{"me@x.test", "gmail"}}));
  EXPECT_EQ(shell.credentials().read(kService, "connected-accounts").value(), R"([{"provider":"gmail","email":"me@x.test"}])");
  EXPECT_FALSE(shell.credentials().read(kService, "oauth-outlook-me@y.test").ok());
  EXPECT_EQ(shell.credentials().read(kService, "primary-email").value(), "me@x.test");

  auto restarted = app::init_accounts(shell, std::make_shared<platform::SyncTrigger>(), 50ms);
  EXPECT_EQ(restarted.accounts->accounts(), (Listed{{"me@x.test", "gmail"}}));
  EXPECT_EQ(shell.emitted_payloads("accounts:ready"), (std::vector<json>{json(2), json(1)}));
}

// "Disconnect" takes the account's mail out of the store (rows, bodies, full-text entries, its import
// bookkeeping); the other accounts' mail stays. Rows stored without an owner go with the last account of
// their provider, never before.
TEST_F(ForgetLocalData, DisconnectingAnAccountDeletesItsMailAndKeepsTheOthers) {
  testing::FakeShell shell;
  auto started = start_with(shell, {{"me@x.test", "gmail"}, {"me@y.test", "outlook"}, {"two@y.test", "outlook"}});
  auto sql = [&](const std::string& text) {
    auto guard = started.db->lock();
    auto ran = guard->connection().execute_batch(text);
    ASSERT_TRUE(ran.ok()) << ran.error();
  };
  auto column = [&](const std::string& query) {
    auto guard = started.db->lock();
    auto stmt = guard->connection().prepare(query);
    std::vector<std::string> out;
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->get_text(0).value());
    return out;
  };
  using Ids = std::vector<std::string>;
  //  id     provider   owner          body
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"g1", "gmail", "me@x.test"}, {"g0", "gmail", ""},        {"y1", "outlook", "me@y.test"},
      {"t1", "outlook", "two@y.test"}, {"y0", "outlook", ""},
  };
  for (const auto& [id, provider, owner] : rows)
    sql(std::string("INSERT INTO message_bodies VALUES ('") + id + "', 'quartz " + id + "');" +
        "INSERT INTO messages (id, type, provider, account_email, from_email, date, created_at) VALUES ('" + id +
        "', 'regular', '" + provider + "', '" + owner + "', 'a@b.test', 1, 1);");
  for (const char* key : {"fullsync:me@y.test:outlook:phase", "setaside:me@y.test:outlook", "me@y.test:outlook_sync_ts",
                          "fullsync:two@y.test:outlook:phase", "fullsync:me@x.test:gmail:phase"})
    sql(std::string("INSERT INTO sync_kv VALUES ('") + key + "', '{}', 1);");
  auto left = [&] {
    return std::tuple{column("SELECT id FROM messages ORDER BY id"), column("SELECT message_id FROM message_bodies ORDER BY 1"),
                      column("SELECT m.id FROM search_index s JOIN messages m ON m.rowid = s.rowid "
                             "WHERE search_index MATCH 'quartz' ORDER BY 1"),
                      column("SELECT key FROM sync_kv WHERE key LIKE '%@%' ORDER BY key")};
  };

  auto answer = shell.call("disconnect_account", json{{"provider", "outlook"}, {"email", "me@y.test"}});
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");
  // The owner-less Outlook row may be two@y's: it stays while that account is connected.
  const Ids kept = {"g0", "g1", "t1", "y0"};
  EXPECT_EQ(left(), std::tuple(kept, kept, kept,
                               Ids{"fullsync:me@x.test:gmail:phase", "fullsync:two@y.test:outlook:phase"}));

  answer = shell.call("disconnect_account", json{{"provider", "outlook"}, {"email", "two@y.test"}});
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "no answer");
  const Ids gmail = {"g0", "g1"};
  EXPECT_EQ(left(), std::tuple(gmail, gmail, gmail, Ids{"fullsync:me@x.test:gmail:phase"}));
}

}  // namespace
}  // namespace dorv
