#pragma once

#include <cstdint>
#include <vector>

struct sqlite3;
struct sqlite3_blob;

// The full-text index's row lengths, kept in memory for the search's rank.
namespace dorv::db {

// Every row's length in tokens (the sum over its columns), exactly as the index's size table
// `search_index_docsize` holds it, kept in memory for one connection: the rank of a search needs the
// length of each row it scores, and reading it from the table costs a B-tree seek and, on a cold cache,
// the decryption of a page per row. Four bytes a row, indexed by rowid.
//
// Kept exact: the connection's update hook (installed by `attach`) forgets a row whenever any statement
// writes its size record (insert, update, delete, in a trigger or not, committed or later rolled back),
// and a forgotten row is read from the table again when a search next needs it. Rows are only remembered
// outside an explicit transaction, so a value read never belongs to changes that may still be undone.
// Changes this connection cannot see (another connection's commits, the hook replaced) make `refresh`
// drop every value and load the table again. A record that does not hold one varint per column is never
// remembered: reading it fails the query as FTS5 fails it.
//
// Threads: one thread at a time, the one using the connection (the DbState lock).
class SearchRowLengths {
 public:
  // Installs the update hook on `db` (the connection's only one; this object must outlive it).
  void attach(sqlite3* db);

  // Called when a search query starts (its statement is running, so its read transaction is open):
  // decides whether values may be remembered during this query, drops everything if the table may
  // have changed unseen, and loads every row once, the first time a query may remember them. A load
  // stopped part-way (the search's time limit interrupts it) keeps what it read; the next search goes
  // on from there. `rows`: the index's row count; `columns`: its column count. Errors: SQLite's code.
  int refresh(int columns, std::int64_t rows);

  // The length of row `rowid`: remembered, or read through `blob` (a handle on the size column, opened
  // on first use and kept by the caller for its query; the caller closes it). SQLITE_CORRUPT_VTAB when
  // the record is missing or malformed, as FTS5 says.
  int length(std::int64_t rowid, sqlite3_blob*& blob, int& length);

 private:
  // The update hook: forgets the row of every size record written.
  static void on_write_hook(void* self, int op, const char* database, const char* table, long long rowid);
  void forget_all();
  int load();

  static constexpr std::int32_t kUnknown = INT32_MIN;
  sqlite3* db_ = nullptr;
  int columns_ = 0;
  std::vector<std::int32_t> lengths_;  // by rowid; kUnknown: not remembered
  std::int64_t capacity_ = 0;          // rowids at or above it are never remembered (a sparse table)
  bool loaded_ = false;                // every row of the table has been read once
  std::int64_t load_from_ = 0;         // the rowid a stopped load goes on from
  bool may_remember_ = false;          // this query runs outside an explicit transaction
  bool versioned_ = false;             // the two versions below have been read
  unsigned int file_version_ = 0;      // SQLite's data version of the file when last checked
  std::int64_t data_version_ = 0;      // PRAGMA data_version then: changes with other connections' commits
};

}  // namespace dorv::db
