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
#include "sync/message_import.h"
#include "sync/provider_request.h"
#include "sync/set_aside.h"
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
  // A page without records that points to a next page moves nothing on its own: its next page is read
  // at once. A history that keeps answering only such pages is given up like an expired one.
  std::optional<GmailHistoryResponse> page;
  std::vector<std::string> record_ids;
  std::optional<std::string> page_token;
  for (std::size_t followed = 0;; ++followed) {
    if (followed == kMaxEmptyHistoryPages) {
      log::warn(kFullSyncTarget, "Gmail history of {} answers only empty pages, re-starting backfill", ctx.email);
      DORV_TRY(store_sync_phase(ctx.db, ctx.email, "gmail", SyncPhase::not_started()));
      return std::vector<NewMessage>{};
    }
    auto response =
        provider_get(ctx, page_token ? url + "&pageToken=" + platform::percent_encode(*page_token) : url);
    if (!response) return make_err(std::move(response).error());
    if (response->status == 404) {
      log::warn(kFullSyncTarget, "Gmail historyId expired for {}, re-starting backfill", ctx.email);
      DORV_TRY(store_sync_phase(ctx.db, ctx.email, "gmail", SyncPhase::not_started()));
      return std::vector<NewMessage>{};
    }
    DORV_TRY(check_response(*response));
    auto parsed = parse_gmail_history_response(response->body);
    if (!parsed) return make_err(SyncError::parse(std::move(parsed).error()));
    page = std::move(parsed).value();
    record_ids = history_record_ids(response->body);
    const bool empty = !page->history || page->history->empty();
    if (!empty || !page->next_page_token) break;
    page_token = page->next_page_token;
  }

  auto failures = FailedMessages::load(ctx.db, ctx.email, "gmail");
  if (!failures) return make_err(std::move(failures).error());
  PageFailures page_failures;
  std::vector<NewMessage> stored;
  std::optional<std::string> last_record_id;
  const auto& records = page->history ? *page->history : std::vector<GmailHistoryRecord>{};
  for (std::size_t r = 0; r < records.size(); ++r) {
    const GmailHistoryRecord& record = records[r];
    for (const auto& ref : record.messages_added.value_or(std::vector<GmailMessageRef>{})) {
      // Set-aside messages are retried by the poll; stored ones (a history read again) need nothing.
      if (failures->is_set_aside(ref.id)) continue;
      auto known = message_stored(ctx.db, ref.id);
      if (!known) return make_err(std::move(known).error());
      if (known.value()) {
        failures->stored(ref.id);
        continue;
      }
      auto imported = import_message_by_id(ctx, "gmail", ref.id);
      if (!imported) {
        const SyncError& error = imported.error();
        if (error.kind == SyncError::Kind::Database) return make_err(std::move(imported).error());
        log::warn(kFullSyncTarget, "Gmail history: message {} failed: {}", ref.id, error.to_string());
        if (classify_message_failure(error) == MessageFailure::Lasting) failures->failed(ref.id, error);
        if (page_failures.add(error)) break;
        continue;
      }
      if (!imported.value()) {  // deleted again before we asked
        failures->gone(ref.id);
        continue;
      }
      failures->stored(ref.id);
      stored.push_back(std::move(*imported.value()));
    }
    if (page_failures.stopped()) break;  // the rest comes again with the same cursor
    for (const auto& ref : record.messages_deleted.value_or(std::vector<GmailMessageRef>{})) {
      DORV_TRY(delete_message(ctx.db, ref.id));
      failures->gone(ref.id);
    }
    for (const auto& change : record.labels_added.value_or(std::vector<GmailLabelChange>{}))
      DORV_TRY(change_labels(ctx.db, change, /*add=*/true));
    for (const auto& change : record.labels_removed.value_or(std::vector<GmailLabelChange>{}))
      DORV_TRY(change_labels(ctx.db, change, /*add=*/false));
    if (r < record_ids.size() && !record_ids[r].empty()) last_record_id = record_ids[r];
  }

  auto blocking = failures->commit(ctx.db);
  if (!blocking) return make_err(std::move(blocking).error());
  if (auto error = page_failures.error_to_report(!stored.empty())) return make_err(std::move(*error));
  if (auto error = page_failures.error()) {
    log::warn(kFullSyncTarget, "Gmail history of {}: changes kept for the next poll after {}", ctx.email,
              error->to_string());
    DORV_TRY(kv_set(ctx.db, last_step_key(ctx.email, "gmail"), now_ms_text()));
    return stored;
  }
  // The cursor moves only when every added message is stored or set aside; otherwise the same changes
  // are asked for again and only the missing messages fetched. A later page of this history exists:
  // continue after the last record applied, never at the mailbox's current historyId, which would skip
  // the records of the pages not read yet.
  std::optional<std::string> next_cursor = page->next_page_token ? last_record_id : page->history_id;
  if (next_cursor && blocking.value() == 0)
    DORV_TRY(store_sync_phase(ctx.db, ctx.email, "gmail", SyncPhase::incremental(*next_cursor)));
  DORV_TRY(kv_set(ctx.db, last_step_key(ctx.email, "gmail"), now_ms_text()));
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
  DORV_TRY(check_response(*response));
  auto page = parse_outlook_delta_response(response->body);
  if (!page) return make_err(SyncError::parse(std::move(page).error()));

  auto failures = FailedMessages::load(ctx.db, ctx.email, "outlook");
  if (!failures) return make_err(std::move(failures).error());
  PageFailures page_failures;
  std::vector<NewMessage> stored;
  for (const OutlookMessage& entry : page->value) {
    if (entry.removed) {
      DORV_TRY(delete_message(ctx.db, entry.id));
      failures->gone(entry.id);
      continue;
    }
    // Delta links carry the walk's $select=id, so an entry has no content of its own: a message we
    // already hold is left as it is, a new one is fetched whole. Set-aside ones are retried by the poll.
    if (failures->is_set_aside(entry.id)) continue;
    auto exists = message_stored(ctx.db, entry.id);
    if (!exists) return make_err(std::move(exists).error());
    if (exists.value()) {
      failures->stored(entry.id);
      continue;
    }
    auto imported = import_message_by_id(ctx, "outlook", entry.id);
    if (!imported) {
      const SyncError& error = imported.error();
      if (error.kind == SyncError::Kind::Database) return make_err(std::move(imported).error());
      log::warn(kFullSyncTarget, "Outlook delta: message {} failed: {}", entry.id, error.to_string());
      if (classify_message_failure(error) == MessageFailure::Lasting) failures->failed(entry.id, error);
      if (page_failures.add(error)) break;  // the rest comes again with the same cursor
      continue;
    }
    if (!imported.value()) {
      failures->gone(entry.id);
      continue;
    }
    failures->stored(entry.id);
    stored.push_back(std::move(*imported.value()));
  }

  auto blocking = failures->commit(ctx.db);
  if (!blocking) return make_err(std::move(blocking).error());
  if (auto error = page_failures.error_to_report(!stored.empty())) return make_err(std::move(*error));
  if (auto error = page_failures.error())
    log::warn(kFullSyncTarget, "Outlook delta of {}: page kept for the next poll after {}", ctx.email,
              error->to_string());
  if (page_failures.error() || blocking.value() > 0) {
    // A message of this page failed and is not set aside yet: the same page is read again next time.
    DORV_TRY(kv_set(ctx.db, last_step_key(ctx.email, "outlook"), now_ms_text()));
    return stored;
  }
  std::optional<std::string> next_cursor = page->next_link ? page->next_link : page->delta_link;
  if (next_cursor) DORV_TRY(store_sync_phase(ctx.db, ctx.email, "outlook", SyncPhase::incremental(*next_cursor)));
  DORV_TRY(kv_set(ctx.db, last_step_key(ctx.email, "outlook"), now_ms_text()));
  return stored;
}

std::string last_step_key(std::string_view email, std::string_view provider) {
  return std::string(email) + (provider == "gmail" ? ":last_sync_ts" : ":outlook_sync_ts");
}

}  // namespace dorv::sync
