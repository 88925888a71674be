#include "services/forget_local.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "accounts/oauth_flow.h"
#include "accounts/providers.h"
#include "accounts/token_map.h"
#include "db/account_mail.h"
#include "db/credential_entry.h"
#include "db/database.h"
#include "db/db_state.h"
#include "db/registry.h"
#include "db/storage.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "sync/account_mail.h"
#include "sync/token_refresh.h"

namespace dorv::services {
namespace {

constexpr const char* kTarget = "dorv_desktop_lib::commands::settings";

// Every account any part of the program still knows, each once, in the order first seen.
std::vector<db::AccountRef> known_accounts(platform::Shell& app, ForgetReport& report) {
  std::vector<db::AccountRef> found;
  auto add = [&found](std::string email, std::string provider) {
    db::AccountRef account{std::move(email), std::move(provider)};
    if (std::find(found.begin(), found.end(), account) == found.end()) found.push_back(std::move(account));
  };
  if (auto db = app.states().find<db::DbState>()) {
    if (auto guard = db->lock())
      for (auto& a : db::load_accounts(guard->connection())) add(a.email, a.provider);
  }
  auto copy = db::new_credential_entry(app.credentials(), db::kConnectedAccountsEntry);
  if (copy) {
    auto text = copy->read();
    if (text) {
      if (auto listed = db::parse_connected_accounts(*text))
        for (auto& a : *listed) add(a.email, a.provider);
    } else if (!text.error().is_no_entry()) {
      // The copy may name accounts found nowhere else: their entries cannot be looked for.
      report.left.push_back("keyring entry connected-accounts could not be read: " + text.error().message);
    }
  }
  if (auto tokens = app.states().find<accounts::TokenMap>())
    for (auto& [provider, email] : tokens->accounts()) add(email, provider);
  if (auto poller = app.states().find<sync::KeychainTokenStore>())
    for (auto& [email, provider] : poller->accounts()) add(email, provider);
  return found;
}

void remove_entry(platform::CredentialStore& store, std::string_view user, ForgetReport& report) {
  auto entry = db::new_credential_entry(store, user);
  if (!entry) {
    report.left.push_back("keyring entry " + std::string(user) + ": " + entry.error().message);
    return;
  }
  auto removed = entry->remove();
  if (!removed && !removed.error().is_no_entry())
    report.left.push_back("keyring entry " + std::string(user) + ": " + removed.error().message);
}

void remove_file(const std::filesystem::path& path, ForgetReport& report) {
  std::error_code ec;
  std::filesystem::remove(path, ec);  // a link is removed itself; a missing file is no error
  if (ec) report.left.push_back("file " + path.string() + ": " + ec.message());
}

// Swaps a fresh in-memory database into DbState, which closes the store file. Answers false (reported)
// when the file could not be closed.
bool close_store(platform::Shell& app, ForgetReport& report) {
  auto db = app.states().find<db::DbState>();
  if (!db) return true;  // nothing was opened in this process
  auto memory = db::open_in_memory_database();
  if (!memory) {
    report.left.push_back("the encrypted mail store could not be closed: " + memory.error().to_string());
    return false;
  }
  if (auto swapped = db->replace(std::move(memory).value()); !swapped) {
    report.left.push_back("the encrypted mail store could not be closed: " + swapped.error());
    return false;
  }
  (void)db::ensure_sync_kv_table(*db);
  return true;
}

}  // namespace

ForgetReport forget_local_data(platform::Shell& app, const std::filesystem::path& data_dir) {
  ForgetReport report;
  platform::CredentialStore& store = app.credentials();

  // The primary address names the salt entry; read it before anything is removed.
  std::optional<std::string> primary;
  if (auto entry = db::new_credential_entry(store, db::kPrimaryEmailEntry)) {
    auto text = entry->read();
    if (text) {
      primary = std::move(text).value();
    } else if (!text.error().is_no_entry()) {
      report.left.push_back("keyring entry primary-email could not be read: " + text.error().message);
    }
  }

  // 1. The accounts.
  std::vector<db::AccountRef> accounts = known_accounts(app, report);
  auto poller = app.states().find<sync::KeychainTokenStore>();
  for (const auto& a : accounts) {
    if (poller) poller->remove_account(a.email, a.provider);
    // A provider this program never served has no entry of ours to remove.
    if (!accounts::is_known_provider(a.provider)) continue;
    if (auto removed = accounts::disconnect_account(app, a.provider, a.email); !removed)
      report.left.push_back(a.provider + ":" + a.email + ": " + removed.error());
  }
  remove_entry(store, db::kConnectedAccountsEntry, report);

  // 2-3. The store and its files.
  bool store_gone = false;
  if (close_store(app, report)) {
    const std::size_t before = report.left.size();
    const std::filesystem::path file = data_dir / db::kDatabaseFileName;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) remove_file(file.string() + suffix, report);
    store_gone = report.left.size() == before;
    if (auto removed = db::remove_tree_no_follow(data_dir / "attachments"); !removed)
      report.left.push_back("attachment cache " + (data_dir / "attachments").string() + ": " + removed.error());
  }
  // The window's web data goes through the running engine, which removes its files and its copies in
  // memory alike (a file deleted under it would be written back, or leave it unable to store anything
  // until the next start).
  if (auto cleared = app.clear_website_data(); !cleared) report.left.push_back("the window's web data: " + cleared.error());

  // 4. The key material. While a store file remains, its key stays too: without it the file could never
  // be opened again, and the next sign-in would meet a store it cannot read.
  if (!store_gone) {
    report.left.push_back("keyring entries primary-email and dorv-db-salt were kept for the remaining store");
    return report;
  }
  remove_entry(store, db::kPrimaryEmailEntry, report);
  std::vector<std::string> salted;
  if (primary) salted.push_back(*primary);
  for (const auto& a : accounts)
    if (std::find(salted.begin(), salted.end(), a.email) == salted.end()) salted.push_back(a.email);
  for (const auto& address : salted) remove_entry(store, db::salt_entry_name(address), report);

  if (report.complete()) {
    log::info(kTarget, "Forgot {} account(s) and the local store", accounts.size());
  } else {
    log::warn(kTarget, "Forget left {} item(s) behind", report.left.size());
  }
  return report;
}

Result<void, std::string> forget_account(platform::Shell& app, const std::string& provider, const std::string& email) {
  DORV_TRY(accounts::disconnect_account(app, provider, email));
  if (auto poller = app.states().find<sync::KeychainTokenStore>()) poller->remove_account(email, provider);
  auto db = app.states().find<db::DbState>();
  if (!db) return {};  // no store in this process: nothing registered
  auto guard = db->lock();
  if (!guard) return make_err(std::move(guard).error());
  db::Connection& conn = guard->connection();
  // The registry row and the mail go together: mail left without its account would stay listed, and an
  // account left without its mail would skip that mail when connected again (its import cursor goes too).
  if (auto begun = conn.execute_batch("SAVEPOINT forget_account;"); !begun)
    return make_err("Failed to remove account from registry: " + begun.error());
  auto undo = [&conn] { (void)conn.execute_batch("ROLLBACK TO forget_account; RELEASE forget_account;"); };
  if (auto removed = db::delete_sync_state(conn, provider, email); !removed) {
    undo();
    return make_err("Failed to remove account from registry: " + removed.error().to_string());
  }
  auto mail = db::delete_account_mail(conn, provider, email, sync::account_sync_keys(email, provider));
  if (!mail) {
    undo();
    return make_err("Failed to remove account mail: " + mail.error().to_string());
  }
  if (auto released = conn.execute_batch("RELEASE forget_account;"); !released) {
    undo();
    return make_err("Failed to remove account mail: " + released.error());
  }
  db::save_accounts_to_keychain(app.credentials(), db::load_accounts(conn));
  log::info(kTarget, "Forgot account {}:{} and its {} stored message(s)", provider, email, *mail);
  return {};
}

}  // namespace dorv::services
