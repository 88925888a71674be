#include "db/search_rank.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

// The score must be bit for bit FTS5's bm25: no fused multiply-add may merge its steps.
#pragma GCC optimize("fp-contract=off")

namespace dorv::db {

namespace {

constexpr const char* kSizeTable = "search_index_docsize";
constexpr const char* kSizeColumn = "sz";

// What bm25 computes once per query: the average row length in tokens and each phrase's IDF, plus the
// handle on the size table (one per query; closed with the query).
struct QueryData {
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;  // scratch: the current row's hits per phrase
  int columns = 0;
  sqlite3_blob* sizes = nullptr;

  ~QueryData() {
    if (sizes != nullptr) sqlite3_blob_close(sizes);
  }
};

void free_query_data(void* p) { delete static_cast<QueryData*>(p); }

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

// As fts5Bm25GetData: the same totals and the same IDF formula, floor included.
int make_query_data(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData& q) {
  const int phrases = api->xPhraseCount(fts);
  q.idf.assign(static_cast<std::size_t>(phrases), 0.0);
  q.freq.assign(static_cast<std::size_t>(phrases), 0.0);
  q.columns = api->xColumnCount(fts);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) q.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_row);
    if (rc == SQLITE_OK) {
      double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      q.idf[static_cast<std::size_t>(i)] = idf;
    }
  }
  return rc;
}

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

// The row's length in tokens over every column, from the size table as FTS5 stores it (one varint per
// column, nothing after). SQLITE_CORRUPT_VTAB when the record is missing or malformed, as FTS5 says.
int row_length(sqlite3* db, QueryData& q, sqlite3_int64 rowid, int& length) {
  int rc = q.sizes == nullptr ? sqlite3_blob_open(db, "main", kSizeTable, kSizeColumn, rowid, 0, &q.sizes)
                              : sqlite3_blob_reopen(q.sizes, rowid);
  if (rc != SQLITE_OK) return rc == SQLITE_ERROR ? SQLITE_CORRUPT_VTAB : rc;
  unsigned char record[64];
  const int bytes = sqlite3_blob_bytes(q.sizes);
  if (bytes <= 0 || bytes > static_cast<int>(sizeof record)) return SQLITE_CORRUPT_VTAB;
  if ((rc = sqlite3_blob_read(q.sizes, record, bytes, 0)) != SQLITE_OK) return rc;
  const unsigned char* p = record;
  const unsigned char* end = record + bytes;
  length = 0;
  for (int col = 0; col < q.columns; ++col) {
    std::uint32_t size = 0;
    if (!read_varint(p, end, size)) return SQLITE_CORRUPT_VTAB;
    length += static_cast<int>(size);
  }
  return p == end ? SQLITE_OK : SQLITE_CORRUPT_VTAB;
}

void search_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  auto* q = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (q == nullptr) {
    q = new (std::nothrow) QueryData;
    if (q == nullptr) return sqlite3_result_error_nomem(ctx);
    if (const int rc = make_query_data(api, fts, *q); rc != SQLITE_OK) {
      delete q;
      return sqlite3_result_error_code(ctx, rc);
    }
    if (const int rc = api->xSetAuxdata(fts, q, free_query_data); rc != SQLITE_OK)
      return sqlite3_result_error_code(ctx, rc);  // FTS5 has freed q
  }

  // Hits per phrase, each worth 1.0 (bm25 without column weights). With one phrase every instance is
  // its own, so the count alone is the sum bm25 builds one instance at a time.
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  if (rc == SQLITE_OK && q->freq.size() == 1) {
    q->freq[0] = static_cast<double>(instances);
  } else if (rc == SQLITE_OK) {
    std::fill(q->freq.begin(), q->freq.end(), 0.0);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
      int phrase = 0, column = 0, offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      if (rc == SQLITE_OK) q->freq[static_cast<std::size_t>(phrase)] += 1.0;
    }
  }
  int length = 0;
  if (rc == SQLITE_OK)
    rc = row_length(static_cast<sqlite3*>(api->xUserData(fts)), *q, api->xRowid(fts), length);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);

  // bm25's own expression, term for term.
  const double D = static_cast<double>(length);
  double score = 0.0;
  for (std::size_t i = 0; i < q->freq.size(); ++i)
    score += q->idf[i] * ((q->freq[i] * (k1 + 1.0)) / (q->freq[i] + k1 * (1 - b + b * D / q->avgdl)));
  sqlite3_result_double(ctx, -1.0 * score);
}

}  // namespace

Result<void, std::string> register_search_rank(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
    return make_err(std::string("full-text engine unavailable"));
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  (void)sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (api == nullptr || api->iVersion < 2) return make_err(std::string("full-text engine unavailable"));
  if (api->xCreateFunction(api, kSearchRankFunction, db, search_rank, nullptr) != SQLITE_OK)
    return make_err(std::string(sqlite3_errmsg(db)));
  return {};
}

}  // namespace dorv::db
