#include "db/search_row_lengths.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace dorv::db {

namespace {

constexpr const char* kSizeTable = "search_index_docsize";
constexpr const char* kSizeColumn = "sz";

// Rowids below this many entries per indexed row (plus a fixed allowance) are remembered; a table whose
// rowids are far sparser than its rows keeps its higher rows on disk rather than a mostly empty array.
constexpr std::int64_t kEntriesPerRow = 4;
constexpr std::int64_t kEntriesAllowance = 1 << 18;

// Decodes one of the size record's varints (SQLite's format, big-endian groups of seven bits, a ninth
// byte of eight) without reading past `end`; its value truncated to 32 bits, as FTS5 reads it.
bool read_varint(const unsigned char*& p, const unsigned char* end, std::uint32_t& out) {
  std::uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p == end) return false;
    const unsigned char byte = *p++;
    if (i == 8) {
      v = (v << 8) | byte;
      break;
    }
    v = (v << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) break;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

// The length a size record holds: one varint per column, nothing after, at most 64 bytes (more than
// any well-formed record of the index's columns). False for anything else.
bool record_length(const unsigned char* record, int bytes, int columns, int& length) {
  if (record == nullptr || bytes <= 0 || bytes > 64) return false;
  const unsigned char* p = record;
  const unsigned char* end = record + bytes;
  length = 0;
  for (int col = 0; col < columns; ++col) {
    std::uint32_t size = 0;
    if (!read_varint(p, end, size)) return false;
    length += static_cast<int>(size);
  }
  return p == end;
}

// The value of a one-column, one-row statement, or SQLite's error code.
int single_int(sqlite3* db, const char* sql, std::int64_t& out) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      out = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_CORRUPT_VTAB;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

}  // namespace

void SearchRowLengths::attach(sqlite3* db) {
  db_ = db;
  sqlite3_update_hook(db, &SearchRowLengths::on_write_hook, this);
}

void SearchRowLengths::on_write_hook(void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
  auto& lengths = static_cast<SearchRowLengths*>(self)->lengths_;
  if (rowid < 0 || static_cast<std::uint64_t>(rowid) >= lengths.size()) return;
  if (std::strcmp(table, kSizeTable) != 0 || std::strcmp(database, "main") != 0) return;
  lengths[static_cast<std::size_t>(rowid)] = kUnknown;
}

void SearchRowLengths::forget_all() {
  lengths_.clear();
  lengths_.shrink_to_fit();
  loaded_ = false;
  load_from_ = 0;
}

int SearchRowLengths::refresh(int columns, std::int64_t rows) {
  may_remember_ = sqlite3_get_autocommit(db_) != 0;
  if (columns != columns_) {
    forget_all();
    columns_ = columns;
  }
  capacity_ = std::max<std::int64_t>(capacity_, std::min<std::int64_t>(rows, INT32_MAX / kEntriesPerRow) *
                                                        kEntriesPerRow + kEntriesAllowance);
  // Another hook in its place: writes may have gone unseen.
  if (sqlite3_update_hook(db_, &SearchRowLengths::on_write_hook, this) != this) forget_all();
  // The file's data version moves with every commit; PRAGMA data_version only with those of other
  // connections, whose writes the hook does not see.
  unsigned int file_version = 0;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &file_version);
  if (rc != SQLITE_OK) return rc;
  if (!versioned_ || file_version != file_version_) {
    std::int64_t data_version = 0;
    if ((rc = single_int(db_, "PRAGMA main.data_version", data_version)) != SQLITE_OK) return rc;
    if (versioned_ && data_version != data_version_) forget_all();
    data_version_ = data_version;
    file_version_ = file_version;
    versioned_ = true;
  }
  if (loaded_ || !may_remember_) return SQLITE_OK;
  return load();
}

int SearchRowLengths::load() {
  int rc = SQLITE_OK;
  if (load_from_ == 0) {
    std::int64_t highest = 0;
    rc = single_int(db_, "SELECT coalesce(max(id), 0) FROM main.search_index_docsize", highest);
    if (rc != SQLITE_OK) return rc;
    lengths_.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(highest + 1, 0, capacity_)), kUnknown);
  }
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(db_, "SELECT id, sz FROM main.search_index_docsize WHERE id >= ?1 AND id < ?2", -1, &stmt,
                          nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 1, load_from_);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 2, static_cast<std::int64_t>(lengths_.size()));
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    const std::int64_t rowid = sqlite3_column_int64(stmt, 0);
    load_from_ = rowid + 1;
    const int type = sqlite3_column_type(stmt, 1);
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) continue;  // read again (and refused) when needed
    const auto* record = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1));
    int length = 0;
    if (record_length(record, sqlite3_column_bytes(stmt, 1), columns_, length) && length != kUnknown)
      lengths_[static_cast<std::size_t>(rowid)] = length;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return rc;  // stopped (the search's time limit): the next search goes on from here
  loaded_ = true;
  return SQLITE_OK;
}

int SearchRowLengths::length(std::int64_t rowid, sqlite3_blob*& blob, int& length) {
  if (rowid >= 0 && static_cast<std::uint64_t>(rowid) < lengths_.size() &&
      lengths_[static_cast<std::size_t>(rowid)] != kUnknown) {
    length = lengths_[static_cast<std::size_t>(rowid)];
    return SQLITE_OK;
  }
  int rc = blob == nullptr ? sqlite3_blob_open(db_, "main", kSizeTable, kSizeColumn, rowid, 0, &blob)
                           : sqlite3_blob_reopen(blob, rowid);
  if (rc != SQLITE_OK) return rc == SQLITE_ERROR ? SQLITE_CORRUPT_VTAB : rc;
  unsigned char record[64];
  const int bytes = sqlite3_blob_bytes(blob);
  if (bytes <= 0 || bytes > static_cast<int>(sizeof record)) return SQLITE_CORRUPT_VTAB;
  if ((rc = sqlite3_blob_read(blob, record, bytes, 0)) != SQLITE_OK) return rc;
  if (!record_length(record, bytes, columns_, length)) return SQLITE_CORRUPT_VTAB;
  if (may_remember_ && rowid >= 0 && rowid < capacity_ && length != kUnknown) {
    if (static_cast<std::uint64_t>(rowid) >= lengths_.size()) {
      // New rows arrive at the top: grow by a quarter at a time, not one row per search.
      const std::int64_t grown = std::max<std::int64_t>(rowid + 1, static_cast<std::int64_t>(lengths_.size()) * 5 / 4);
      lengths_.resize(static_cast<std::size_t>(std::min(grown, capacity_)), kUnknown);
    }
    lengths_[static_cast<std::size_t>(rowid)] = length;
  }
  return SQLITE_OK;
}

}  // namespace dorv::db
