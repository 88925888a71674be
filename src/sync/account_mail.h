#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "sync/sync_error.h"

namespace dorv::db {
class DbState;
}

// What the import keeps of one account, found again when the account is disconnected.
namespace dorv::sync {

// The sync_kv keys the import keeps for the account: its phase, its set-aside record and the time of its
// last incremental step.
std::vector<std::string> account_sync_keys(std::string_view email, std::string_view provider);

// Deletes the account's stored mail and import bookkeeping (db::delete_account_mail) for an account that
// is no longer connected: a poll that was running when the account was disconnected may have stored a
// page after the disconnection deleted the rest. Answers the number of messages deleted.
// Errors: Database "lock: {text}" or the store's text. Threads: any; holds the DbState lock for the deletion.
Result<std::int64_t, SyncError> delete_disconnected_mail(db::DbState& db, std::string_view email,
                                                         std::string_view provider);

}  // namespace dorv::sync
