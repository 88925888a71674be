#include "commands/inbox.h"

#include <cmath>

#include <fmt/format.h>

#include "commands/inbox_query.h"
#include "db/column_read.h"
#include "db/db_state.h"
#include "db/search_rank.h"
#include "db/statement_deadline.h"

namespace dorv::commands {

namespace {

using nlohmann::ordered_json;

ordered_json text_or_null(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

CommandResult run_inbox(db::DbState& db, const InboxFilter& filter) {
  std::vector<CachedMessage> messages;
  {
    auto guard = db.lock();
    if (!guard) return make_err("DB lock: " + guard.error());
    auto rows = query_inbox(guard.value().connection(), filter);
    if (!rows) return make_err("query failed: " + rows.error().to_string());
    messages = std::move(rows).value();
  }
  return message_to_json(std::move(messages));
}

// An FTS5 query error shows as words of the engine's own text; anything else is a search failure.
std::string classify_search_error(const std::string& inner) {
  const std::string text = db::DbError::query_failed(inner).to_string();
  const bool query_error = text.find("fts5") != std::string::npos || text.find("syntax") != std::string::npos ||
                           text.find("parse") != std::string::npos;
  return (query_error ? "Invalid search query: " : "Search failed: ") + text;
}

}  // namespace

CommandResult get_cached_inbox(db::DbState& db, std::optional<std::uint32_t> limit,
                               std::optional<std::uint32_t> offset) {
  InboxFilter filter;
  filter.limit = limit.value_or(50);
  filter.offset = offset.value_or(0);
  return run_inbox(db, filter);
}

CommandResult get_inbox_by_tier(db::DbState& db, std::optional<std::string> tier, std::optional<std::uint32_t> limit,
                                std::optional<std::uint32_t> offset) {
  InboxFilter filter;
  filter.limit = limit.value_or(50);
  filter.offset = offset.value_or(0);
  if (tier) {
    filter.security_tier = std::move(tier);
  } else {
    filter.order_by_tier = true;
  }
  return run_inbox(db, filter);
}

CommandResult update_message_flags(db::DbState& db, std::string id, std::optional<bool> is_read,
                                   std::optional<bool> is_starred, std::optional<bool> is_archived,
                                   std::optional<bool> is_spam, std::optional<bool> is_deleted) {
  auto updated = build_flag_update(db, id, is_read, is_starred, is_archived, is_spam, is_deleted);
  if (!updated) return make_err(std::move(updated).error());
  return ordered_json(nullptr);
}

CommandResult search_messages(db::DbState& db, std::string query, std::optional<std::uint32_t> limit) {
  return search_messages_within(db, query, limit, kSearchTimeLimit);
}

CommandResult search_messages_within(db::DbState& db, const std::string& query, std::optional<std::uint32_t> limit,
                                     std::chrono::milliseconds time_limit) {
  if (query.size() > kMaxSearchQueryBytes)
    return make_err("Invalid search query: " +
                    db::DbError::query_failed(fmt::format("search query too long: {} bytes (at most {})",
                                                          query.size(), kMaxSearchQueryBytes))
                        .to_string());
  auto hits = ordered_json::array();
  {
    auto guard = db.lock();
    if (!guard) return make_err("DB lock: " + guard.error());
    db::SearchRankTally tally;  // outlives the statement's use of it
    auto cached = guard.value().connection().prepare_cached(kSearchStatement);
    if (!cached) return make_err(classify_search_error("search prepare failed: " + cached.error()));
    db::Statement* stmt = &**cached;
    tally.keep = limit.value_or(50);
    stmt->bind(1, std::string_view(query))
        .bind(2, tally.keep)
        .bind_pointer(3, &tally, db::kSearchRankTallyType);
    const db::StatementDeadline deadline(guard.value().connection(), time_limit);
    for (;;) {
      auto more = stmt->step();
      if (!more && deadline.expired())
        return make_err("Search failed: " + db::DbError::query_failed(fmt::format("search took longer than {} ms "
                                                                                  "and was stopped",
                                                                                  time_limit.count()))
                                                .to_string());
      if (!more) return make_err(classify_search_error("search row read failed: " + more.error()));
      if (!*more) break;
      auto fail = [](const std::string& e) { return classify_search_error("search row read failed: " + e); };
      auto id = stmt->get_text(0);
      auto from_name = stmt->get_text(1);
      auto from_email = stmt->get_text(2);
      auto subject = stmt->get_text(3);
      auto snippet = stmt->get_text(4);
      auto date = stmt->get_int(5);
      auto is_read = db::get_flag(*stmt, 6);
      auto tier = stmt->get_optional_text(7);
      auto rank = db::get_double(*stmt, 8);
      if (!id) return make_err(fail(id.error()));
      if (!from_name) return make_err(fail(from_name.error()));
      if (!from_email) return make_err(fail(from_email.error()));
      if (!subject) return make_err(fail(subject.error()));
      if (!snippet) return make_err(fail(snippet.error()));
      if (!date) return make_err(fail(date.error()));
      if (!is_read) return make_err(fail(is_read.error()));
      if (!tier) return make_err(fail(tier.error()));
      if (!rank) return make_err(fail(rank.error()));
      ordered_json hit;
      hit["id"] = *id;
      hit["fromName"] = *from_name;
      hit["fromEmail"] = *from_email;
      hit["subject"] = *subject;
      hit["snippet"] = *snippet;
      hit["date"] = *date;
      hit["isRead"] = *is_read;
      hit["securityTier"] = text_or_null(*tier);
      const double score = tally.finish(*rank);
      hit["rank"] = std::isfinite(score) ? ordered_json(score) : ordered_json(nullptr);
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

CommandResult get_sent_email_bodies(db::DbState& db, std::optional<std::int64_t> limit) {
  auto bodies = ordered_json::array();
  {
    auto guard = db.lock();
    if (!guard) return make_err("lock: " + guard.error());
    auto stmt = guard.value().connection().prepare(
        "SELECT m.id, substr(COALESCE(b.body_text, ''), 1, 500) AS body, m.date FROM messages m "
        "LEFT JOIN message_bodies b ON b.message_id = m.id WHERE m.is_sent = 1 ORDER BY m.date DESC LIMIT ?1");
    if (!stmt) return make_err(std::move(stmt).error());
    stmt->bind(1, limit.value_or(50));
    for (;;) {
      auto more = stmt->step();
      if (!more) return make_err(std::move(more).error());
      if (!*more) break;
      auto id = stmt->get_text(0);
      if (!id) return make_err(std::move(id).error());
      auto body = stmt->get_text(1);
      if (!body) return make_err(std::move(body).error());
      auto date = stmt->get_int(2);
      if (!date) return make_err(std::move(date).error());
      ordered_json entry;
      entry["id"] = *id;
      entry["body"] = *body;
      entry["timestamp"] = *date;
      bodies.push_back(std::move(entry));
    }
  }
  return bodies;
}

CommandResult get_deleted_message_ids(db::DbState& db) {
  auto ids = ordered_json::array();
  {
    auto guard = db.lock();
    if (!guard) return make_err("DB lock: " + guard.error());
    auto stmt = guard.value().connection().prepare("SELECT id FROM messages WHERE is_deleted = 1");
    if (!stmt) return make_err("prepare failed: " + stmt.error());
    // A failing step ends the list quietly; a row whose id is not text is skipped. Each step moves
    // on by one row, so the loop ends with the table.
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      auto id = stmt->get_text(0);
      if (id) ids.push_back(*id);
    }
  }
  return ids;
}

}  // namespace dorv::commands
