/*
 * Sends commands by name through a fake shell and checks the dispatcher's table, its argument
 * errors and its threading. A call passes from name lookup to argument and state extraction and
 * then to the command body; leaving out the first needed key stops it at extraction, which
 * identifies the row reached without running the body. The last tests pin the scheduling contract:
 * sync commands share one thread in call order, while async ones are answered from elsewhere after
 * the call has returned.
 */
#include "commands/mod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "accounts/token_map.h"
#include "db/db_state.h"
#include "server/server_state.h"
#include "support/fake_shell.h"

using dorv::commands::CommandMode;
using dorv::commands::find_command_mode;
using dorv::testing::FakeShell;
using nlohmann::json;
using nlohmann::ordered_json;
using Answer = dorv::Result<ordered_json, std::string>;

namespace {

// Used for failure messages, so it must cope with a missing answer as well as with both outcomes.
std::string text_of(const std::optional<Answer>& answer) {
  if (!answer) return "<no answer>";
  return answer->ok() ? "ok: " + answer->value().dump() : "error: " + answer->error();
}

// Every command with its first argument the page must send, or the first injected state it needs.
// Called with an empty object and without that state, each must answer the error for exactly that key:
// the name reached its own row of the table, and no body with outside effects ran.
struct Route {
  const char* name;
  CommandMode mode;
  const char* first_key;  // the first argument whose absence is reported
  bool injected;          // first_key is injected state (left unregistered) rather than a page argument
};

// The mode is what the dispatcher must report for the name. Several commands may name the same
// state under different keys, such as `db` and `dbState`, so the key here has to match that
// command's own wording.
const Route kRoutes[] = {
    {"tlv_encode", CommandMode::Sync, "fields", false},
    {"tlv_decode", CommandMode::Sync, "data", false},
    {"start_oauth", CommandMode::Async, "state", true},
    {"verify_hmac", CommandMode::Sync, "data", false},
    {"compute_hmac", CommandMode::Sync, "data", false},
    {"split_message", CommandMode::Sync, "plaintext", false},
    {"upsert_contact", CommandMode::Sync, "dbState", true},
    {"set_storage_cap", CommandMode::Sync, "db", true},
    {"search_messages", CommandMode::Sync, "db", true},
    {"get_cached_inbox", CommandMode::Sync, "db", true},
    {"get_session_token", CommandMode::Sync, "state", true},
    {"get_sync_settings", CommandMode::Sync, "db", true},
    {"get_storage_usage", CommandMode::Sync, "db", true},
    {"get_inbox_by_tier", CommandMode::Sync, "db", true},
    {"set_nudge_sent_at", CommandMode::Sync, "dbState", true},
    {"disconnect_account", CommandMode::Sync, "provider", false},
    {"refresh_oauth_token", CommandMode::Async, "state", true},
    {"reconstruct_message", CommandMode::Sync, "shares", false},
    {"update_sync_setting", CommandMode::Sync, "db", true},
    {"get_backfill_status", CommandMode::Sync, "db", true},
    {"add_pending_address", CommandMode::Sync, "dbState", true},
    {"stop_managed_ollama", CommandMode::Async, "state", true},
    {"save_deferred_share", CommandMode::Sync, "dbState", true},
    {"refetch_message_body", CommandMode::Async, "db", true},
    {"update_message_flags", CommandMode::Sync, "db", true},
    {"check_managed_ollama", CommandMode::Async, "state", true},
    {"start_managed_ollama", CommandMode::Async, "state", true},
    {"get_local_server_port", CommandMode::Sync, "state", true},
    {"set_store_attachments", CommandMode::Sync, "db", true},
    {"get_sent_email_bodies", CommandMode::Sync, "db", true},
    {"get_pending_addresses", CommandMode::Sync, "dbState", true},
    {"get_oauth_account_info", CommandMode::Sync, "state", true},
    {"get_connected_accounts", CommandMode::Sync, "db", true},
    {"clear_attachment_cache", CommandMode::Sync, "db", true},
    {"update_deferred_status", CommandMode::Sync, "dbState", true},
    {"get_connected_providers", CommandMode::Sync, "state", true},
    {"get_deleted_message_ids", CommandMode::Sync, "db", true},
    {"update_contact_metadata", CommandMode::Sync, "dbState", true},
    {"approve_pending_address", CommandMode::Sync, "dbState", true},
    {"dismiss_pending_address", CommandMode::Sync, "dbState", true},
    {"download_managed_ollama", CommandMode::Async, "state", true},
    {"get_managed_ollama_port", CommandMode::Async, "state", true},
    {"get_all_deferred_shares", CommandMode::Sync, "dbState", true},
    {"greet", CommandMode::Sync, "name", false},
};

}  // namespace

TEST(Dispatcher, EveryCommandReachesItsOwnArguments) {
  // No state is registered in this shell, which is what makes the injected rows fail before their
  // bodies.
  FakeShell shell;
  for (const auto& r : kRoutes) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(find_command_mode(r.name), r.mode);
    auto answer = shell.call(r.name, json::object());
    ASSERT_TRUE(answer.has_value()) << "no answer";
    ASSERT_FALSE(answer->ok()) << text_of(answer);
    std::string prefix = std::string("invalid args `") + r.first_key + "` for command `" + r.name + "`: ";
    EXPECT_EQ(answer->error().rfind(prefix, 0), 0u) << answer->error();
    // Only a missing page argument has a text that can be built from the table. For injected state
    // the rest of the message names the state's type, which the table does not hold, so the prefix
    // is all that is compared.
    if (!r.injected) {
      EXPECT_EQ(answer->error(), prefix + "command " + r.name + " missing required key " + r.first_key);
    }
  }
}

TEST(Dispatcher, InlineCommandsAnswerTheirFixedValues) {
  FakeShell shell;
  // Registered up front because two of the cases, the port and the session token, read their
  // answers from it.
  shell.states().manage(std::make_shared<dorv::server::ServerState>(dorv::server::ServerState{14201, "ab12"}));
  struct Case {
    const char* name;
    json payload;
    ordered_json expected;
  };
  // An ordered object keeps members as inserted, so os, arch, version is the order the answer must
  // have.
  ordered_json platform = ordered_json::object();
  platform["os"] = "linux";
  platform["arch"] = "x86_64";
  platform["version"] = "0.1.50";
  const Case cases[] = {
      {"greet", {{"name", " Ada "}}, "Hello,  Ada ! Welcome to Dorv."},
      {"greet", {{"name", ""}}, "Hello, ! Welcome to Dorv."},
      {"get_app_version", json::object(), "0.1.50"},
      {"get_platform_info", json::object(), platform},
      {"get_db_status", json::object(), "stub: database not initialized (N1.4)"},
      {"get_local_server_port", json::object(), 14201},
      {"get_session_token", json::object(), "ab12"},
      {"check_health", json::object(), "stub: health check not implemented"},
  };
  for (const auto& c : cases) {
    // The same call works for check_health, which is async: it hands back the answer whichever way
    // the command runs.
    auto answer = shell.call(c.name, c.payload);
    ASSERT_TRUE(answer && answer->ok()) << c.name << " " << text_of(answer);
    EXPECT_EQ(answer->value().dump(), c.expected.dump()) << c.name;  // dump: member order counts
  }
  EXPECT_EQ(find_command_mode("check_health"), CommandMode::Async);
}

TEST(Dispatcher, ThirtyNineSyncAndElevenAsyncCommands) {
  // The six commands missing from kRoutes, with their modes.
  const std::pair<const char*, CommandMode> rest[] = {
      {"get_app_version", CommandMode::Sync},  {"get_platform_info", CommandMode::Sync},
      {"get_db_status", CommandMode::Sync},    {"check_health", CommandMode::Async},
      {"check_for_update", CommandMode::Async}, {"install_update", CommandMode::Async},
  };
  // A set, so a name listed twice would leave the count below 50 and be noticed.
  std::set<std::string> names;
  int sync = 0;
  for (const auto& r : kRoutes) {
    names.insert(r.name);
    // The comparison adds 1 for a sync row and 0 for an async one. The 44 routes give 36 and the
    // list above 3 more, which makes 39 and leaves 11 async.
    sync += r.mode == CommandMode::Sync;
  }
  for (const auto& [name, mode] : rest) {
    names.insert(name);
    EXPECT_EQ(find_command_mode(name), mode) << name;
    sync += mode == CommandMode::Sync;
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(sync, 39);
}

TEST(Dispatcher, UnknownNamesAreRejectedWithTheNameAsSent) {
  FakeShell shell;
  // Near misses of real names: cut short, one character too long, other letter case, added
  // whitespace, plus strings that match nothing. A lookup that compared only a length, a prefix or
  // part of the characters would accept some of them.
  const std::string names[] = {"",
                               "gree",
                               "Greet",
                               " greet",
                               "greet ",
                               "GET_APP_VERSION",
                               "get_app_versioN",
                               "abcdef",
                               "get_db_",
                               "tlv_enco",
                               "abcdefghi",
                               "get_managed_ollama_portx",
                               std::string("greet\0", 6),
                               "get_platform_info\n"};
  for (const auto& name : names) {
    EXPECT_EQ(find_command_mode(name), std::nullopt) << name;
    // For an unknown name the dispatcher returns false and must leave the reply uncalled. The
    // error text checked below therefore does not come through that reply but from the shell's own
    // call.
    EXPECT_FALSE(dorv::commands::handle_invoke(shell, {name, json::object(), [](dorv::commands::Reply) { FAIL() << "answered"; }}));
    auto answer = shell.call(name);
    ASSERT_TRUE(answer && !answer->ok()) << text_of(answer);
    EXPECT_EQ(answer->error(), "Command " + name + " not found");
  }
}

// One shell is used throughout: the same command fails, the state is registered, and the repeated
// call succeeds. State is therefore looked up at call time, and a failed lookup is not remembered.
TEST(Dispatcher, StateRegisteredLaterIsFoundThen) {
  FakeShell shell;
  auto before = shell.call("get_session_token");
  ASSERT_TRUE(before && !before->ok());
  EXPECT_EQ(before->error(),
            "invalid args `state` for command `get_session_token`: ServerState is not available yet: the program "
            "has not set it up");
  shell.states().manage(std::make_shared<dorv::server::ServerState>(dorv::server::ServerState{1, "t"}));
  auto after = shell.call("get_session_token");
  ASSERT_TRUE(after && after->ok()) << text_of(after);
  EXPECT_EQ(after->value(), "t");

  auto no_db = shell.call("get_cached_inbox", json{{"limit", 50}});
  ASSERT_TRUE(no_db && !no_db->ok());
  EXPECT_EQ(no_db->error(),
            "invalid args `db` for command `get_cached_inbox`: DbState is not available yet: the program has not "
            "set it up");
  // An in-memory database without a schema is enough, since only the extraction of the state is
  // under test.
  auto conn = dorv::db::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok()) << conn.error();
  shell.states().manage(std::make_shared<dorv::db::DbState>(std::move(conn).value()));
  auto with_db = shell.call("get_cached_inbox", json{{"limit", 50}});
  ASSERT_TRUE(with_db.has_value());
  // Whatever the body answers (an empty database has no tables), it is no longer an argument error.
  EXPECT_TRUE(with_db->ok() || with_db->error().rfind("invalid args", 0) != 0) << text_of(with_db);

  auto tokens = shell.call("get_connected_providers");
  ASSERT_TRUE(tokens && !tokens->ok());
  EXPECT_EQ(tokens->error(),
            "invalid args `state` for command `get_connected_providers`: TokenMap is not available yet: the "
            "program has not set it up");
  // A null argument will do here for the same reason: what matters is that a TokenMap is
  // registered.
  shell.states().manage(std::make_shared<dorv::accounts::TokenMap>(nullptr));
  auto listed = shell.call("get_connected_providers");
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->ok() || listed->error().rfind("invalid args", 0) != 0) << text_of(listed);
}

TEST(Dispatcher, SyncCommandsRunOnOneThreadInCallOrderAsyncOnesElsewhere) {
  FakeShell shell;
  constexpr int kCalls = 300;
  std::mutex mu;
  std::vector<std::string> answers;  // guarded by mu
  std::set<std::thread::id> sync_threads;
  // Counts finished callbacks so that the waiting loop can look without taking the mutex.
  std::atomic<int> done{0};
  for (int i = 0; i < kCalls; ++i) {
    // Every fifth call fails in extraction: errors keep their place in the order too.
    json payload = i % 5 == 0 ? json::object() : json{{"name", std::to_string(i)}};
    // The index is captured by value because the loop moves on before the callback runs. The rest
    // is captured by reference, so the test has to wait for the callbacks before these locals go
    // away.
    shell.call_async("greet", payload, [&, i](Answer a) {
      std::lock_guard lock(mu);
      answers.push_back(a.ok() ? a.value().get<std::string>() : "error " + std::to_string(i));
      sync_threads.insert(std::this_thread::get_id());
      ++done;
    });
  }
  std::promise<std::thread::id> async_thread;
  shell.call_async("refetch_message_body", json::object(), [&](Answer a) {
    // Checked before the promise is set, because setting it lets the test thread go on.
    EXPECT_FALSE(a.ok());  // its argument error arrives from its task
    async_thread.set_value(std::this_thread::get_id());
  });
  auto async_id = async_thread.get_future();
  ASSERT_EQ(async_id.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Gives up after about ten seconds, 1000 waits of 10 ms, so a lost answer fails the size check
  // below and does not hang the test.
  for (int spin = 0; done < kCalls && spin < 1000; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Still needed after the wait: if it gave up early, callbacks may be appending at this moment.
  std::lock_guard lock(mu);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    // Call 5 gives "error 5" and call 6 "Hello, 6! Welcome to Dorv.", so one misplaced answer
    // shows up at its index.
    std::string expected = i % 5 == 0 ? "error " + std::to_string(i) : "Hello, " + std::to_string(i) + "! Welcome to Dorv.";
    ASSERT_EQ(answers[static_cast<std::size_t>(i)], expected) << "call " << i;
  }
  ASSERT_EQ(sync_threads.size(), 1u);
  // A single thread is not enough: it must also be a different one from the caller's, or a sync
  // command would block whoever sent it.
  EXPECT_NE(*sync_threads.begin(), std::this_thread::get_id());
  EXPECT_NE(async_id.get(), *sync_threads.begin());
}

TEST(Dispatcher, AsyncCallReturnsBeforeItsAnswer) {
  FakeShell shell;
  // Occupy every blocking-pool thread so the task cannot start until released.
  std::promise<void> release;
  // Eight tasks wait on the same signal, and a plain future can be waited on by just one owner; a
  // shared one is copied into each task.
  std::shared_future<void> gate = release.get_future().share();
  // The count has to cover the whole pool. With one thread left over, check_health could answer at
  // once and the timeout expected below would not happen.
  for (int i = 0; i < 8; ++i) shell.runtime().spawn_blocking([gate] { gate.wait(); });
  std::promise<Answer> answered;
  shell.call_async("check_health", json::object(), [&](Answer a) { answered.set_value(std::move(a)); });
  auto future = answered.get_future();
  // Reaching this line shows that the call returned; the timeout shows that its answer had not
  // arrived by then.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before the final wait, since the queued task gets a thread only once the blockers
  // finish.
  release.set_value();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get().value(), "stub: health check not implemented");
}
