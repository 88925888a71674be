#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorv::platform {
class Shell;
}

// "Delete account" on this computer: everything the program keeps for its accounts goes in one step.
namespace dorv::services {

// What one forget could not remove: one plain text per leftover, naming the entry or file and the cause
// ("keyring entry primary-email: {cause}", "file {path}: {cause}"). No secret appears in it.
struct ForgetReport {
  std::vector<std::string> left;
  bool complete() const { return left.empty(); }
};

// Forgets every account and the encrypted store, in this order, so that a step that fails never leaves
// a state the next start would misread:
//   1. every account known to the registry, to its credential-store copy "connected-accounts", to the
//      token map or to the poller's list is disconnected (access token out of the token map, its
//      "oauth-{provider}-{address}" entry removed under its refresh lock, dropped from the poller's list),
//      then the "connected-accounts" entry is removed;
//   2. the encrypted store is closed: DbState takes a fresh in-memory database (migrated, with sync_kv),
//      as on a first launch, so the registry leaves with the file;
//   3. {data_dir}/dorv.db with its -wal, -shm and -journal files and the attachment cache
//      {data_dir}/attachments are deleted (links are removed, never followed), and the window's web
//      engine clears its data (Shell::clear_website_data);
//   4. "primary-email" and the salt entries "dorv-db-salt-{address}" of the primary and of every account
//      are removed; they go last because a store file without them could never be opened again.
// An entry or file already absent counts as removed. Every other failure is written to the report and
// the following steps still run, except that the files of a store that could not be closed (poisoned
// DbState) are left, and that the entries of step 4 are kept while a store file remains (both reported).
// Nothing is reported removed that is still there.
// Threads: any; blocking (keyring and file calls). Holds the DbState lock only for the swap.
ForgetReport forget_local_data(platform::Shell& app, const std::filesystem::path& data_dir);

// Forgets one account on this computer (the settings page's "Disconnect"): accounts::disconnect_account
// (access token and refresh-token entry), then off the poller's list, then its registry row and its mail
// (db::delete_account_mail, with its import bookkeeping) go in one transaction and the credential-store
// copy "connected-accounts" is rewritten, so that neither this run's poller nor the next start polls an
// account that has no credential left (each poll would report it revoked), and its mail is no longer
// listed. The other accounts' mail and the store stay. Errors: disconnect_account's texts (nothing else
// is touched then), the DbState lock's text, "Failed to remove account from registry: {}" or "Failed to
// remove account mail: {}" (registry row and mail both kept then).
// Threads: any; blocking. Holds the DbState lock for the registry step only.
Result<void, std::string> forget_account(platform::Shell& app, const std::string& provider, const std::string& email);

}  // namespace dorv::services
