/*
 * Serves the message list, its flags and its search from the local store. The two inbox commands
 * only fill a filter; run_inbox then takes the lock and has the page written as JSON text straight
 * from the rows. Search builds JSON values instead: it first tries a single pass that collects the
 * best rows in a tally, and falls back to a general ranked statement when that pass does not
 * apply. Both search paths share one lock, one tally and one deadline, and read their rows through
 * read_hit.
 */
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

TextResult run_inbox(db::DbState& db, const InboxFilter& filter) {
  JsonText page;
  auto guard = db.lock();
  if (!guard) return make_err("DB lock: " + guard.error());
  // The guard must stay alive through this call, which steps the connection's statement row by
  // row. If a later row fails, the half-written array in `page` is discarded and only the error is
  // returned.
  auto written = write_inbox_page(guard.value().connection(), filter, page.text);
  if (!written) return make_err("query failed: " + written.error().to_string());
  return page;
}

// An FTS5 query error shows as words of the engine's own text; anything else is a search failure.
std::string classify_search_error(const std::string& inner) {
  // The match is case-sensitive and runs over the whole text, including the prefixes added by the
  // callers. Those prefixes must not contain "fts5", "syntax" or "parse", or every failure would
  // be reported as a bad query. An inner text with "fts5: syntax error" gives "Invalid search
  // query: ...", while one with "disk I/O error" gives "Search failed: ...".
  const std::string text = db::DbError::query_failed(inner).to_string();
  const bool query_error = text.find("fts5") != std::string::npos || text.find("syntax") != std::string::npos ||
                           text.find("parse") != std::string::npos;
  return (query_error ? "Invalid search query: " : "Search failed: ") + text;
}

// A hit from the current row of `stmt`, whose first eight columns are the message's (id, from_name,
// from_email, subject, snippet, date, is_read, security_tier); `score` is its rank.
Result<ordered_json, std::string> read_hit(db::Statement& stmt, double score) {
  auto id = stmt.get_text(0);
  if (!id) return make_err(std::move(id).error());
  auto from_name = stmt.get_text(1);
  if (!from_name) return make_err(std::move(from_name).error());
  auto from_email = stmt.get_text(2);
  if (!from_email) return make_err(std::move(from_email).error());
  auto subject = stmt.get_text(3);
  if (!subject) return make_err(std::move(subject).error());
  auto snippet = stmt.get_text(4);
  if (!snippet) return make_err(std::move(snippet).error());
  auto date = stmt.get_int(5);
  if (!date) return make_err(std::move(date).error());
  auto is_read = db::get_flag(stmt, 6);
  if (!is_read) return make_err(std::move(is_read).error());
  auto tier = stmt.get_optional_text(7);
  if (!tier) return make_err(std::move(tier).error());
  ordered_json hit;
  hit["id"] = std::move(*id);
  hit["fromName"] = std::move(*from_name);
  hit["fromEmail"] = std::move(*from_email);
  hit["subject"] = std::move(*subject);
  hit["snippet"] = std::move(*snippet);
  hit["date"] = *date;
  hit["isRead"] = *is_read;
  hit["securityTier"] = text_or_null(*tier);
  // JSON has no infinity or NaN, so a score that is not finite is answered as null.
  hit["rank"] = std::isfinite(score) ? ordered_json(score) : ordered_json(nullptr);
  return hit;
}

}  // namespace

TextResult get_cached_inbox(db::DbState& db, std::optional<std::uint32_t> limit,
                            std::optional<std::uint32_t> offset) {
  InboxFilter filter;
  // Only an absent limit becomes 50; a limit of 0 stays 0 and gives an empty page. Limit 20 with
  // offset 40 gives the 41st to 60th rows.
  filter.limit = limit.value_or(50);
  filter.offset = offset.value_or(0);
  return run_inbox(db, filter);
}

TextResult get_inbox_by_tier(db::DbState& db, std::optional<std::string> tier, std::optional<std::uint32_t> limit,
                             std::optional<std::uint32_t> offset) {
  InboxFilter filter;
  filter.limit = limit.value_or(50);
  filter.offset = offset.value_or(0);
  // Without a tier all tiers are listed, but grouped: green first, then blue, then the rest
  // including rows with no tier, newest first within each group. Paging runs over that grouped
  // order, so the first page can hold green messages only.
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
  // This call takes the store lock itself. With is_read true and is_spam false it runs "UPDATE
  // messages SET is_read = ?, is_spam = ? WHERE id = ?" with 1, 0 and the id. With no flag given
  // it runs no statement, and an unknown id changes no row; both still answer null.
  auto updated = build_flag_update(db, id, is_read, is_starred, is_archived, is_spam, is_deleted);
  if (!updated) return make_err(std::move(updated).error());
  return ordered_json(nullptr);
}

CommandResult search_messages(db::DbState& db, std::string query, std::optional<std::uint32_t> limit) {
  return search_messages_within(db, query, limit, kSearchTimeLimit);
}

CommandResult search_messages_within(db::DbState& db, const std::string& query, std::optional<std::uint32_t> limit,
                                     std::chrono::milliseconds time_limit) {
  // Checked before the lock is taken, so an overlong query never waits for the store. size()
  // counts bytes, not characters: 1024 bytes pass and 1025 are refused.
  if (query.size() > kMaxSearchQueryBytes)
    return make_err("Invalid search query: " +
                    db::DbError::query_failed(fmt::format("search query too long: {} bytes (at most {})",
                                                          query.size(), kMaxSearchQueryBytes))
                        .to_string());
  auto hits = ordered_json::array();
  auto guard = db.lock();
  if (!guard) return make_err("DB lock: " + guard.error());
  db::Connection& conn = guard.value().connection();
  db::SearchRankTally tally;  // outlives the statements' use of it
  tally.keep = limit.value_or(50);
  // Created after the lock is obtained, so waiting for the lock does not use up the time limit.
  // The one deadline covers both the walk and the general statement.
  db::StatementDeadline deadline(conn, time_limit);
  auto read_failed = [&](const std::string& e) -> CommandResult {
    // Asked first because a stopped statement surfaces as an ordinary step error, which
    // classify_search_error would otherwise report in the engine's words.
    if (deadline.expired())
      return make_err("Search failed: " + db::DbError::query_failed(fmt::format("search took longer than {} ms "
                                                                                "and was stopped",
                                                                                time_limit.count()))
                                              .to_string());
    return make_err(classify_search_error("search row read failed: " + e));
  };
  auto prepare_failed = [](const std::string& e) -> CommandResult {
    return make_err(classify_search_error("search prepare failed: " + e));
  };

  // A one-phrase query's best rows are picked by the rank function in one pass over the matches.
  if (tally.keep > 0) {
    tally.walk = true;
    tally.deadline = &deadline;
    auto walk = conn.prepare_cached(kSearchWalkStatement);
    if (!walk) return prepare_failed(walk.error());
    (*walk)->bind(1, std::string_view(query)).bind_pointer(2, &tally, db::kSearchRankTallyType);
    // A single step is enough: the rows wanted are gathered in `tally`, and the result row only
    // says that something matched.
    auto row = (*walk)->step();
    if (!row) return read_failed(row.error());
    if (!*row) return hits;  // nothing matches
    // When the walk was not carried out, control drops to the general statement below.
    if (tally.walked) {
      auto read = conn.prepare_cached(kSearchHitStatement);
      if (!read) return prepare_failed(read.error());
      // Hits are answered in the order of tally.best. The statement is reused for each row and
      // must be reset before the next bind, because SQLite refuses to bind to a statement that is
      // still running. A row left out is not replaced, so the answer can be shorter than the
      // limit.
      for (const auto& kept : tally.best) {
        (*read)->reset();
        (*read)->bind(1, kept.rowid);
        auto more = (*read)->step();
        if (!more) return read_failed(more.error());
        if (!*more) continue;  // an index row without its message is left out, as the join leaves it
        auto hit = read_hit(**read, tally.finish(kept.value));
        if (!hit) return make_err(classify_search_error("search row read failed: " + hit.error()));
        hits.push_back(std::move(hit).value());
      }
      return hits;
    }
    // The same tally is bound to the general statement next, so the walk settings are taken back
    // first.
    tally.walk = false;
    tally.deadline = nullptr;
  }

  auto cached = conn.prepare_cached(kSearchStatement);
  if (!cached) return prepare_failed(cached.error());
  // Points into `cached`, which must therefore stay in scope until the loop ends.
  db::Statement* stmt = &**cached;
  stmt->bind(1, std::string_view(query)).bind(2, tally.keep).bind_pointer(3, &tally, db::kSearchRankTallyType);
  for (;;) {
    auto more = stmt->step();
    if (!more) return read_failed(more.error());
    if (!*more) break;
    // Column 8 follows the eight columns that read_hit takes. The raw value goes through
    // tally.finish, as in the walk, before it becomes the hit's rank.
    auto rank = db::get_double(*stmt, 8);
    if (!rank) return make_err(classify_search_error("search row read failed: " + rank.error()));
    auto hit = read_hit(*stmt, tally.finish(*rank));
    if (!hit) return make_err(classify_search_error("search row read failed: " + hit.error()));
    hits.push_back(std::move(hit).value());
  }
  return hits;
}

CommandResult get_sent_email_bodies(db::DbState& db, std::optional<std::int64_t> limit) {
  auto bodies = ordered_json::array();
  {
    auto guard = db.lock();
    if (!guard) return make_err("lock: " + guard.error());
    // The LEFT JOIN keeps sent messages that have no stored body, and COALESCE turns that missing
    // body into an empty string, so get_text can read it. For text, substr counts characters and
    // not bytes, so the cut at 500 does not split a character.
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

const std::string_view kDeletedMessageIdsSql = "SELECT id FROM messages WHERE is_deleted = 1";

CommandResult get_deleted_message_ids(db::DbState& db) {
  auto ids = ordered_json::array();
  {
    auto guard = db.lock();
    if (!guard) return make_err("DB lock: " + guard.error());
    auto stmt = guard.value().connection().prepare(kDeletedMessageIdsSql);
    // Only a failed lock or a failed prepare makes this command answer an error.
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
