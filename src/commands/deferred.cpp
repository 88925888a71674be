/*
 * Keeps message shares in the pending_shares table until they are delivered. A share enters with
 * status 'pending' and no delivery time, is listed while that status lasts, and drops out of the
 * list once its status is changed. Each command takes the store lock first and holds it until its
 * statement is finished. Errors after the lock are worded by one helper, so they carry the
 * command's name.
 */
#include "commands/deferred.h"

#include "db/column_read.h"
#include "db/db_error.h"
#include "db/db_state.h"

namespace dorv::commands {

namespace {

using nlohmann::ordered_json;

// Puts the command's name and the database error's own prefix before the cause: "prepare failed:
// x" in get_all_deferred_shares becomes "get_all_deferred_shares failed: query failed: prepare
// failed: x".
std::string failed(const char* command, const std::string& inner) {
  return std::string(command) + " failed: " + db::DbError::query_failed(inner).to_string();
}

// One pending_shares row as listed: every column is read (strictly), the bytes and expires_at are
// then left out of the page's view.
Result<ordered_json, std::string> read_share(const db::Statement& s) {
  // The column numbers follow the SELECT list in get_all_deferred_shares. Moving or adding a
  // column there means renumbering here, since the reads go by position and not by name.
  auto id = s.get_text(0);
  if (!id) return make_err(id.error());
  auto share_uuid = s.get_text(1);
  if (!share_uuid) return make_err(share_uuid.error());
  auto recipient = s.get_text(2);
  if (!recipient) return make_err(recipient.error());
  auto sender = s.get_text(3);
  if (!sender) return make_err(sender.error());
  auto index = db::get_i32(s, 4);
  if (!index) return make_err(index.error());
  auto total = db::get_i32(s, 5);
  if (!total) return make_err(total.error());
  auto threshold = db::get_i32(s, 6);
  if (!threshold) return make_err(threshold.error());
  auto bytes = s.get_blob(7);
  if (!bytes) return make_err(bytes.error());
  auto status = s.get_text(8);
  if (!status) return make_err(status.error());
  auto delivered_at = s.get_optional_int(9);
  if (!delivered_at) return make_err(delivered_at.error());
  auto created_at = s.get_int(10);
  if (!created_at) return make_err(created_at.error());
  auto expires_at = s.get_optional_int(11);
  if (!expires_at) return make_err(expires_at.error());
  ordered_json o;
  o["id"] = *id;
  o["shareUuid"] = *share_uuid;
  o["recipientEmail"] = *recipient;
  o["senderEmail"] = *sender;
  o["shareIndex"] = *index;
  o["totalShares"] = *total;
  o["threshold"] = *threshold;
  o["status"] = *status;
  o["createdAt"] = *created_at;
  // The first dereference opens the read result and the second the optional inside it. A share
  // without a delivery time keeps its key, with null as the value.
  o["deliveredAt"] = *delivered_at ? ordered_json(**delivered_at) : ordered_json(nullptr);
  return o;
}

}  // namespace

CommandResult save_deferred_share(db::DbState& db, SaveDeferredSharePayload share) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  // Taken once the lock is held, so a wait for the lock does not make the share look older than
  // its row.
  const std::int64_t created_at = db::now_unix_ms();
  auto stmt = guard.value().connection().prepare(
      "INSERT INTO pending_shares (id, share_uuid, recipient_email, sender_email, share_index, total_shares, "
      "threshold, encrypted_share_data, status, delivered_at, created_at, expires_at"
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!stmt) return make_err(failed("save_deferred_share", "failed to add pending share: " + stmt.error()));
  // The bound views point into `share`, a by-value parameter that lives until the function
  // returns, so they stay valid through run(). The status must be exactly 'pending', the text the
  // listing filters on.
  stmt->bind(1, std::string_view(share.id))
      .bind(2, std::string_view(share.share_uuid))
      .bind(3, std::string_view(share.recipient_email))
      .bind(4, std::string_view(share.sender_email))
      .bind(5, std::int64_t{share.share_index})
      .bind(6, std::int64_t{share.total_shares})
      .bind(7, std::int64_t{share.threshold})
      .bind(8, std::span<const std::uint8_t>(share.encrypted_share_data))
      .bind(9, std::string_view("pending"))
      .bind(10, nullptr)
      .bind(11, created_at)
      .bind(12, nullptr);
  auto ran = stmt->run();
  if (!ran) return make_err(failed("save_deferred_share", "failed to add pending share: " + ran.error()));
  return ordered_json(nullptr);
}

CommandResult get_all_deferred_shares(db::DbState& db) {
  // Declared outside the inner block so that it outlives the lock. The statement is declared after
  // the guard and so is destroyed before it, while the lock is still held.
  auto shares = ordered_json::array();
  {
    auto guard = db.lock();
    if (!guard) return make_err("lock failed: " + guard.error());
    // Shares created in the same millisecond have no fixed order among themselves.
    auto stmt = guard.value().connection().prepare(
        "SELECT id, share_uuid, recipient_email, sender_email, share_index, total_shares, threshold, "
        "encrypted_share_data, status, delivered_at, created_at, expires_at FROM pending_shares "
        "WHERE status = 'pending' ORDER BY created_at");
    if (!stmt) return make_err(failed("get_all_deferred_shares", "prepare failed: " + stmt.error()));
    for (;;) {
      auto more = stmt->step();
      if (!more) return make_err(failed("get_all_deferred_shares", "row read failed: " + more.error()));
      if (!*more) break;
      // One unreadable row fails the whole command, and the shares gathered so far are dropped
      // with it.
      auto share = read_share(*stmt);
      if (!share) return make_err(failed("get_all_deferred_shares", "row read failed: " + share.error()));
      shares.push_back(std::move(share).value());
    }
  }
  return shares;
}

CommandResult update_deferred_status(db::DbState& db, std::string id, std::string status) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  // Every status other than exactly "delivered" writes NULL here. Setting a delivered share back
  // to "pending" therefore clears its delivery time and brings it back into the listing, at the
  // place its unchanged created_at gives it.
  const std::optional<std::int64_t> delivered_at =
      status == "delivered" ? std::optional<std::int64_t>(db::now_unix_ms()) : std::nullopt;
  auto stmt = guard.value().connection().prepare(
      "UPDATE pending_shares SET status = ?1, delivered_at = ?2 WHERE id = ?3");
  if (!stmt) return make_err(failed("update_deferred_status", "failed to update share status: " + stmt.error()));
  stmt->bind(1, std::string_view(status)).bind(2, delivered_at).bind(3, std::string_view(id));
  // An id that matches no row is not an error: the UPDATE changes nothing and the answer is still
  // null.
  auto ran = stmt->run();
  if (!ran) return make_err(failed("update_deferred_status", "failed to update share status: " + ran.error()));
  return ordered_json(nullptr);
}

}  // namespace dorv::commands
