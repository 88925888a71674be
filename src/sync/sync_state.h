#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "platform/result.h"
#include "sync/sync_error.h"

namespace dorv::db {
class DbState;
}

namespace dorv::sync {

// An account's synchronisation phase, kept in sync_kv under "fullsync:{email}:{provider}:phase".
struct SyncPhase {
  enum class Kind { NotStarted, Backfilling, Incremental };
  Kind kind = Kind::NotStarted;
  // Backfilling: the provider's token of the next page (none: the first page), the messages stored so far
  // and the provider's estimate of the mailbox size.
  std::optional<std::string> page_token;
  std::uint64_t messages_fetched = 0;
  std::optional<std::uint64_t> estimated_total;
  // Incremental: the provider's position for change queries.
  std::string cursor;

  static SyncPhase not_started() { return {}; }
  static SyncPhase backfilling(std::optional<std::string> token, std::uint64_t fetched,
                               std::optional<std::uint64_t> estimate) {
    return {Kind::Backfilling, std::move(token), fetched, estimate, {}};
  }
  static SyncPhase incremental(std::string cursor) { return {Kind::Incremental, {}, 0, {}, std::move(cursor)}; }
  bool operator==(const SyncPhase&) const = default;
};

// The stored JSON text: compact, "phase" first, then for Backfilling "page_token" (text or null),
// "messages_fetched", "estimated_total" (integer or null); for Incremental "cursor".
std::string sync_phase_to_json(const SyncPhase& phase);
// Reads a stored text: members in any order, unknown members ignored; a missing required member, a wrong
// type, an unknown phase name, a duplicate member or trailing text is an error (its text).
Result<SyncPhase, std::string> sync_phase_from_json(std::string_view text);

// "fullsync:{email}:{provider}:phase" (the address first).
std::string sync_phase_key(std::string_view email, std::string_view provider);

// One fetched message as the importers store it.
struct NewMessage {
  std::string id;        // the provider's id, also the row's primary key
  std::string provider;  // "gmail" or "outlook"
  std::string from_email;
  std::string from_name;
  std::string subject;
  std::string snippet;
  std::int64_t date = 0;  // Unix milliseconds
  bool is_read = false;
  bool is_secure = false;  // a share of a split-channel private message
  // The connected account whose mailbox it was read from; empty when the importer did not say. The
  // account's mail is found by it when the account is disconnected.
  std::string account_email;
  bool operator==(const NewMessage&) const = default;
};

// Every operation below locks `db` for its one statement and releases it before returning. Failures are
// SyncError::Database: "lock: {text}" for a poisoned lock, otherwise the engine's text ("upsert message: "
// before it for upsert_message). Threads: any.

// The value under `key`, or none when there is no row.
Result<std::optional<std::string>, SyncError> kv_get(db::DbState& db, std::string_view key);
// Inserts or replaces the row, with updated_at = now in Unix milliseconds.
Result<void, SyncError> kv_set(db::DbState& db, std::string_view key, std::string_view value);

// The account's phase; NotStarted when there is none, when it cannot be read or when it is damaged (the
// account then starts its import again). Never fails and logs nothing.
SyncPhase load_sync_phase(db::DbState& db, std::string_view email, std::string_view provider);
Result<void, SyncError> store_sync_phase(db::DbState& db, std::string_view email, std::string_view provider,
                                         const SyncPhase& phase);

// Inserts the header row unless a row with that id exists (an existing row keeps everything it has).
// created_at equals date; the body stays empty until set_message_body.
Result<void, SyncError> upsert_message(db::DbState& db, const NewMessage& message);
// Replaces the body text (in message_bodies) and its size of the row `id`, both or neither; no row:
// success, nothing changed.
Result<void, SyncError> set_message_body(db::DbState& db, std::string_view id, std::string_view body_text,
                                         std::int64_t body_size);
// upsert_message and set_message_body (with the body's length in bytes) in one transaction: a row is
// never left without its body, so a stored row is a whole message and need not be fetched again.
Result<void, SyncError> store_message(db::DbState& db, const NewMessage& message, std::string_view body_text);
// One message read and converted, waiting to be stored: its row and its text body.
struct MessageWrite {
  NewMessage row;
  std::string body;
};
// store_message for several messages in one transaction (one commit for a whole fetched page): all of
// them are stored, or on failure none of them.
Result<void, SyncError> store_messages(db::DbState& db, std::span<const MessageWrite> messages);
// Whether a row `id` is stored.
Result<bool, SyncError> message_stored(db::DbState& db, std::string_view id);
// message_stored for each of `ids`, in their order, read in one read transaction (one look at the log
// for a whole listed page instead of one per message).
Result<std::vector<bool>, SyncError> messages_stored(db::DbState& db, std::span<const std::string> ids);
// Deletes the row `id`; no row: success.
Result<void, SyncError> delete_message(db::DbState& db, std::string_view id);

}  // namespace dorv::sync
