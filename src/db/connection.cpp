#include "db/connection.h"

#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "db/search_rank.h"

namespace dorv::db {
namespace {

// SQLite binds a null pointer as NULL; an empty text or blob needs a real (unused) address.
const char kEmpty[1] = {0};

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// More distinct texts than this are prepared without caching; the hot paths use a handful.
constexpr std::size_t kMaxCachedStatements = 32;
constexpr int kLookasideSlotBytes = 1200;
constexpr int kLookasideSlots = 512;

bool only_separators(std::string_view rest) {
  for (char c : rest)
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

}  // namespace

// ---- Statement ----

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), bind_error_(std::move(other.bind_error_)) {
  other.db_ = nullptr;
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    bind_error_ = std::move(other.bind_error_);
    other.db_ = nullptr;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

namespace {
void record(std::optional<std::string>& slot, sqlite3* db, int rc) {
  if (rc != SQLITE_OK && !slot) slot = sqlite3_errmsg(db);
}
}  // namespace

Statement& Statement::bind(int index, std::nullptr_t) {
  record(bind_error_, db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  record(bind_error_, db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  record(bind_error_, db_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  const char* data = text.empty() ? kEmpty : text.data();
  record(bind_error_, db_,
         sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_borrowed(int index, std::string_view text) {
  const char* data = text.empty() ? kEmpty : text.data();
  record(bind_error_, db_, sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  const void* data = blob.empty() ? static_cast<const void*>(kEmpty) : blob.data();
  record(bind_error_, db_, sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_pointer(int index, void* value, const char* type) {
  record(bind_error_, db_, sqlite3_bind_pointer(stmt_, index, value, type, nullptr));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Result<bool, std::string> Statement::step() {
  if (bind_error_) return make_err(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return make_err(std::string(sqlite3_errmsg(db_)));
}

Result<void, std::string> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more.ok()) return make_err(std::move(more).error());
    if (!*more) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  bind_error_.reset();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

namespace {

// The column's value, read once: its type, text and length then come from it without taking the
// connection's mutex again for each (three times per text column otherwise, which was a tenth of an
// inbox page). The value is the statement's own, valid until the next step or reset; only the thread
// holding the connection (DbState's lock) reads it.
sqlite3_value* column(sqlite3_stmt* stmt, int col) { return sqlite3_column_value(stmt, col); }

std::string invalid_type(sqlite3_stmt* stmt, int col, int type) {
  const char* name = sqlite3_column_name(stmt, col);
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), col,
                     name != nullptr ? name : "");
}

}  // namespace

bool Statement::is_null(int col) const { return sqlite3_value_type(column(stmt_, col)) == SQLITE_NULL; }

Statement::View Statement::view(int col) const {
  sqlite3_value* value = column(stmt_, col);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: return {Type::Integer, sqlite3_value_int64(value), {}};
    case SQLITE_TEXT: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const int size = sqlite3_value_bytes(value);
      return {Type::Text, 0, data != nullptr ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view()};
    }
    case SQLITE_FLOAT: return {Type::Real, 0, {}};
    case SQLITE_BLOB: return {Type::Blob, 0, {}};
    default: return {Type::Null, 0, {}};
  }
}

Result<std::int64_t, std::string> Statement::get_int(int col) const {
  sqlite3_value* value = column(stmt_, col);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_INTEGER) return make_err(invalid_type(stmt_, col, type));
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

Result<std::string, std::string> Statement::get_text(int col) const {
  auto view = get_text_view(col);
  if (!view) return make_err(std::move(view).error());
  return std::string(*view);
}

Result<std::string_view, std::string> Statement::get_text_view(int col) const {
  sqlite3_value* value = column(stmt_, col);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_TEXT) return make_err(invalid_type(stmt_, col, type));
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  return data != nullptr ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

Result<std::optional<std::string>, std::string> Statement::get_optional_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  auto text = get_text(col);
  if (!text.ok()) return make_err(std::move(text).error());
  return std::optional<std::string>(std::move(text).value());
}

Result<std::optional<std::int64_t>, std::string> Statement::get_optional_int(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>{};
  auto value = get_int(col);
  if (!value.ok()) return make_err(std::move(value).error());
  return std::optional<std::int64_t>(*value);
}

Result<std::vector<std::uint8_t>, std::string> Statement::get_blob(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_BLOB) return make_err(invalid_type(stmt_, col, type));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int size = sqlite3_column_bytes(stmt_, col);
  if (data == nullptr || size <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(data, data + size);
}

SqlValue Statement::get_value(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, col);
    case SQLITE_TEXT: return get_text(col).value();
    case SQLITE_BLOB: return get_blob(col).value();
    default: return nullptr;
  }
}

// ---- CachedStatement ----

CachedStatement::CachedStatement(Statement owned)
    : owned_(std::move(owned)), stmt_(&*owned_), in_use_(nullptr) {}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : owned_(std::move(other.owned_)),
      stmt_(owned_ ? &*owned_ : other.stmt_),
      in_use_(other.in_use_) {
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

CachedStatement::~CachedStatement() {
  if (in_use_ == nullptr || stmt_ == nullptr) return;
  stmt_->reset();
  sqlite3_clear_bindings(stmt_->stmt_);
  *in_use_ = false;
}

// ---- Connection ----

namespace {

Result<sqlite3*, std::string> open_with_flags(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos) return make_err(std::string("path contains a NUL character"));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return make_err(std::move(message));
  }
  // Full error codes make SQLite's texts more precise; messages stay the engine's own.
  sqlite3_extended_result_codes(db, 1);
  // A larger pool for the connection's small allocations (cursors, row values) than the default 40
  // slots: with memory security on, every allocation the pool cannot serve costs an mlock and, when
  // freed, a wipe and an munlock. The pool itself is one allocation, wiped when the connection closes.
  sqlite3_db_config(db, SQLITE_DBCONFIG_LOOKASIDE, nullptr, kLookasideSlotBytes, kLookasideSlots);
  if (auto ranked = register_search_rank(db); !ranked) {
    sqlite3_close_v2(db);
    return make_err(std::move(ranked).error());
  }
  return db;
}

}  // namespace

Result<Connection, std::string> Connection::open(const std::string& path) {
  // No mutex of SQLite's own on the connection: one thread uses it at a time (DbState's lock), and taking
  // SQLite's mutex on every call as well was a tenth of an inbox page.
  auto db = open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return make_err(std::move(db).error());
  return Connection(*db);
}

Result<Connection, std::string> Connection::open_read_only(const std::string& path) {
  auto db = open_with_flags(path, SQLITE_OPEN_READONLY);
  if (!db) return make_err(std::move(db).error());
  Connection conn(*db);
  conn.set_checkpoint_on_close(false);
  return conn;
}

void Connection::set_checkpoint_on_close(bool on) {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    cache_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  // close_v2 defers the close until outstanding statements are finalized, so the order of destruction
  // of a connection and its statements does not matter.
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void, std::string> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    return make_err(std::move(message));
  }
  return {};
}

Result<Statement, std::string> Connection::prepare(std::string_view sql) { return prepare_with(sql, 0); }

Result<Statement, std::string> Connection::prepare_with(std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return make_err(std::string(sqlite3_errmsg(db_)));
  }
  if (stmt == nullptr) return make_err(std::string("not an SQL statement"));
  Statement statement(db_, stmt);
  if (tail != nullptr && !only_separators(std::string_view(tail, sql.data() + sql.size() - tail)))
    return make_err(std::string("Multiple statements provided"));
  return statement;
}

Result<CachedStatement, std::string> Connection::prepare_cached(std::string_view sql) {
  for (auto& slot : cache_) {
    if (slot->sql != sql) continue;
    if (slot->in_use) break;
    slot->in_use = true;
    return CachedStatement(&slot->statement, &slot->in_use);
  }
  const bool known = std::any_of(cache_.begin(), cache_.end(), [&](const auto& slot) { return slot->sql == sql; });
  if (known || cache_.size() >= kMaxCachedStatements) {
    auto once = prepare(sql);
    if (!once.ok()) return make_err(std::move(once).error());
    return CachedStatement(std::move(once).value());
  }
  // A kept statement must not hold the connection's small lookaside pool: every allocation that then misses
  // the pool goes to the heap, which with memory security on costs an mlock/munlock pair of system calls.
  auto fresh = prepare_with(sql, SQLITE_PREPARE_PERSISTENT);
  if (!fresh.ok()) return make_err(std::move(fresh).error());
  cache_.push_back(std::make_unique<CacheSlot>(CacheSlot{std::string(sql), std::move(fresh).value(), true}));
  return CachedStatement(&cache_.back()->statement, &cache_.back()->in_use);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

}  // namespace dorv::db
