#include "commands/inbox_query.h"

#include <limits>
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

// What a column of the inbox statement must hold.
enum class Kind { Text, OptionalText, Integer, OptionalInteger, Flag };

// The strict reader's error for column `col`, which does not hold what `kind` asks.
std::string unreadable(const db::Statement& s, int col, Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::OptionalText: return s.get_text_view(col).error();
    case Kind::Integer:
    case Kind::OptionalInteger: return s.get_int(col).error();
    case Kind::Flag: return db::get_flag(s, col).error();
  }
  return {};
}

// Reads the current row strictly: a value of another storage class, or a flag outside the signed 32-bit
// range, in any of the 28 columns makes the row unreadable, with the error of the first such column (the
// columns the page is not shown are checked too). No text is copied.
Result<RowView, std::string> read_row_view(const db::Statement& s) {
  using Type = db::Statement::Type;
  int bad = -1;  // the first unreadable column
  Kind bad_kind = Kind::Text;
  auto fail = [&](int col, Kind kind) {
    if (bad >= 0) return;
    bad = col;
    bad_kind = kind;
  };
  auto text = [&](int col) {
    const auto v = s.view(col);
    if (v.type != Type::Text) fail(col, Kind::Text);
    return v.text;
  };
  auto optional_text = [&](int col) -> std::optional<std::string_view> {
    const auto v = s.view(col);
    if (v.type == Type::Null) return std::nullopt;
    if (v.type != Type::Text) fail(col, Kind::OptionalText);
    return v.text;
  };
  auto integer = [&](int col) {
    const auto v = s.view(col);
    if (v.type != Type::Integer) fail(col, Kind::Integer);
    return v.integer;
  };
  auto optional_integer = [&](int col) {
    const auto v = s.view(col);
    if (v.type != Type::Integer && v.type != Type::Null) fail(col, Kind::OptionalInteger);
  };
  auto flag = [&](int col) {
    const auto v = s.view(col);
    if (v.type != Type::Integer || v.integer < std::numeric_limits<std::int32_t>::min() ||
        v.integer > std::numeric_limits<std::int32_t>::max())
      fail(col, Kind::Flag);
    return v.integer != 0;
  };
  RowView m;
  m.id = text(0);
  (void)optional_text(1);  // thread_id
  m.type = text(2);
  m.provider = optional_text(3);
  (void)text(4);  // account_email
  m.from_email = text(5);
  m.from_name = text(6);
  (void)text(7);  // to_emails
  (void)text(8);  // cc_emails
  m.subject = text(9);
  m.snippet = text(10);
  m.content_type = text(11);
  m.date = integer(12);
  (void)integer(13);  // created_at
  m.is_read = flag(14);
  m.is_starred = flag(15);
  (void)flag(16);  // is_archived
  (void)flag(17);  // is_spam
  m.is_draft = flag(18);
  m.is_sent = flag(19);
  (void)flag(20);  // is_deleted
  optional_integer(21);  // snoozed_until
  m.is_secure = flag(22);
  m.security_tier = optional_text(23);
  (void)optional_text(24);  // share_uuid
  m.has_attachments = flag(25);
  m.label_ids = text(26);
  (void)text(27);  // provider_labels
  if (bad >= 0) return make_err(unreadable(s, bad, bad_kind));
  return m;
}

// Appends one row as its CachedMessage object.
void write_row(std::string& out, const RowView& m) {
  using platform::append_json_string;
  using namespace std::string_view_literals;
  auto text = [&out](std::string_view key, std::string_view value) {
    out.append(key);
    append_json_string(out, value);
  };
  auto optional_text = [&out](std::string_view key, const std::optional<std::string_view>& value) {
    out.append(key);
    if (value)
      append_json_string(out, *value);
    else
      out.append("null"sv);
  };
  auto flag = [&out](std::string_view key, bool value) {
    out.append(key);
    out.append(value ? "true"sv : "false"sv);
  };
  text(R"({"id":)"sv, m.id);
  text(R"(,"type":)"sv, m.type);
  optional_text(R"(,"provider":)"sv, m.provider);
  text(R"(,"from_name":)"sv, m.from_name);
  text(R"(,"from_email":)"sv, m.from_email);
  text(R"(,"subject":)"sv, m.subject);
  text(R"(,"snippet":)"sv, m.snippet);
  out.append(R"(,"date":)"sv);
  platform::append_json_int(out, m.date);
  flag(R"(,"is_read":)"sv, m.is_read);
  flag(R"(,"is_starred":)"sv, m.is_starred);
  flag(R"(,"is_sent":)"sv, m.is_sent);
  flag(R"(,"is_draft":)"sv, m.is_draft);
  flag(R"(,"is_secure":)"sv, m.is_secure);
  optional_text(R"(,"security_tier":)"sv, m.security_tier);
  text(R"(,"content_type":)"sv, m.content_type);
  flag(R"(,"has_attachments":)"sv, m.has_attachments);
  text(R"(,"label_ids":)"sv, m.label_ids);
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
