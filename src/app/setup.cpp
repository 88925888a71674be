#include "app/setup.h"

#include <atomic>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "accounts/account_registry.h"
#include "accounts/token_map.h"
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

#include "accounts/deep_link.h"
#include "app/crash.h"
#include "accounts/keyring_notice.h"
#include "app/run.h"
#include "desktop/menu.h"
#include "platform/shell.h"
#include "desktop/tray.h"

namespace dorv::app {
namespace {

void emit_first_launch_later(platform::Shell& shell, std::chrono::milliseconds delay) {
  auto timer = std::make_shared<boost::asio::steady_timer>(shell.runtime().io(), delay);
  timer->async_wait([&shell, timer](const boost::system::error_code& ec) {
    if (ec) return;  // the run time is stopping
    (void)shell.emit("app:first-launch", nullptr);
    log::info(kLogTarget, "First launch detected, emitted app:first-launch");
  });
}

// The primary account's address; none when nothing is stored. A store that cannot be read (locked,
// no Secret Service on the bus) is its own answer: it says nothing about whether an account exists.
Result<std::optional<std::string>, platform::CredentialError> read_primary_email(platform::CredentialStore& store) {
  auto entry = db::new_credential_entry(store, db::kPrimaryEmailEntry);
  if (!entry) return make_err(std::move(entry).error());
  auto text = entry->read();
  if (text) return std::optional<std::string>(std::move(text).value());
  if (text.error().is_no_entry()) return std::optional<std::string>{};
  return make_err(std::move(text).error());
}

// The encrypted database of `primary`, or none after logging why it cannot be opened.
std::optional<db::Connection> open_primary_database(const std::string& primary, platform::CredentialStore& store,
                                                    const std::filesystem::path& data_dir) {
  auto opened = db::open_database(primary, store, data_dir);
  if (!opened) {
    log::error(kLogTarget, "Database init failed: {}", opened.error().to_string());
    return std::nullopt;
  }
  log::info(kLogTarget, "Database initialized for primary account");
  return std::move(opened).value();
}

// The same, opened on a worker thread while the main thread keeps serving the window, which the set-up
// step has just opened: the key derivation (600,000 PBKDF2 rounds) then overlaps the start of the web
// process and the loading of the page instead of holding both back. The set-up step still goes on only
// once the store is open, and page commands wait for it (DesktopHost::wait_serving_window).
std::optional<db::Connection> open_primary_database_serving_window(platform::Shell& shell, desktop::DesktopHost& desktop,
                                                                   const std::string& primary,
                                                                   platform::CredentialStore& store,
                                                                   const std::filesystem::path& data_dir) {
  struct Opening {
    std::atomic<bool> done{false};
    std::optional<db::Connection> conn;
  };
  auto opening = std::make_shared<Opening>();
  std::thread worker([&shell, &primary, &store, &data_dir, opening] {
    log::debug(kStartupTarget, "store opening");
    opening->conn = open_primary_database(primary, store, data_dir);
    log::debug(kStartupTarget, "store open");
    opening->done.store(true);
    shell.run_on_main([] {});  // wakes the main loop that waits below
  });
  desktop.wait_serving_window([&] { return opening->done.load(); });
  worker.join();
  return std::move(opening->conn);
}

void seed_and_announce(platform::Shell& shell, const std::vector<db::AccountRef>& registered,
                       accounts::TokenMap& token_map) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& a : registered) pairs.emplace_back(a.provider, a.email);
  accounts::seed_token_map(token_map, shell.credentials(), pairs);
  (void)shell.emit("accounts:ready", registered.size());
  log::info(kLogTarget, "Emitted accounts:ready ({} accounts)", registered.size());
}

// Loads the accounts once a keyring that could not be read at start can be read: asks again every
// `interval` until it answers. Then it opens the primary account's database in place of the in-memory
// stand-in, loads the registry, hands the accounts to the poller and wakes it, seeds the token map and
// announces accounts:ready. A keyring that turns out to hold no primary account makes this a
// first launch after all. Runs on the run time; ends with it.
class KeyringWait : public std::enable_shared_from_this<KeyringWait> {
 public:
  KeyringWait(platform::Shell& shell, std::shared_ptr<db::DbState> db, std::shared_ptr<accounts::TokenMap> token_map,
              std::shared_ptr<sync::KeychainTokenStore> accounts, std::shared_ptr<platform::SyncTrigger> trigger,
              std::filesystem::path data_dir, std::chrono::milliseconds interval)
      : shell_(shell),
        db_(std::move(db)),
        token_map_(std::move(token_map)),
        accounts_(std::move(accounts)),
        trigger_(std::move(trigger)),
        data_dir_(std::move(data_dir)),
        interval_(interval),
        timer_(shell.runtime().io()) {}

  void schedule() {
    timer_.expires_after(interval_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;  // the run time is stopping
      // Deriving the database key takes a noticeable time: not on the timer's thread.
      self->shell_.runtime().spawn_blocking([self] { self->attempt(); });
    });
  }

 private:
  void attempt() {
    platform::CredentialStore& store = shell_.credentials();
    // A read of a locked entry asks the user to unlock the keyring; the start asked once already, so
    // this waits quietly until the keyring is unlocked (or reachable) before reading again.
    auto locked = store.locked(platform::kCredentialService, db::kPrimaryEmailEntry);
    if (!locked || locked.value()) {
      schedule();
      return;
    }
    auto primary = read_primary_email(store);
    if (!primary) {
      schedule();
      return;
    }
    if (!primary.value()) {
      (void)shell_.emit("app:first-launch", nullptr);
      log::info(kLogTarget, "Keyring unlocked, no primary account: emitted app:first-launch");
      return;
    }
    if (auto conn = open_primary_database(*primary.value(), store, data_dir_)) {
      if (!db_->replace(std::move(*conn))) return;  // poisoned: nothing can use it
      (void)db::ensure_sync_kv_table(*db_);
    }
    std::vector<db::AccountRef> accounts = accounts::load_or_recover_accounts(*db_, store);
    for (const auto& a : accounts) sync::add_to_token_store(accounts_)(a);
    log::info(kLogTarget, "Keyring unlocked: {} account(s) loaded", accounts.size());
    // The poller is woken before accounts:ready goes out, so whoever hears it finds the start-up done.
    if (trigger_) trigger_->notify();
    seed_and_announce(shell_, accounts, *token_map_);
  }

  platform::Shell& shell_;
  std::shared_ptr<db::DbState> db_;
  std::shared_ptr<accounts::TokenMap> token_map_;
  std::shared_ptr<sync::KeychainTokenStore> accounts_;
  std::shared_ptr<platform::SyncTrigger> trigger_;
  std::filesystem::path data_dir_;
  std::chrono::milliseconds interval_;
  boost::asio::steady_timer timer_;
};

}  // namespace

AccountStartup init_accounts(platform::Shell& shell, std::shared_ptr<platform::SyncTrigger> sync_trigger,
                             std::chrono::milliseconds first_launch_delay, std::chrono::milliseconds keyring_retry) {
  platform::CredentialStore& store = shell.credentials();
  auto crash_state = shell.states().find<crash::CrashState>();
  std::filesystem::path data_dir = crash_state ? crash_state->data_dir : crash::resolve_data_dir();

  // 1-2. The primary account and its database, else an in-memory stand-in.
  std::optional<db::Connection> conn;
  auto primary = read_primary_email(store);
  const bool keyring_unreadable = !primary;
  if (keyring_unreadable) {
    log::warn(kLogTarget, "Keyring cannot be read, accounts wait for it: {}", primary.error().message);
    // With no keyring service at all, asking to unlock one would not help: that is said instead.
    if (!accounts::explain_missing_keyring(shell)) {
      if (auto shown = shell.show_notification("Dorv", kUnlockKeyringNotice); !shown)
        log::warn(kLogTarget, "Failed to show notification: {}", shown.error());
    }
  } else if (primary.value()) {
    if (auto desktop = shell.states().find<desktop::DesktopHost>())
      conn = open_primary_database_serving_window(shell, *desktop, *primary.value(), store, data_dir);
    else
      conn = open_primary_database(*primary.value(), store, data_dir);
  } else {
    emit_first_launch_later(shell, first_launch_delay);
    log::info(kLogTarget, "No primary email — using in-memory database");
  }
  if (!conn) {
    auto memory = db::open_in_memory_database();
    if (!memory) crash::fatal_error("in-memory DB");
    conn = std::move(memory).value();
  }

  // 3. The shared handle.
  auto db = std::make_shared<db::DbState>(std::move(*conn));
  shell.states().manage(db);

  // 4-5. The registry, kept in step with its credential-store copy.
  std::vector<db::AccountRef> registered = accounts::load_or_recover_accounts(*db, store);

  // 6-7. The token map; tell the page. Its requests (sign-in code exchange, refreshes) end on Quit.
  auto http = std::make_shared<platform::HttpClient>(&shell.runtime().shutdown_token());
  auto token_map = std::make_shared<accounts::TokenMap>(http);
  seed_and_announce(shell, registered, *token_map);
  shell.states().manage(token_map);

  // 8. The shared account store.
  auto refresh_locks = shell.states().find<accounts::RefreshLocks>();
  if (!refresh_locks) {
    refresh_locks = std::make_shared<accounts::RefreshLocks>();
    shell.states().manage(refresh_locks);
  }
  auto account_store = std::make_shared<sync::KeychainTokenStore>(http, store, refresh_locks, config::api_base());
  for (const auto& a : registered) account_store->add_account(a.email, a.provider);
  // Registered so that forgetting the accounts can take them off the poller's list as well.
  shell.states().manage(account_store);

  // 9. Newly connected accounts, for the rest of the process.
  accounts::subscribe_oauth_complete(
      shell, std::make_shared<accounts::OAuthCompleteHandler>(db, store, sync_trigger,
                                                              sync::add_to_token_store(account_store), data_dir));

  // 10. The geometry of the main window lives in sync_kv.
  (void)db::ensure_sync_kv_table(*db);

  // 11. A keyring that could not be read: the accounts load as soon as it can.
  if (keyring_unreadable)
    std::make_shared<KeyringWait>(shell, db, token_map, account_store, sync_trigger, data_dir, keyring_retry)
        ->schedule();
  return {db, account_store};
}


Result<AccountStartup, std::string> setup_window_accounts_tray(platform::Shell& shell, const SetupInputs& inputs,
                                                               std::uint16_t port) {
  auto desktop = shell.states().find<desktop::DesktopHost>();

  // 6-7. The application menu belongs to the first main window only.
  if (desktop) {
    desktop::MainWindowSpec spec;
    spec.url = "http://127.0.0.1:" + std::to_string(port) + "/app";
    spec.menu = desktop::app_menu();
    spec.on_menu_item = [&shell, host = desktop.get()](const std::string& id) { desktop::on_menu_event(shell, *host, id); };
    if (!desktop->create_main_window(spec)) crash::fatal_error("failed to create main window");
    log::debug(kStartupTarget, "main window loading");
  }

  // 8. The database and the accounts.
  AccountStartup accounts = init_accounts(shell, inputs.sync_trigger_accounts);

  // 9. The tray icon; Quit there cancels the poller's token.
  if (desktop) DORV_TRY(desktop::build_tray_icon(shell, *desktop, inputs.cancel));
  return accounts;
}

BackgroundPoller::BackgroundPoller(platform::CancellationToken cancel, std::function<void()> body)
    : cancel_(std::move(cancel)), thread_(std::move(body)) {}

void BackgroundPoller::stop() {
  cancel_.cancel();
  std::lock_guard lock(mu_);
  if (thread_.joinable()) thread_.join();
}

void start_background_sync(platform::Shell& shell, const AccountStartup& accounts, const SetupInputs& inputs,
                           bool safe_mode) {
  // The poller reads the same account store that the oauth:complete handler extends, so an account
  // connected while the program runs is polled at once, not only after the next start.
  auto http = std::make_shared<platform::HttpClient>(&shell.runtime().shutdown_token());  // ends on Quit
  auto store = accounts.accounts;

  if (safe_mode) {
    log::warn("dorv_desktop_lib::sync::background", "Safe mode active — background sync disabled");
    if (!store->accounts().empty())
      (void)shell.show_notification("Dorv", "Dorv is in safe mode. Background sync is disabled.");
    return;
  }
  auto poller = std::make_shared<BackgroundPoller>(
      inputs.cancel, [&shell, cancel = inputs.cancel, trigger = inputs.sync_trigger_poller, db = accounts.db, store,
                      http]() mutable {
        sync::run_background_sync(shell, cancel, *trigger, *db, store, http, std::make_shared<sync::BackoffTable>(),
                                  sync::NotificationSwitches{}, sync::system_sync_clock());
      });
  shell.states().manage(poller);
}

void subscribe_deep_link_handler(platform::Shell& shell) {
  if (auto desktop = shell.states().find<desktop::DesktopHost>())
    desktop->subscribe_deep_links(
        [&shell](const std::string& url) { accounts::deep_link_handler(shell, nlohmann::json::array({url})); });
}

}  // namespace dorv::app
