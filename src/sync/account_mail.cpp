/*
 * Removes what a disconnected account still has in the store: one function names its three
 * bookkeeping keys, the other passes them to the mail deletion and turns a failed lock or deletion
 * into a sync error.
 */
#include "sync/account_mail.h"

#include "db/account_mail.h"
#include "db/db_state.h"
#include "sync/incremental.h"
#include "sync/set_aside.h"
#include "sync/sync_state.h"

namespace dorv::sync {

std::vector<std::string> account_sync_keys(std::string_view email, std::string_view provider) {
  return {sync_phase_key(email, provider), set_aside_key(email, provider), last_step_key(email, provider)};
}

Result<std::int64_t, SyncError> delete_disconnected_mail(db::DbState& db, std::string_view email,
                                                         std::string_view provider) {
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  // The guard lives until the function returns, so the deletion runs under one lock.
  auto deleted = db::delete_account_mail(guard->connection(), provider, email, account_sync_keys(email, provider));
  if (!deleted) return make_err(SyncError::database(deleted.error().to_string()));
  return deleted.value();
}

}  // namespace dorv::sync
