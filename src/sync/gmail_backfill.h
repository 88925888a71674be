#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

namespace dorv::db {
class DbState;
}

namespace dorv::sync {

struct StepContext;

inline constexpr std::size_t kGmailPageSize = 100;        // maxResults of the list request
inline constexpr std::size_t kGmailFetchesInFlight = 10;  // messages fetched at once (one chunk)
inline constexpr std::chrono::milliseconds kGmailChunkPause{100};

// The storage cap in bytes from the stored settings; 0 means no cap.
// `cap_mb`: an unsigned decimal ("+" allowed, digits only) times 1,048,576 (saturating); 0 is no cap. When
// it is absent or not such a number, `cap_preset` decides: absent counts as "10gb"; "2gb", "5gb", "10gb",
// "25gb", "50gb" (exact case) give 2, 5, 10, 25, 50 GiB; any other value is no cap.
std::uint64_t storage_cap_bytes(const std::optional<std::string>& cap_mb, const std::optional<std::string>& cap_preset);

// Reads storage.cap_mb, storage.cap_preset and storage.current_db_bytes (an unreadable key counts as
// absent) and answers ⌊used × 100 / cap⌋ when the backfill must pause (used > ⌊cap × 9 / 10⌋), else none.
std::optional<std::uint64_t> storage_pause_percent(db::DbState& db);

// One page (up to 100 messages) of a Gmail account's initial import, resuming at `page_token` with
// `messages_fetched` already counted and the last known `estimated_total`.
//  - Pauses (answers an empty list, sends nothing, stores nothing) while the store is above nine tenths
//    of its cap.
//  - Fetches the page's messages ten at a time, each ten as one request to Gmail's batch endpoint
//    (gmail_batch.h; at most 10 fetches in flight), stores them in list order, pauses 100 ms (ctx.clock)
//    after each chunk.
//  - A message answered 404, or whose body cannot be read as a message, is skipped with a warning and not
//    counted. Any other failure ends the call: 401/429/other statuses as check_unauthorized, a transport
//    failure as Network, a store failure as Database; the rows written so far stay and the phase does
//    not move, so the page is fetched again by the next poll and nothing is lost.
//  - Emits "sync:backfill-progress"; with a next page stores Backfilling {next token, fetched, estimate};
//    after the last page reads the profile's historyId, stores Incremental {historyId} and emits
//    "sync:backfill-complete".
// Answers every message stored in this call, in list order.
Result<std::vector<NewMessage>, SyncError> gmail_backfill(const StepContext& ctx,
                                                          const std::optional<std::string>& page_token,
                                                          std::uint64_t messages_fetched,
                                                          std::optional<std::uint64_t> estimated_total);

}  // namespace dorv::sync
