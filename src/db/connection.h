#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dorv::db {

// One value bound to or read from a statement.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// A prepared statement, finalized on destruction. Parameters are 1-based ("?1").
// Errors carry SQLite's own message text (callers wrap it into their DbError or prefix).
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  // Binds text without copying it: `text` must stay alive and unchanged until the statement is reset or
  // destroyed. For large values bound just before a run (a message body).
  Statement& bind_borrowed(int index, std::string_view text);
  // Binds a pointer that only SQL functions asking for `type` can see (SQLite's pointer passing): `value`
  // must stay alive until the statement is reset or destroyed; `type` must be a static string.
  Statement& bind_pointer(int index, void* value, const char* type);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Statement& bind(int index, int value) { return bind(index, std::int64_t{value}); }

  // Advances to the next row: true when a row is ready, false when done, or SQLite's error text.
  // A bind failure recorded earlier is reported here.
  Result<bool, std::string> step();
  // Runs the statement to completion, discarding rows.
  Result<void, std::string> run();
  void reset();

  // Column readers for the current row (0-based). The strict forms refuse a value of another storage
  // class with a text naming the column and the type found, e.g. "Invalid column type Null at index: 3, name: x".
  int column_count() const;
  bool is_null(int col) const;
  Result<std::int64_t, std::string> get_int(int col) const;
  Result<std::string, std::string> get_text(int col) const;
  // The strict text reader without a copy: the view lives until the next step, reset or column read.
  Result<std::string_view, std::string> get_text_view(int col) const;
  Result<std::optional<std::string>, std::string> get_optional_text(int col) const;
  Result<std::optional<std::int64_t>, std::string> get_optional_int(int col) const;
  Result<std::vector<std::uint8_t>, std::string> get_blob(int col) const;
  SqlValue get_value(int col) const;

  // A column of the current row read once, without a copy or an error text: for reading many columns of
  // many rows (the inbox page), where the strict readers above then give the text of a value refused.
  enum class Type { Integer, Real, Text, Blob, Null };
  struct View {
    Type type = Type::Null;
    std::int64_t integer = 0;  // an Integer's value
    std::string_view text;     // a Text's bytes, valid until the next step, reset or read of this column
  };
  View view(int col) const;

 private:
  friend class Connection;
  friend class CachedStatement;
  Statement(sqlite3* db, sqlite3_stmt* stmt);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<std::string> bind_error_;
};

// A statement lent by Connection::prepare_cached: used like a Statement while the lease lives; when it
// ends the statement is reset and its bindings cleared (so no read stays open and no bound text is kept),
// and it waits in the connection for the next call with the same SQL text. Must not outlive the connection.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&&) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  Statement& operator*() { return *stmt_; }
  Statement* operator->() { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(Statement* borrowed, bool* in_use) : stmt_(borrowed), in_use_(in_use) {}
  explicit CachedStatement(Statement owned);
  std::optional<Statement> owned_;  // a statement prepared for this lease alone (the cached one was busy)
  Statement* stmt_;
  bool* in_use_;  // the cache slot's flag; null for an owned statement
};

// One SQLite/SQLCipher connection, closed on destruction. Used by one thread at a time (DbState's lock).
class Connection {
 public:
  // Opens (creating when missing) the file for reading and writing; ":memory:" gives an in-memory database.
  // Error: SQLite's text.
  static Result<Connection, std::string> open(const std::string& path);
  // Opens an existing file for reading only: this connection never writes the file (nor folds a
  // write-ahead log into it on close). Error: SQLite's text.
  static Result<Connection, std::string> open_read_only(const std::string& path);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs a batch of one or more statements (sqlite3_exec). Error: SQLite's text.
  Result<void, std::string> execute_batch(std::string_view sql);
  Result<Statement, std::string> prepare(std::string_view sql);
  // Like prepare, but keeps the compiled statement for the next call with the same text, which saves
  // compiling it (and its triggers) again on every write of a hot path. For fixed SQL texts only: the text
  // is the key. A text whose statement is already lent out gets a fresh one for this call.
  Result<CachedStatement, std::string> prepare_cached(std::string_view sql);
  // Whether closing the connection folds the write-ahead log into the file (SQLite's default: yes). A
  // connection that has not yet proved its key turns it off, so that it never rewrites a file it cannot read.
  void set_checkpoint_on_close(bool on);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* raw() { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Result<Statement, std::string> prepare_with(std::string_view sql, unsigned flags);
  struct CacheSlot {
    std::string sql;
    Statement statement;
    bool in_use = false;
  };
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<CacheSlot>> cache_;  // slots never move: leases point into them
};

}  // namespace dorv::db
