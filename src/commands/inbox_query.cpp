#include "commands/inbox_query.h"

#include <variant>

#include <fmt/format.h>

#include "db/column_read.h"

namespace dorv::commands {

namespace {

constexpr const char* kMessageColumns =
    "id, thread_id, type, provider, account_email, from_email, from_name, to_emails, cc_emails, subject, "
    "snippet, content_type, date, created_at, is_read, is_starred, is_archived, is_spam, is_draft, is_sent, "
    "is_deleted, snoozed_until, is_secure, security_tier, share_uuid, has_attachments, label_ids, "
    "provider_labels";

using Param = std::variant<std::string, std::int64_t>;

struct Conditions {
  std::vector<std::string> clauses;
  std::vector<Param> params;

  void text(const char* column, const std::optional<std::string>& value) {
    if (!value) return;
    params.emplace_back(*value);
    clauses.push_back(fmt::format("{} = ?{}", column, params.size()));
  }
  void flag(const char* column, const std::optional<bool>& value, bool zero_when_unset) {
    if (value) {
      params.emplace_back(std::int64_t{*value ? 1 : 0});
      clauses.push_back(fmt::format("{} = ?{}", column, params.size()));
    } else if (zero_when_unset) {
      clauses.push_back(fmt::format("{} = 0", column));
    }
  }
};

Conditions conditions_of(const InboxFilter& f) {
  Conditions c;
  c.text("account_email", f.account_email);
  c.text("thread_id", f.thread_id);
  c.flag("is_archived", f.is_archived, true);
  c.flag("is_spam", f.is_spam, true);
  c.flag("is_draft", f.is_draft, true);
  c.flag("is_deleted", f.is_deleted, true);
  c.flag("is_sent", f.is_sent, false);
  c.flag("is_starred", f.is_starred, false);
  c.text("security_tier", f.security_tier);
  return c;
}

// Reads column `col` into `out` with `reader`, or stops read_message_row with the column's error.
#define DORV_READ(out, expr)                                   \
  do {                                                         \
    auto dorv_col_ = (expr);                                   \
    if (!dorv_col_) return make_err(std::move(dorv_col_).error()); \
    out = std::move(dorv_col_).value();                        \
  } while (false)

}  // namespace

std::string inbox_statement(const InboxFilter& filter) {
  const Conditions c = conditions_of(filter);
  std::string where = "WHERE ";
  for (std::size_t i = 0; i < c.clauses.size(); ++i) where += (i ? " AND " : "") + c.clauses[i];
  const char* order = filter.order_by_tier
                          ? "ORDER BY CASE security_tier WHEN 'green' THEN 0 WHEN 'blue' THEN 1 ELSE 2 END, date DESC"
                          : "ORDER BY date DESC";
  // The page size and position are the last two parameters, so one compiled statement serves every page
  // of the same filter (compiling it cost more than reading the page).
  return fmt::format("SELECT {} FROM messages {}\n         {} LIMIT ?{} OFFSET ?{}", kMessageColumns, where, order,
                     c.params.size() + 1, c.params.size() + 2);
}

Result<MessageRow, std::string> read_message_row(const db::Statement& s) {
  MessageRow r;
  DORV_READ(r.id, s.get_text(0));
  DORV_READ(r.thread_id, s.get_optional_text(1));
  DORV_READ(r.type, s.get_text(2));
  DORV_READ(r.provider, s.get_optional_text(3));
  DORV_READ(r.account_email, s.get_text(4));
  DORV_READ(r.from_email, s.get_text(5));
  DORV_READ(r.from_name, s.get_text(6));
  DORV_READ(r.to_emails, s.get_text(7));
  DORV_READ(r.cc_emails, s.get_text(8));
  DORV_READ(r.subject, s.get_text(9));
  DORV_READ(r.snippet, s.get_text(10));
  DORV_READ(r.content_type, s.get_text(11));
  DORV_READ(r.date, s.get_int(12));
  DORV_READ(r.created_at, s.get_int(13));
  DORV_READ(r.is_read, db::get_flag(s, 14));
  DORV_READ(r.is_starred, db::get_flag(s, 15));
  DORV_READ(r.is_archived, db::get_flag(s, 16));
  DORV_READ(r.is_spam, db::get_flag(s, 17));
  DORV_READ(r.is_draft, db::get_flag(s, 18));
  DORV_READ(r.is_sent, db::get_flag(s, 19));
  DORV_READ(r.is_deleted, db::get_flag(s, 20));
  DORV_READ(r.snoozed_until, s.get_optional_int(21));
  DORV_READ(r.is_secure, db::get_flag(s, 22));
  DORV_READ(r.security_tier, s.get_optional_text(23));
  DORV_READ(r.share_uuid, s.get_optional_text(24));
  DORV_READ(r.has_attachments, db::get_flag(s, 25));
  DORV_READ(r.label_ids, s.get_text(26));
  DORV_READ(r.provider_labels, s.get_text(27));
  return r;
}

Result<std::vector<CachedMessage>, db::DbError> query_inbox(db::Connection& conn, const InboxFilter& filter) {
  const Conditions c = conditions_of(filter);
  // Kept compiled on the connection: the statement's text depends only on which fields are set.
  auto stmt = conn.prepare_cached(inbox_statement(filter));
  if (!stmt) return make_err(db::DbError::query_failed("prepare failed: " + stmt.error()));
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    if (const auto* text = std::get_if<std::string>(&c.params[i])) {
      (*stmt)->bind(index, std::string_view(*text));
    } else {
      (*stmt)->bind(index, std::get<std::int64_t>(c.params[i]));
    }
  }
  const int paging = static_cast<int>(c.params.size());
  (*stmt)->bind(paging + 1, std::int64_t{filter.limit.value_or(50)});
  (*stmt)->bind(paging + 2, std::int64_t{filter.offset.value_or(0)});
  std::vector<CachedMessage> out;
  for (;;) {
    auto more = (*stmt)->step();
    // Statement reports a bind failure at the first step; with positions 1..n bound to texts and
    // integers it cannot occur, so every failure here is a row failure.
    if (!more) return make_err(db::DbError::query_failed("row read failed: " + more.error()));
    if (!*more) break;
    auto row = read_message_row(**stmt);
    if (!row) return make_err(db::DbError::query_failed("row read failed: " + row.error()));
    MessageRow& r = *row;
    out.push_back(CachedMessage{std::move(r.id), std::move(r.type), std::move(r.provider), std::move(r.from_name), std::move(r.from_email),
                                std::move(r.subject), std::move(r.snippet), r.date, r.is_read, r.is_starred,
                                r.is_sent, r.is_draft, r.is_secure, std::move(r.security_tier),
                                std::move(r.content_type), r.has_attachments, std::move(r.label_ids)});
  }
  return out;
}

nlohmann::ordered_json message_to_json(std::vector<CachedMessage>&& messages) {
  using nlohmann::ordered_json;
  auto text_or_null = [](std::optional<std::string>& v) { return v ? ordered_json(std::move(*v)) : ordered_json(nullptr); };
  auto out = ordered_json::array();
  out.get_ref<ordered_json::array_t&>().reserve(messages.size());
  for (auto& m : messages) {
    ordered_json o = ordered_json::object();
    auto& members = o.get_ref<ordered_json::object_t&>();
    members.reserve(17);
    // Keys are new and in order: appended directly rather than looked up one by one.
    members.emplace_back("id", std::move(m.id));
    members.emplace_back("type", std::move(m.type));
    members.emplace_back("provider", text_or_null(m.provider));
    members.emplace_back("from_name", std::move(m.from_name));
    members.emplace_back("from_email", std::move(m.from_email));
    members.emplace_back("subject", std::move(m.subject));
    members.emplace_back("snippet", std::move(m.snippet));
    members.emplace_back("date", m.date);
    members.emplace_back("is_read", m.is_read);
    members.emplace_back("is_starred", m.is_starred);
    members.emplace_back("is_sent", m.is_sent);
    members.emplace_back("is_draft", m.is_draft);
    members.emplace_back("is_secure", m.is_secure);
    members.emplace_back("security_tier", text_or_null(m.security_tier));
    members.emplace_back("content_type", std::move(m.content_type));
    members.emplace_back("has_attachments", m.has_attachments);
    members.emplace_back("label_ids", std::move(m.label_ids));
    out.push_back(std::move(o));
  }
  return out;
}

Result<void, std::string> build_flag_update(db::DbState& db, const std::string& id, std::optional<bool> is_read,
                                            std::optional<bool> is_starred, std::optional<bool> is_archived,
                                            std::optional<bool> is_spam, std::optional<bool> is_deleted) {
  auto guard = db.lock();
  if (!guard) return make_err("DB lock: " + guard.error());
  std::vector<std::string> sets;
  std::vector<std::int64_t> values;
  const std::pair<const char*, std::optional<bool>> flags[] = {{"is_read = ?", is_read},
                                                               {"is_starred = ?", is_starred},
                                                               {"is_archived = ?", is_archived},
                                                               {"is_spam = ?", is_spam},
                                                               {"is_deleted = ?", is_deleted}};
  for (const auto& [assignment, value] : flags) {
    if (!value) continue;
    sets.emplace_back(assignment);
    values.push_back(*value ? 1 : 0);
  }
  if (sets.empty()) return {};
  std::string sql = "UPDATE messages SET ";
  for (std::size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + sets[i];
  sql += " WHERE id = ?";
  auto stmt = guard.value().connection().prepare(sql);
  if (!stmt) return make_err("flag update failed: " + stmt.error());
  int index = 1;
  for (auto v : values) stmt->bind(index++, v);
  stmt->bind(index, std::string_view(id));
  auto ran = stmt->run();
  if (!ran) return make_err("flag update failed: " + ran.error());
  return {};
}

}  // namespace dorv::commands
