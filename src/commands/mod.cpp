#include "commands/mod.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "commands/args.h"
#include "commands/backfill.h"
#include "commands/contacts.h"
#include "commands/crypto.h"
#include "commands/deferred.h"
#include "commands/forget.h"
#include "commands/inbox.h"
#include "commands/oauth.h"
#include "commands/ollama.h"
#include "commands/settings.h"
#include "commands/storage.h"
#include "commands/updater.h"
#include "db/db_state.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "server/server_state.h"

namespace dorv::commands {
namespace {

using nlohmann::ordered_json;
using platform::Shell;
constexpr std::string_view kLogTarget = "dorv_desktop_lib::commands";

// ---- the one command thread -------------------------------------------------------------------------

// Runs the synchronous commands of one shell, one at a time, in the order they were posted.
// Threads: post()/stop() from any thread; the worker runs the tasks. The queue is guarded by mu_.
class CommandThread {
 public:
  CommandThread() : worker_([this] { loop(); }) {}
  ~CommandThread() { stop_and_join(); }
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;  // shutting down: the call is dropped
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  // Drops the queued commands and waits for the running one to finish. From inside a command (the
  // worker itself) it cannot wait: the loop then ends after that command.
  void stop_and_join() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_one();
    std::lock_guard join_lock(join_mu_);
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopped_ = false;                     // guarded by mu_
  std::mutex join_mu_;                       // one joiner at a time
  std::thread worker_;                       // last: started once the members above exist
};

// ---- the seven commands that live here ---------------------------------------------------------------

CommandResult greet(std::string name) { return ordered_json("Hello, " + name + "! Welcome to Dorv."); }

CommandResult get_app_version() { return ordered_json(std::string(kAppVersion)); }

// This build's real target: the program is built for Linux on x86-64 only.
CommandResult get_platform_info() {
  ordered_json info = ordered_json::object();
  info["os"] = "linux";
  info["arch"] = "x86_64";
  info["version"] = std::string(kAppVersion);
  return info;
}

CommandResult get_db_status() { return ordered_json("stub: database not initialized (N1.4)"); }

CommandResult get_local_server_port(server::ServerState& state) { return ordered_json(state.port); }

CommandResult get_session_token(server::ServerState& state) { return ordered_json(state.session_token); }

CommandResult check_health() { return ordered_json("stub: health check not implemented"); }

// ---- argument extraction in table order -------------------------------------------------------------

// What a command table row asks for, one per argument in extraction order.
template <class T>
struct Req {  // required payload argument
  std::string_view key;
};
template <class T>
struct Opt {  // optional payload argument: absent, null or not-an-object payload give nullopt
  std::string_view key;
};
template <class T>
struct Inj {  // injected shared state
  std::string_view key;
  std::string_view type_name;
};
struct AppHandle {};  // the shell itself: always present

// Takes arguments one by one; after the first failure the later ones are not examined.
class Extractor {
 public:
  Extractor(Shell& shell, const Invocation& inv) : shell_(shell), args_(shell, inv) {}

  template <class T>
  T take(Req<T> spec) {
    if (error_) return T{};
    return keep(args_.required<T>(spec.key));
  }
  template <class T>
  std::optional<T> take(Opt<T> spec) {
    if (error_) return std::nullopt;
    return keep(args_.optional<T>(spec.key));
  }
  template <class T>
  std::shared_ptr<T> take(Inj<T> spec) {
    if (error_) return nullptr;
    return keep(args_.state<T>(spec.key, spec.type_name));
  }
  Shell* take(AppHandle) { return &shell_; }

  std::optional<std::string>& error() { return error_; }

 private:
  template <class T>
  T keep(Result<T, std::string> r) {
    if (!r) {
      error_ = std::move(r).error();
      return T{};
    }
    return std::move(r).value();
  }

  Shell& shell_;
  Args args_;
  std::optional<std::string> error_;
};

template <class T>
T&& pass(T& v) {
  return std::move(v);
}
template <class T>
T& pass(std::shared_ptr<T>& p) {
  return *p;
}
inline Shell& pass(Shell* p) { return *p; }

// Extracts every argument in order, then runs `body` with them; the first argument error is the answer.
template <class Body, class... Specs>
Reply call_with(Shell& shell, const Invocation& inv, Body body, Specs... specs) {
  Extractor ex(shell, inv);
  // Braced initialisation evaluates left to right: arguments are taken in table order.
  std::tuple<decltype(ex.take(specs))...> values{ex.take(specs)...};
  if (ex.error()) return make_err(std::move(*ex.error()));
  return std::apply([&](auto&... v) { return body(pass(v)...); }, values);
}

// ---- the command table ------------------------------------------------------------------------------

using Mode = CommandMode;
using Runner = Reply (*)(Shell&, const Invocation&);

struct Command {
  std::string_view name;
  Mode mode;
  Runner run;
  // An asynchronous command that may wait long (for the browser, a download, a server's readiness or
  // a lock held across one) runs on a thread of its own, so short commands always find a pool thread.
  bool waits_long = false;
};
constexpr bool kWaitsLong = true;

using db::DbState;
using server::ServerState;
using Bytes = std::vector<std::uint8_t>;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;
constexpr Inj<DbState> kDb{"db", "DbState"};
constexpr Inj<DbState> kDbState{"dbState", "DbState"};
constexpr Inj<ServerState> kServer{"state", "ServerState"};
constexpr Inj<accounts::TokenMap> kTokens{"state", "TokenMap"};
constexpr Inj<services::OllamaState> kOllama{"state", "services::OllamaState"};
constexpr AppHandle kApp{};

#define DORV_RUN(...) +[](Shell& s, const Invocation& i) { return call_with(s, i, __VA_ARGS__); }

// Grouped by name length (the lookup relies on it), in the order the lookup compares them.
constexpr Command kCommands[] = {
    // 5
    {"greet", Mode::Sync, DORV_RUN(&greet, Req<std::string>{"name"})},
    // 10
    {"tlv_encode", Mode::Sync, DORV_RUN(&tlv_encode, Req<std::vector<TlvField>>{"fields"})},
    {"tlv_decode", Mode::Sync, DORV_RUN(&tlv_decode, Req<Bytes>{"data"})},
    // 11
    {"start_oauth", Mode::Async, DORV_RUN(&start_oauth, kApp, kTokens, Req<std::string>{"provider"}), kWaitsLong},
    {"verify_hmac", Mode::Sync,
     DORV_RUN(&verify_hmac, Req<Bytes>{"data"}, Req<Bytes>{"key"}, Req<Bytes>{"expected"})},
    // 12
    {"check_health", Mode::Async, DORV_RUN(&check_health)},
    {"compute_hmac", Mode::Sync, DORV_RUN(&compute_hmac, Req<Bytes>{"data"}, Req<Bytes>{"key"})},
    // 13
    {"get_db_status", Mode::Sync, DORV_RUN(&get_db_status)},
    {"split_message", Mode::Sync,
     DORV_RUN(&split_message, Req<Bytes>{"plaintext"}, Req<u8>{"n"}, Req<u8>{"k"})},
    // 14
    {"install_update", Mode::Async, DORV_RUN(&install_update, kApp), kWaitsLong},
    {"upsert_contact", Mode::Sync, DORV_RUN(&upsert_contact, kDbState, Req<ContactUpsertPayload>{"contact"})},
    // 15
    {"get_app_version", Mode::Sync, DORV_RUN(&get_app_version)},
    {"set_storage_cap", Mode::Sync, DORV_RUN(&set_storage_cap, kDb, Req<u64>{"capMb"})},
    {"search_messages", Mode::Sync,
     DORV_RUN(&search_messages, kDb, Req<std::string>{"query"}, Opt<u32>{"limit"})},
    // 16
    {"check_for_update", Mode::Async, DORV_RUN(&check_for_update, kApp)},
    {"get_cached_inbox", Mode::Sync, DORV_RUN(&get_cached_inbox, kDb, Opt<u32>{"limit"}, Opt<u32>{"offset"})},
    // 17
    {"get_platform_info", Mode::Sync, DORV_RUN(&get_platform_info)},
    {"forget_local_data", Mode::Sync, DORV_RUN(&forget_local_data, kApp)},
    {"get_session_token", Mode::Sync, DORV_RUN(&get_session_token, kServer)},
    {"get_sync_settings", Mode::Sync, DORV_RUN(&get_sync_settings, kDb)},
    {"get_storage_usage", Mode::Sync, DORV_RUN(&get_storage_usage, kDb)},
    {"get_inbox_by_tier", Mode::Sync,
     DORV_RUN(&get_inbox_by_tier, kDb, Opt<std::string>{"tier"}, Opt<u32>{"limit"}, Opt<u32>{"offset"})},
    {"set_nudge_sent_at", Mode::Sync,
     DORV_RUN(&set_nudge_sent_at, kDbState, Req<std::string>{"email"}, Req<i64>{"timestamp"})},
    // 18
    {"disconnect_account", Mode::Sync,
     DORV_RUN(&disconnect_account, kApp, Req<std::string>{"provider"}, Req<std::string>{"email"})},
    // 19
    {"refresh_oauth_token", Mode::Async,
     DORV_RUN(&refresh_oauth_token, kApp, kTokens, Req<std::string>{"provider"}, Req<std::string>{"email"})},
    {"reconstruct_message", Mode::Sync,
     DORV_RUN(&reconstruct_message, Req<std::vector<Bytes>>{"shares"}, Req<std::vector<u32>>{"indices"},
              Req<u8>{"n"}, Req<u8>{"k"}, Req<Bytes>{"hmacKey"}, Req<Bytes>{"hmacSignature"})},
    {"update_sync_setting", Mode::Sync,
     DORV_RUN(&update_sync_setting, kDb, Req<std::string>{"key"}, Req<bool>{"value"})},
    {"get_backfill_status", Mode::Sync, DORV_RUN(&get_backfill_status, kDb)},
    {"add_pending_address", Mode::Sync,
     DORV_RUN(&add_pending_address, kDbState, Req<std::string>{"email"},
              Req<std::vector<std::string>>{"addresses"})},
    {"stop_managed_ollama", Mode::Async, DORV_RUN(&stop_managed_ollama, kOllama), kWaitsLong},
    {"save_deferred_share", Mode::Sync,
     DORV_RUN(&save_deferred_share, kDbState, Req<SaveDeferredSharePayload>{"share"})},
    // 20
    {"refetch_message_body", Mode::Async,
     DORV_RUN(&refetch_message_body, kDb, Req<std::string>{"messageId"}, Req<std::string>{"provider"})},
    {"update_message_flags", Mode::Sync,
     DORV_RUN(&update_message_flags, kDb, Req<std::string>{"id"}, Opt<bool>{"isRead"}, Opt<bool>{"isStarred"},
              Opt<bool>{"isArchived"}, Opt<bool>{"isSpam"}, Opt<bool>{"isDeleted"})},
    {"check_managed_ollama", Mode::Async, DORV_RUN(&check_managed_ollama, kOllama), kWaitsLong},
    {"start_managed_ollama", Mode::Async, DORV_RUN(&start_managed_ollama, kApp, kOllama), kWaitsLong},
    // 21
    {"get_local_server_port", Mode::Sync, DORV_RUN(&get_local_server_port, kServer)},
    {"set_store_attachments", Mode::Sync, DORV_RUN(&set_store_attachments, kDb, Req<bool>{"enabled"})},
    {"get_sent_email_bodies", Mode::Sync, DORV_RUN(&get_sent_email_bodies, kDb, Opt<i64>{"limit"})},
    {"get_pending_addresses", Mode::Sync, DORV_RUN(&get_pending_addresses, kDbState)},
    // 22
    {"get_oauth_account_info", Mode::Sync,
     DORV_RUN(&get_oauth_account_info, kTokens, Req<std::string>{"provider"}, Req<std::string>{"email"})},
    {"get_connected_accounts", Mode::Sync, DORV_RUN(&get_connected_accounts, kDb)},
    {"clear_attachment_cache", Mode::Sync, DORV_RUN(&clear_attachment_cache, kDb)},
    {"update_deferred_status", Mode::Sync,
     DORV_RUN(&update_deferred_status, kDbState, Req<std::string>{"id"}, Req<std::string>{"status"})},
    // 23
    {"get_connected_providers", Mode::Sync, DORV_RUN(&get_connected_providers, kTokens)},
    {"get_deleted_message_ids", Mode::Sync, DORV_RUN(&get_deleted_message_ids, kDb)},
    {"update_contact_metadata", Mode::Sync,
     DORV_RUN(&update_contact_metadata, kDbState, Req<std::string>{"email"})},
    {"approve_pending_address", Mode::Sync,
     DORV_RUN(&approve_pending_address, kDbState, Req<std::string>{"email"}, Req<std::string>{"address"})},
    {"dismiss_pending_address", Mode::Sync,
     DORV_RUN(&dismiss_pending_address, kDbState, Req<std::string>{"email"}, Req<std::string>{"address"})},
    {"download_managed_ollama", Mode::Async, DORV_RUN(&download_managed_ollama, kApp, kOllama), kWaitsLong},
    {"get_managed_ollama_port", Mode::Async, DORV_RUN(&get_managed_ollama_port, kOllama), kWaitsLong},
    {"get_all_deferred_shares", Mode::Sync, DORV_RUN(&get_all_deferred_shares, kDbState)},
};
#undef DORV_RUN

constexpr std::size_t kMaxNameLength = 23;
static_assert(std::size(kCommands) == 51);

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// For each name length, the range of kCommands holding the names of that length.
constexpr std::array<Span, kMaxNameLength + 1> kByLength = [] {
  std::array<Span, kMaxNameLength + 1> spans{};
  std::size_t i = 0;
  while (i < std::size(kCommands)) {
    std::size_t len = kCommands[i].name.size();
    std::size_t j = i;
    while (j < std::size(kCommands) && kCommands[j].name.size() == len) ++j;
    spans[len] = {i, j};
    i = j;
  }
  return spans;
}();

constexpr bool grouped_by_length() {
  for (std::size_t len = 0; len <= kMaxNameLength; ++len) {
    std::size_t count = 0;
    for (const auto& c : kCommands) count += c.name.size() == len ? 1 : 0;
    if (count != kByLength[len].end - kByLength[len].begin) return false;
  }
  return true;
}
static_assert(grouped_by_length(), "kCommands must keep the names of one length together");

// Exact, case-sensitive byte comparison against the names of the given length only; allocates nothing.
const Command* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength) return nullptr;
  const Span span = kByLength[name.size()];  // empty for lengths below 5 and 6 to 9
  for (std::size_t i = span.begin; i < span.end; ++i)
    if (kCommands[i].name == name) return &kCommands[i];
  return nullptr;
}

void answer(Shell& shell, const Command& command, Invocation& invocation) {
  Reply result = make_err(std::string());
  try {
    result = command.run(shell, invocation);
  } catch (...) {
    // A body that throws has a bug; the page still gets its one answer. The exception's text is not
    // logged: it may quote outside input.
    log::error(kLogTarget, "command {} failed unexpectedly", command.name);
    result = make_err("command " + std::string(command.name) + " failed unexpectedly");
  }
  invocation.resolve(std::move(result));
}

std::shared_ptr<CommandThread> command_thread(Shell& shell) {
  return shell.states().find_or_manage<CommandThread>([] { return std::make_shared<CommandThread>(); });
}

}  // namespace

std::optional<CommandMode> find_command_mode(std::string_view name) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;
  return command->mode;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool handle_invoke(Shell& shell, Invocation invocation) {
  const Command* command = find_command(invocation.command);
  if (command == nullptr) return false;
  auto task = [&shell, command, inv = std::move(invocation)]() mutable { answer(shell, *command, inv); };
  if (command->mode == Mode::Sync)
    command_thread(shell)->post(std::move(task));
  else if (command->waits_long)
    shell.runtime().spawn_long(std::move(task));
  else
    shell.runtime().spawn_blocking(std::move(task));
  return true;
}

void route_invocation(Shell& shell, Invocation invocation) {
  auto resolve = invocation.resolve;
  std::string name = invocation.command;
  if (!handle_invoke(shell, std::move(invocation))) resolve(make_err(command_not_found_text(name)));
}

void stop_command_thread(Shell& shell) {
  if (auto thread = shell.states().find<CommandThread>()) thread->stop_and_join();
}

}  // namespace dorv::commands
