#include "commands/inbox_query.h"

#include <variant>

#include <fmt/format.h>

#include "db/column_read.h"
#include "platform/json_text.h"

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

// Reads a column into `out` with `expr`, or stops read_row_view with the column's error.
#define DORV_READ(out, expr)                                   \
  do {                                                         \
    auto dorv_col_ = (expr);                                   \
    if (!dorv_col_) return make_err(std::move(dorv_col_).error()); \
    out = std::move(dorv_col_).value();                        \
  } while (false)

// Checks a column with `expr` (a Result<void>), or stops read_row_view with the column's error.
#define DORV_CHECK(expr)                                              \
  do {                                                                \
    auto dorv_checked_ = (expr);                                      \
    if (!dorv_checked_) return make_err(std::move(dorv_checked_).error()); \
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

namespace {

// The inbox statement for `filter`, bound and ready to step.
Result<db::CachedStatement, db::DbError> run_inbox_statement(db::Connection& conn, const InboxFilter& filter) {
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
  return std::move(stmt).value();
}

// The current row of the inbox statement as the page is shown it: the texts are the statement's own,
// valid until its next step.
struct RowView {
  std::string_view id, type;
  std::optional<std::string_view> provider;
  std::string_view from_email, from_name, subject, snippet, content_type;
  std::int64_t date = 0;
  bool is_read = false, is_starred = false, is_draft = false, is_sent = false, is_secure = false;
  std::optional<std::string_view> security_tier;
  bool has_attachments = false;
  std::string_view label_ids;
};

// Reads the current row strictly, every column checked in order so that the first unreadable one names
// the error; the columns the page is not shown are checked where they lie. No text is copied.
Result<RowView, std::string> read_row_view(const db::Statement& s) {
  auto check = [](auto read) -> Result<void, std::string> {
    auto value = read;
    if (!value) return make_err(std::move(value).error());
    return {};
  };
  auto optional_text = [&s](int col) -> Result<std::optional<std::string_view>, std::string> {
    if (s.is_null(col)) return std::optional<std::string_view>();
    auto text = s.get_text_view(col);
    if (!text) return make_err(std::move(text).error());
    return std::optional<std::string_view>(*text);
  };
  RowView m;
  DORV_READ(m.id, s.get_text_view(0));
  DORV_CHECK(check(optional_text(1)));  // thread_id
  DORV_READ(m.type, s.get_text_view(2));
  DORV_READ(m.provider, optional_text(3));
  DORV_CHECK(check(s.get_text_view(4)));  // account_email
  DORV_READ(m.from_email, s.get_text_view(5));
  DORV_READ(m.from_name, s.get_text_view(6));
  DORV_CHECK(check(s.get_text_view(7)));  // to_emails
  DORV_CHECK(check(s.get_text_view(8)));  // cc_emails
  DORV_READ(m.subject, s.get_text_view(9));
  DORV_READ(m.snippet, s.get_text_view(10));
  DORV_READ(m.content_type, s.get_text_view(11));
  DORV_READ(m.date, s.get_int(12));
  DORV_CHECK(check(s.get_int(13)));  // created_at
  DORV_READ(m.is_read, db::get_flag(s, 14));
  DORV_READ(m.is_starred, db::get_flag(s, 15));
  DORV_CHECK(check(db::get_flag(s, 16)));  // is_archived
  DORV_CHECK(check(db::get_flag(s, 17)));  // is_spam
  DORV_READ(m.is_draft, db::get_flag(s, 18));
  DORV_READ(m.is_sent, db::get_flag(s, 19));
  DORV_CHECK(check(db::get_flag(s, 20)));  // is_deleted
  DORV_CHECK(check(s.get_optional_int(21)));  // snoozed_until
  DORV_READ(m.is_secure, db::get_flag(s, 22));
  DORV_READ(m.security_tier, optional_text(23));
  DORV_CHECK(check(optional_text(24)));  // share_uuid
  DORV_READ(m.has_attachments, db::get_flag(s, 25));
  DORV_READ(m.label_ids, s.get_text_view(26));
  DORV_CHECK(check(s.get_text_view(27)));  // provider_labels
  return m;
}

// Appends one row as its CachedMessage object.
void write_row(std::string& out, const RowView& m) {
  using platform::append_json_string;
  auto flag = [&out](const char* key, bool value) {
    out.append(key);
    out.append(value ? "true" : "false");
  };
  auto optional_text = [&out](const char* key, const std::optional<std::string_view>& value) {
    out.append(key);
    if (value)
      append_json_string(out, *value);
    else
      out.append("null");
  };
  out.append(R"({"id":)");
  append_json_string(out, m.id);
  out.append(R"(,"type":)");
  append_json_string(out, m.type);
  optional_text(R"(,"provider":)", m.provider);
  out.append(R"(,"from_name":)");
  append_json_string(out, m.from_name);
  out.append(R"(,"from_email":)");
  append_json_string(out, m.from_email);
  out.append(R"(,"subject":)");
  append_json_string(out, m.subject);
  out.append(R"(,"snippet":)");
  append_json_string(out, m.snippet);
  out.append(R"(,"date":)");
  platform::append_json_int(out, m.date);
  flag(R"(,"is_read":)", m.is_read);
  flag(R"(,"is_starred":)", m.is_starred);
  flag(R"(,"is_sent":)", m.is_sent);
  flag(R"(,"is_draft":)", m.is_draft);
  flag(R"(,"is_secure":)", m.is_secure);
  optional_text(R"(,"security_tier":)", m.security_tier);
  out.append(R"(,"content_type":)");
  append_json_string(out, m.content_type);
  flag(R"(,"has_attachments":)", m.has_attachments);
  out.append(R"(,"label_ids":)");
  append_json_string(out, m.label_ids);
  out.push_back('}');
}

// Room for the rows of a page up to this size: a row is about half a kilobyte of text.
constexpr std::size_t kReservedRows = 100;
constexpr std::size_t kRowBytes = 640;

}  // namespace

Result<void, db::DbError> write_inbox_page(db::Connection& conn, const InboxFilter& filter, std::string& out) {
  auto stmt = run_inbox_statement(conn, filter);
  if (!stmt) return make_err(std::move(stmt).error());
  out.clear();
  out.reserve(std::min<std::size_t>(filter.limit.value_or(50), kReservedRows) * kRowBytes);
  out.push_back('[');
  for (bool first = true;; first = false) {
    auto more = (*stmt)->step();
    if (!more) return make_err(db::DbError::query_failed("row read failed: " + more.error()));
    if (!*more) break;
    auto row = read_row_view(**stmt);
    if (!row) return make_err(db::DbError::query_failed("row read failed: " + row.error()));
    if (!first) out.push_back(',');
    write_row(out, *row);
  }
  out.push_back(']');
  return {};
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
