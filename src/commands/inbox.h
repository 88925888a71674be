#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/invocation.h"

namespace dorv::db {
class DbState;
}

// Inbox and message queries, flags and full-text search over the cached messages.
// Every function runs on the command thread and holds the DbState lock for its statement only.
namespace dorv::commands {

// Cached messages newest first, leaving out archived, spam, draft and deleted ones: array of CachedMessage.
CommandResult get_cached_inbox(db::DbState& db, std::optional<std::uint32_t> limit,
                               std::optional<std::uint32_t> offset);
// Like get_cached_inbox, restricted to one security tier when `tier` is given.
CommandResult get_inbox_by_tier(db::DbState& db, std::optional<std::string> tier, std::optional<std::uint32_t> limit,
                                std::optional<std::uint32_t> offset);
// Sets each flag that is given and leaves the others; answers null.
CommandResult update_message_flags(db::DbState& db, std::string id, std::optional<bool> is_read,
                                   std::optional<bool> is_starred, std::optional<bool> is_archived,
                                   std::optional<bool> is_spam, std::optional<bool> is_deleted);
// Full-text search: array of SearchHit.
CommandResult search_messages(db::DbState& db, std::string query, std::optional<std::uint32_t> limit);
// Array of SentEmailBody.
CommandResult get_sent_email_bodies(db::DbState& db, std::optional<std::int64_t> limit);
// Array of message id strings.
CommandResult get_deleted_message_ids(db::DbState& db);

}  // namespace dorv::commands
