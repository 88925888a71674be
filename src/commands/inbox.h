#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/invocation.h"

namespace dorv::db {
class DbState;
}

// Inbox and message queries, flags and full-text search over the cached messages.
// Every function runs on the command thread and holds the DbState lock for its statement only.
namespace dorv::commands {

// Cached messages newest first, leaving out archived, spam, draft and deleted ones: array of CachedMessage,
// as JSON text written straight from the rows.
TextResult get_cached_inbox(db::DbState& db, std::optional<std::uint32_t> limit,
                            std::optional<std::uint32_t> offset);
// Like get_cached_inbox, restricted to one security tier when `tier` is given.
TextResult get_inbox_by_tier(db::DbState& db, std::optional<std::string> tier, std::optional<std::uint32_t> limit,
                             std::optional<std::uint32_t> offset);
// Sets each flag that is given and leaves the others; answers null.
CommandResult update_message_flags(db::DbState& db, std::string id, std::optional<bool> is_read,
                                   std::optional<bool> is_starred, std::optional<bool> is_archived,
                                   std::optional<bool> is_spam, std::optional<bool> is_deleted);
// Longest full-text query accepted, in bytes. Real queries are a few words; the engine's cost grows
// steeply with the query's length, and the search holds the store lock while it runs.
inline constexpr std::size_t kMaxSearchQueryBytes = 1024;
// Longest time one search may hold the store lock before it is stopped.
inline constexpr std::chrono::milliseconds kSearchTimeLimit{250};

// Full-text search: array of SearchHit. A query longer than kMaxSearchQueryBytes is refused with
// "Invalid search query: query failed: search query too long: {n} bytes (at most 1024)"; a search still
// running after `time_limit` is stopped and fails with
// "Search failed: query failed: search took longer than {ms} ms and was stopped".
CommandResult search_messages(db::DbState& db, std::string query, std::optional<std::uint32_t> limit);
CommandResult search_messages_within(db::DbState& db, const std::string& query, std::optional<std::uint32_t> limit,
                                     std::chrono::milliseconds time_limit);
// Array of SentEmailBody.
CommandResult get_sent_email_bodies(db::DbState& db, std::optional<std::int64_t> limit);
// Array of message id strings.
CommandResult get_deleted_message_ids(db::DbState& db);
// Its statement: the ids of deleted messages, in the table's order.
extern const std::string_view kDeletedMessageIdsSql;

}  // namespace dorv::commands
