#pragma once

#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/db_error.h"
#include "platform/result.h"

// One account's mail in the store, removed when the account is disconnected.
namespace dorv::db {

// Deletes the mail of the account (`provider`, `email`): every message row stored as its mail (the
// row's account_email), and rows stored without an owner of the same provider once the registry holds no
// account of that provider any more (until then they may be another account's mail, and stay). A row's
// body and full-text entry go with it through the store's triggers; its attachment and AI rows cascade.
// Also deletes the sync_kv rows named in `sync_keys` (the account's import bookkeeping), so that
// connecting the account again imports its mail again. Answers the number of messages deleted.
// Call it after the account's registry row is removed, in the same transaction.
// Error: QueryFailed "failed to delete account mail: {}" with SQLite's text.
// Threads: the caller holds the DbState lock.
Result<std::int64_t, DbError> delete_account_mail(Connection& conn, std::string_view provider, std::string_view email,
                                                  std::span<const std::string> sync_keys);

}  // namespace dorv::db
