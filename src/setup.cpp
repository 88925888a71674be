/*
 * Brings up the program's accounts, main window, tray and background sync.
 * setup_window_accounts_tray() creates the window, calls init_accounts() and then builds the tray;
 * the AccountStartup it returns is what start_background_sync() needs, so that comes later. The
 * database, token map, refresh locks and poller are registered in shell.states(), where other code
 * can look them up. Without a DesktopHost the window, tray and deep links are skipped, while the
 * accounts are still set up.
 */
#include "setup.h"

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "commands/account_registry.h"
#include "commands/token_map.h"
#include "config/endpoints.h"
#include "db/credential_entry.h"
#include "db/database.h"
#include "db/db_state.h"
#include "db/registry.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "sync/account_poll.h"
#include "sync/background.h"
#include "sync/sync_clock.h"
#include "sync/token_refresh.h"

#include "commands/deep_link.h"
#include "crash.h"
#include "lib.h"
#include "menu.h"
#include "platform/shell.h"
#include "tray.h"

namespace dorv {
namespace {

void emit_first_launch_later(platform::Shell& shell, std::chrono::milliseconds delay) {
  // The handler holds a copy of this pointer, which keeps the timer alive after the function
  // returns; a destroyed timer would cancel its wait.
  auto timer = std::make_shared<boost::asio::steady_timer>(shell.runtime().io(), delay);
  timer->async_wait([&shell, timer](const boost::system::error_code& ec) {
    if (ec) return;  // the run time is stopping
    (void)shell.emit("app:first-launch", nullptr);
    log::info(kLogTarget, "First launch detected, emitted app:first-launch");
  });
}

// A missing entry and a failed read both give nullopt, so init_accounts() treats an unreadable
// credential store like a first launch.
std::optional<std::string> read_primary_email(platform::CredentialStore& store) {
  auto entry = db::new_credential_entry(store, db::kPrimaryEmailEntry);
  if (!entry) return std::nullopt;
  auto text = entry->read();
  if (!text) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

AccountStartup init_accounts(platform::Shell& shell, std::shared_ptr<platform::SyncTrigger> sync_trigger,
                             std::chrono::milliseconds first_launch_delay) {
  platform::CredentialStore& store = shell.credentials();
  auto crash_state = shell.states().find<crash::CrashState>();
  std::filesystem::path data_dir = crash_state ? crash_state->data_dir : crash::resolve_data_dir();

  // 1-2. The primary account and its database, else an in-memory stand-in.
  std::optional<db::Connection> conn;
  auto primary = read_primary_email(store);
  if (primary) {
    auto opened = db::open_database(*primary, store, data_dir);
    if (opened) {
      log::info(kLogTarget, "Database initialized for primary account");
      conn = std::move(opened).value();
    } else {
      // The failure is only logged and `conn` stays empty, so start-up goes on with the in-memory
      // database. No first-launch event is sent, because a primary account does exist.
      log::error(kLogTarget, "Database init failed: {}", opened.error().to_string());
    }
  } else {
    emit_first_launch_later(shell, first_launch_delay);
    log::info(kLogTarget, "No primary email — using in-memory database");
  }
  if (!conn) {
    auto memory = db::open_in_memory_database();
    // There is no further fallback: the steps below all need a connection.
    if (!memory) crash::fatal_error("in-memory DB");
    conn = std::move(memory).value();
  }

  // 3. The shared handle.
  auto db = std::make_shared<db::DbState>(std::move(*conn));
  shell.states().manage(db);

  // 4-5. The registry, kept in step with its credential-store copy.
  std::vector<db::AccountRef> accounts = commands::load_or_recover_accounts(*db, store);

  // 6. The token map.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The pairs hold the provider first and the email second, whereas add_account() below takes the
  // email first. Both are strings, so the compiler would not notice a swap.
  for (const auto& a : accounts) pairs.emplace_back(a.provider, a.email);
  auto http = std::make_shared<platform::HttpClient>();
  auto token_map = std::make_shared<commands::TokenMap>(http);
  commands::seed_token_map(*token_map, store, pairs);
  shell.states().manage(token_map);

  // 7. Tell the page.
  (void)shell.emit("accounts:ready", accounts.size());
  log::info(kLogTarget, "Emitted accounts:ready ({} accounts)", accounts.size());

  // 8. The shared account store.
  auto refresh_locks = shell.states().find<commands::RefreshLocks>();
  // Locks that are already registered are reused, since refreshes exclude each other only if they
  // take the same lock objects.
  if (!refresh_locks) {
    refresh_locks = std::make_shared<commands::RefreshLocks>();
    shell.states().manage(refresh_locks);
  }
  auto account_store = std::make_shared<sync::KeychainTokenStore>(http, store, refresh_locks, config::api_base());
  for (const auto& a : accounts) account_store->add_account(a.email, a.provider);

  // 9. Newly connected accounts, for the rest of the process.
  commands::subscribe_oauth_complete(
      shell, std::make_shared<commands::OAuthCompleteHandler>(db, store, std::move(sync_trigger),
                                                              commands::add_to_token_store(account_store), data_dir));

  // 10. The geometry of the main window lives in sync_kv.
  (void)db::ensure_sync_kv_table(*db);
  // These are the same objects the handler above was given, so accounts it adds later are visible
  // through this result.
  return {db, account_store};
}


Result<AccountStartup, std::string> setup_window_accounts_tray(platform::Shell& shell, const SetupInputs& inputs,
                                                               std::uint16_t port) {
  auto desktop = shell.states().find<DesktopHost>();

  // 6-7. The application menu belongs to the first main window only.
  if (desktop) {
    MainWindowSpec spec;
    spec.url = "http://127.0.0.1:" + std::to_string(port) + "/app";
    spec.menu = app_menu();
    // The handler holds the shell by reference and the host by plain pointer, so both must outlive
    // the window's menu.
    spec.on_menu_item = [&shell, host = desktop.get()](const std::string& id) { on_menu_event(shell, *host, id); };
    if (!desktop->create_main_window(spec)) crash::fatal_error("failed to create main window");
  }

  // 8. The database and the accounts.
  AccountStartup accounts = init_accounts(shell, inputs.sync_trigger_accounts);

  // 9. The tray icon; Quit there cancels the poller's token.
  if (desktop) DORV_TRY(build_tray_icon(shell, *desktop, inputs.cancel));
  return accounts;
}

// The body starts running on its own thread here. `cancel` must be the token the body watches,
// because stop() cancels it and then waits for the body to end.
BackgroundPoller::BackgroundPoller(platform::CancellationToken cancel, std::function<void()> body)
    : cancel_(std::move(cancel)), thread_(std::move(body)) {}

// Cancels before joining, as the join would otherwise wait for a body that was never told to end.
// A second caller blocks on the mutex until the first join is done and then finds nothing to join.
// The body must not call this, since a thread cannot join itself.
void BackgroundPoller::stop() {
  cancel_.cancel();
  std::lock_guard lock(mu_);
  if (thread_.joinable()) thread_.join();
}

void start_background_sync(platform::Shell& shell, const AccountStartup& accounts, const SetupInputs& inputs,
                           bool safe_mode) {
  // The poller reads the same account store that the oauth:complete handler extends, so an account
  // connected while the program runs is polled at once, not only after the next start.
  auto http = std::make_shared<platform::HttpClient>();
  auto store = accounts.accounts;

  if (safe_mode) {
    log::warn("dorv_desktop_lib::sync::background", "Safe mode active — background sync disabled");
    // The notice is shown only if there are accounts whose sync is being withheld.
    if (!store->accounts().empty())
      (void)shell.show_notification("Dorv", "Dorv is in safe mode. Background sync is disabled.");
    return;
  }
  // The shared pointers captured here keep the database, store, trigger and HTTP client alive for
  // as long as the thread's body exists. The shell is captured by reference and must outlive the
  // poller.
  auto poller = std::make_shared<BackgroundPoller>(
      inputs.cancel, [&shell, cancel = inputs.cancel, trigger = inputs.sync_trigger_poller, db = accounts.db, store,
                      http]() mutable {
        sync::run_background_sync(shell, cancel, *trigger, *db, store, http, std::make_shared<sync::BackoffTable>(),
                                  sync::NotificationSwitches{}, sync::system_sync_clock());
      });
  // Registering the poller keeps it alive after this function returns. In safe mode none is
  // registered, so a lookup must allow for its absence.
  shell.states().manage(poller);
}

// Each address is wrapped in a one-element JSON array, the form in which deep_link_handler() is
// given its addresses.
void subscribe_deep_link_handler(platform::Shell& shell) {
  if (auto desktop = shell.states().find<DesktopHost>())
    desktop->subscribe_deep_links(
        [&shell](const std::string& url) { commands::deep_link_handler(shell, nlohmann::json::array({url})); });
}

}  // namespace dorv
