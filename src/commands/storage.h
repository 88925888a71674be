#pragma once

#include <cstdint>
#include <string>

#include "commands/invocation.h"

namespace dorv::db {
class DbState;
}

// Storage accounting, the storage cap and the attachment cache.
namespace dorv::commands {

// Sizes of the database and attachment cache with the cap, as one object.
CommandResult get_storage_usage(db::DbState& db);
// Stores the cap in megabytes; answers null.
CommandResult set_storage_cap(db::DbState& db, std::uint64_t cap_mb);
// Stores whether attachments are kept; answers null.
CommandResult set_store_attachments(db::DbState& db, bool enabled);
// Empties the attachment cache; answers an integer.
CommandResult clear_attachment_cache(db::DbState& db);
// Asynchronous command: runs as a task on the run time (it may block that task's thread). Answers a text.
CommandResult refetch_message_body(db::DbState& db, std::string message_id, std::string provider);

}  // namespace dorv::commands
