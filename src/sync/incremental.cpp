#include "sync/incremental.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "config/endpoints.h"
#include "db/db_state.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/percent_encode.h"
#include "sync/gmail.h"
#include "sync/graph_sync.h"
#include "sync/provider_request.h"
#include "sync/step_context.h"

namespace dorv::sync {
namespace {

constexpr std::string_view kFullSyncTarget = "dorv_desktop_lib::sync::full_sync";
constexpr std::string_view kUpdateLabels = "UPDATE messages SET label_ids = ?1\n             WHERE id = ?2";
constexpr std::string_view kReadLabels = "SELECT COALESCE(label_ids, '[]') FROM messages\n             WHERE id = ?1";

std::string now_ms_text() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

// The stored label list; an unreadable value, no row or a failed read is the empty list.
std::vector<std::string> read_labels(db::Connection& conn, const std::string& id) {
  std::vector<std::string> labels;
  auto stmt = conn.prepare_cached(kReadLabels);
  if (!stmt) return labels;
  (*stmt)->bind(1, std::string_view(id));
  auto row = (*stmt)->step();
  if (!row || !row.value()) return labels;
  auto text = (*stmt)->get_text(0);
  if (!text) return labels;
  auto value = platform::parse_json_strict(*text);
  if (!value || !value->is_array()) return labels;
  for (const auto& item : *value) {
    if (!item.is_string()) return {};
    labels.push_back(item.get<std::string>());
  }
  return labels;
}

Result<void, SyncError> write_labels(db::Connection& conn, const std::string& id,
                                     const std::vector<std::string>& labels) {
  const std::string text = nlohmann::json(labels).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto stmt = conn.prepare_cached(kUpdateLabels);
  if (!stmt) return make_err(SyncError::database(stmt.error()));
  (*stmt)->bind(1, std::string_view(text)).bind(2, std::string_view(id));
  auto ran = (*stmt)->run();
  if (!ran) return make_err(SyncError::database(ran.error()));
  return {};
}

// One label change under one hold of the database lock: `add` merges the ids in, otherwise they are
// taken out.
Result<void, SyncError> change_labels(db::DbState& db, const GmailLabelChange& change, bool add) {
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  db::Connection& conn = guard->connection();
  std::vector<std::string> labels = read_labels(conn, change.message.id);
  if (add) {
    for (const auto& label : change.label_ids)
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  } else {
    std::erase_if(labels, [&](const std::string& l) {
      return std::find(change.label_ids.begin(), change.label_ids.end(), l) != change.label_ids.end();
    });
  }
  return write_labels(conn, change.message.id, labels);
}

Result<bool, SyncError> message_exists(db::DbState& db, const std::string& id) {
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  auto stmt = guard->connection().prepare_cached("SELECT 1 FROM messages WHERE id = ?1");
  if (!stmt) return make_err(SyncError::database(stmt.error()));
  (*stmt)->bind(1, std::string_view(id));
  auto row = (*stmt)->step();
  if (!row) return make_err(SyncError::database(row.error()));
  return row.value();
}

// The "id" of each element of a history page's "history" list (empty when an element has none).
std::vector<std::string> history_record_ids(std::string_view body) {
  std::vector<std::string> ids;
  auto value = platform::parse_json_strict(body);
  if (!value || !value->is_object()) return ids;
  auto it = value->find("history");
  if (it == value->end() || !it->is_array()) return ids;
  for (const auto& record : *it) {
    auto id = record.is_object() ? record.find("id") : record.end();
    ids.push_back(record.is_object() && id != record.end() && id->is_string() ? id->get<std::string>() : "");
  }
  return ids;
}

}  // namespace

Result<std::vector<NewMessage>, SyncError> gmail_history_step(const StepContext& ctx, const std::string& cursor) {
  const std::string base = config::gmail_api_base();
  const std::string url = base + "/gmail/v1/users/me/history?startHistoryId=" + platform::percent_encode(cursor) +
                          "&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded"
                          "&historyTypes=labelRemoved&maxResults=100";
  auto response = provider_get(ctx, url);
  if (!response) return make_err(std::move(response).error());
  if (response->status == 404) {
    log::warn(kFullSyncTarget, "Gmail historyId expired for {}, re-starting backfill", ctx.email);
    DORV_TRY(store_sync_phase(ctx.db, ctx.email, "gmail", SyncPhase::not_started()));
    return std::vector<NewMessage>{};
  }
  DORV_TRY(check_unauthorized(response->status));
  auto page = parse_gmail_history_response(response->body);
  if (!page) return make_err(SyncError::parse(std::move(page).error()));
  const std::vector<std::string> record_ids = history_record_ids(response->body);

  std::vector<NewMessage> stored;
  std::optional<std::string> last_record_id;
  const auto& records = page->history ? *page->history : std::vector<GmailHistoryRecord>{};
  for (std::size_t r = 0; r < records.size(); ++r) {
    const GmailHistoryRecord& record = records[r];
    for (const auto& ref : record.messages_added.value_or(std::vector<GmailMessageRef>{})) {
      auto message_response = provider_get(ctx, base + gmail_message_path(ref.id));
      if (!message_response) return make_err(std::move(message_response).error());
      if (message_response->status == 404) continue;  // deleted again before we asked
      DORV_TRY(check_unauthorized(message_response->status));
      auto message = fetch_gmail_message(*message_response);
      if (!message) {
        log::warn(kFullSyncTarget, "Gmail history: parse {} failed: {}", ref.id, message.error());
        continue;
      }
      auto row = store_gmail_message(ctx.db, *message);
      if (!row) return make_err(std::move(row).error());
      stored.push_back(std::move(row).value());
    }
    for (const auto& ref : record.messages_deleted.value_or(std::vector<GmailMessageRef>{}))
      DORV_TRY(delete_message(ctx.db, ref.id));
    for (const auto& change : record.labels_added.value_or(std::vector<GmailLabelChange>{}))
      DORV_TRY(change_labels(ctx.db, change, /*add=*/true));
    for (const auto& change : record.labels_removed.value_or(std::vector<GmailLabelChange>{}))
      DORV_TRY(change_labels(ctx.db, change, /*add=*/false));
    if (r < record_ids.size() && !record_ids[r].empty()) last_record_id = record_ids[r];
  }

  // A later page of this history exists: continue after the last record applied, never at the
  // mailbox's current historyId, which would skip the records of the pages not read yet.
  std::optional<std::string> next_cursor = page->next_page_token ? last_record_id : page->history_id;
  if (next_cursor) DORV_TRY(store_sync_phase(ctx.db, ctx.email, "gmail", SyncPhase::incremental(*next_cursor)));
  DORV_TRY(kv_set(ctx.db, ctx.email + ":last_sync_ts", now_ms_text()));
  return stored;
}

Result<std::vector<NewMessage>, SyncError> graph_delta_step(const StepContext& ctx, const std::string& cursor) {
  DORV_TRY(check_graph_link(cursor));
  auto response = provider_get(ctx, cursor, /*prefer_text_body=*/true);
  if (!response) return make_err(std::move(response).error());
  if (response->status == 410) {
    log::warn(kFullSyncTarget, "Outlook delta token expired for {}, re-starting backfill", ctx.email);
    DORV_TRY(store_sync_phase(ctx.db, ctx.email, "outlook", SyncPhase::not_started()));
    return std::vector<NewMessage>{};
  }
  DORV_TRY(check_unauthorized(response->status));
  auto page = parse_outlook_delta_response(response->body);
  if (!page) return make_err(SyncError::parse(std::move(page).error()));

  std::vector<NewMessage> stored;
  for (const OutlookMessage& entry : page->value) {
    if (entry.removed) {
      DORV_TRY(delete_message(ctx.db, entry.id));
      continue;
    }
    // Delta links carry the walk's $select=id, so an entry has no content of its own: a message we
    // already hold is left as it is, a new one is fetched whole.
    auto exists = message_exists(ctx.db, entry.id);
    if (!exists) return make_err(std::move(exists).error());
    if (exists.value()) continue;
    auto message_response = provider_get(ctx, outlook_message_url(entry.id), /*prefer_text_body=*/true);
    if (!message_response) return make_err(std::move(message_response).error());
    if (message_response->status == 404) continue;
    DORV_TRY(check_unauthorized(message_response->status));
    auto message = parse_outlook_message(message_response->body);
    if (!message) return make_err(SyncError::parse(std::move(message).error()));
    auto row = store_outlook_message(ctx.db, *message);
    if (!row) return make_err(std::move(row).error());
    stored.push_back(std::move(row).value());
  }

  std::optional<std::string> next_cursor = page->next_link ? page->next_link : page->delta_link;
  if (next_cursor) DORV_TRY(store_sync_phase(ctx.db, ctx.email, "outlook", SyncPhase::incremental(*next_cursor)));
  DORV_TRY(kv_set(ctx.db, ctx.email + ":outlook_sync_ts", now_ms_text()));
  return stored;
}

}  // namespace dorv::sync
