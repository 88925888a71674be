#include "db/search_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "db/search_row_lengths.h"

// The score must be bit for bit FTS5's bm25: no fused multiply-add may merge its steps.
#pragma GCC optimize("fp-contract=off")

namespace dorv::db {

namespace {

// The rank function's own state on its connection: the index's row lengths, kept in memory.
struct RankFunction {
  SearchRowLengths lengths;
};

void free_rank_function(void* p) { delete static_cast<RankFunction*>(p); }

// What bm25 computes once per query: the average row length in tokens and each phrase's IDF, plus the
// handle on the size table (one per query; closed with the query).
struct QueryData {
  SearchRankTally* tally = nullptr;  // set: a one-phrase query's values leave out the IDF (see the header)
  std::size_t keep = 0;              // with a tally: how many best rows the search keeps (0: all)
  // The `keep` best rows so far, their values the score without IDF (higher is better), the worst first
  // (a heap ordered by `worse`).
  std::vector<SearchRankTally::Kept> best;
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;  // scratch: the current row's hits per phrase
  int columns = 0;
  SearchRowLengths* lengths = nullptr;
  sqlite3_blob* sizes = nullptr;  // the size table's rows not kept in memory, read through one handle

  ~QueryData() {
    if (sizes != nullptr) sqlite3_blob_close(sizes);
  }
};

void free_query_data(void* p) { delete static_cast<QueryData*>(p); }

// Whether kept row `a` comes after `b` in the search's order: a lower score, or the same score read later
// (the index reads rows in rowid order, and the statement's sort keeps equal values in the order it got them).
bool worse(const SearchRankTally::Kept& a, const SearchRankTally::Kept& b) {
  return a.value < b.value || (a.value == b.value && a.rowid > b.rowid);
}

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

// bm25's IDF of a phrase found in `hits` of `rows` rows, floor included.
double idf_of(sqlite3_int64 rows, sqlite3_int64 hits) {
  double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  return idf;
}

// As fts5Bm25GetData: the same totals and the same IDF formula. With a tally and one phrase the IDF is
// left to the tally, which counts the matches as the query reads them.
int make_query_data(const Fts5ExtensionApi* api, Fts5Context* fts, SearchRankTally* tally, SearchRowLengths& lengths,
                    QueryData& q) {
  const int phrases = api->xPhraseCount(fts);
  q.idf.assign(static_cast<std::size_t>(phrases), 0.0);
  q.freq.assign(static_cast<std::size_t>(phrases), 0.0);
  q.columns = api->xColumnCount(fts);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) q.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  q.lengths = &lengths;
  if (rc == SQLITE_OK) rc = lengths.refresh(q.columns, rows);
  if (tally != nullptr) {
    tally->unscaled = false;
    tally->rows = 0;
    tally->hits = 0;
  }
  if (rc == SQLITE_OK && tally != nullptr && phrases == 1) {
    q.tally = tally;
    q.keep = tally->keep > 0 ? static_cast<std::size_t>(tally->keep) : 0;
    tally->unscaled = true;
    tally->rows = rows;
    return rc;
  }
  for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_row);
    if (rc == SQLITE_OK) q.idf[static_cast<std::size_t>(i)] = idf_of(rows, hits);
  }
  return rc;
}

// Reads a varint as FTS5's position lists hold them (32-bit form); bytes past `end` read as the zero
// padding FTS5 keeps after its buffers, without touching memory there.
std::uint32_t read_position_varint(const unsigned char*& p, const unsigned char* end) {
  auto next = [&]() -> unsigned char { return p < end ? *p++ : (++p, 0); };
  std::uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    const unsigned char byte = next();
    if (i == 8) {
      v = (v << 8) | byte;
      break;
    }
    v = (v << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) break;
  }
  return static_cast<std::uint32_t>(v);
}

// The current row's hits of phrase 0, read from the same position list FTS5's instance count reads
// (xInstCount), without building its instance array: each entry is a hit, except the column marker (1)
// with its column number. The same count for every well-formed list; in a damaged one a marker followed
// by an offset below 2 ends the count, as it ends FTS5's reader, and a column number the table does not
// have fails the row with SQLITE_CORRUPT_VTAB, as FTS5 fails it. Never reads outside the list.
// `least_length`: a lower bound of the row's length in tokens that the list proves (a column holding a
// hit at token offset n has at least n + 1 tokens).
int count_hits(const Fts5ExtensionApi* api, Fts5Context* fts, int columns, int& hits, int& least_length) {
  Fts5PhraseIter iter{};
  int column = 0;
  int offset = 0;
  const int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset);
  if (rc != SQLITE_OK) return rc;
  hits = 0;
  least_length = 0;
  if (column < 0) return SQLITE_OK;  // no position at all
  // xPhraseFirst has read the first entry (a hit, or a marker with its column and a hit): count it, check
  // its column, then walk the rest of the list.
  if (column >= columns) return SQLITE_CORRUPT_VTAB;
  ++hits;
  std::int64_t last = offset;  // the current column's latest hit offset (offsets rise within a column)
  std::int64_t proven = 0;     // tokens proven by the columns already left
  const unsigned char* p = iter.a;
  const unsigned char* end = iter.b;
  while (p < end) {
    // Nearly every entry is one byte (a gap below 126 tokens): read those without the general decoder.
    std::uint32_t value = *p;
    if (value < 0x80) {
      ++p;
    } else {
      value = read_position_varint(p, end);
    }
    if (value == 1) {
      const std::uint32_t next_column = read_position_varint(p, end);
      const std::uint32_t first = read_position_varint(p, end);
      if (first < 2) break;
      if (next_column >= static_cast<std::uint32_t>(columns)) return SQLITE_CORRUPT_VTAB;
      proven += last + 1;
      last = static_cast<std::int64_t>(first) - 2;
    } else {
      last += static_cast<std::int64_t>(value) - 2;
    }
    ++hits;
  }
  proven += last + 1;
  least_length = static_cast<int>(std::clamp<std::int64_t>(proven, 0, INT32_MAX));
  return SQLITE_OK;
}

// The row's length in tokens over every column, as the size table holds it.
int row_length(QueryData& q, sqlite3_int64 rowid, int& length) { return q.lengths->length(rowid, q.sizes, length); }

constexpr double k1 = 1.2;
constexpr double b = 0.75;

// bm25's term of one phrase, its IDF factor left out: `hits` in a row `length` tokens long.
double term(const QueryData& q, double hits, int length) {
  const double D = static_cast<double>(length);
  return (hits * (k1 + 1.0)) / (hits + k1 * (1 - b + b * D / q.avgdl));
}

// A one-phrase query's current row (of `fts`, a cursor of the query or of FTS5's phrase query within it)
// with a tally: counts it, and answers its term, or `skipped` when it cannot be among the `keep` best.
// A row that cannot be among them needs no length: the term falls as the length grows, so with the length
// the position list proves it is an upper bound, and below the keep-th best score already seen the row is
// out for good.
int score_one_phrase(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData& q, double& t,
                     bool& skipped) {
  int hits = 0;
  int least_length = 0;
  int rc = count_hits(api, fts, q.columns, hits, least_length);
  if (rc != SQLITE_OK) return rc;
  ++q.tally->hits;
  const double f = static_cast<double>(hits);
  skipped = q.keep > 0 && q.best.size() == q.keep && term(q, f, least_length) < q.best.front().value;
  if (skipped) return SQLITE_OK;
  int length = 0;
  if ((rc = row_length(q, api->xRowid(fts), length)) != SQLITE_OK) return rc;
  t = term(q, f, length);
  if (q.keep > 0) {
    const SearchRankTally::Kept row{t, api->xRowid(fts)};
    if (q.best.size() < q.keep) {
      q.best.push_back(row);
      std::push_heap(q.best.begin(), q.best.end(), [](auto& x, auto& y) { return worse(y, x); });
    } else if (worse(q.best.front(), row)) {
      std::pop_heap(q.best.begin(), q.best.end(), [](auto& x, auto& y) { return worse(y, x); });
      q.best.back() = row;
      std::push_heap(q.best.begin(), q.best.end(), [](auto& x, auto& y) { return worse(y, x); });
    }
  }
  return SQLITE_OK;
}

// Reads every match of a one-phrase query through FTS5's phrase query (rowid order) and leaves the best
// rows in the tally, best first, with the statement values the search would have sorted.
struct Walk {
  QueryData* q;
  std::int64_t rows = 0;
};

constexpr std::int64_t kRowsBetweenClockChecks = 1024;

int walk_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto& w = *static_cast<Walk*>(user);
  if (++w.rows % kRowsBetweenClockChecks == 0 && w.q->tally->deadline != nullptr && w.q->tally->deadline->passed())
    return SQLITE_INTERRUPT;
  double t = 0;
  bool skipped = false;
  return score_one_phrase(api, fts, *w.q, t, skipped);
}

int walk_matches(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData& q) {
  Walk w{&q};
  const int rc = api->xQueryPhrase(fts, 0, &w, walk_row);
  if (rc != SQLITE_OK) return rc;
  std::sort(q.best.begin(), q.best.end(), [](auto& x, auto& y) { return worse(y, x); });
  SearchRankTally& tally = *q.tally;
  tally.best.clear();
  for (const auto& row : q.best) tally.best.push_back({-row.value, row.rowid});
  tally.walked = true;
  return SQLITE_OK;
}

void search_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                 sqlite3_value** argv) {
  auto* function = static_cast<RankFunction*>(api->xUserData(fts));
  auto* q = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (q == nullptr) {
    auto* tally =
        argc >= 1 ? static_cast<SearchRankTally*>(sqlite3_value_pointer(argv[0], kSearchRankTallyType)) : nullptr;
    const bool walk = tally != nullptr && tally->walk && tally->keep > 0;
    if (walk) {
      tally->walked = false;
      tally->best.clear();
      if (api->xPhraseCount(fts) != 1) return sqlite3_result_null(ctx);
    }
    q = new (std::nothrow) QueryData;
    if (q == nullptr) return sqlite3_result_error_nomem(ctx);
    if (const int rc = make_query_data(api, fts, tally, function->lengths, *q); rc != SQLITE_OK) {
      delete q;
      return sqlite3_result_error_code(ctx, rc);
    }
    if (const int rc = api->xSetAuxdata(fts, q, free_query_data); rc != SQLITE_OK)
      return sqlite3_result_error_code(ctx, rc);  // FTS5 has freed q
    if (walk) {
      const int rc = walk_matches(api, fts, *q);
      return rc == SQLITE_OK ? sqlite3_result_null(ctx) : sqlite3_result_error_code(ctx, rc);
    }
  }

  // One phrase with a tally: the term alone, or +inf for a row that cannot be among the `keep` best,
  // which sorts after every real score (all are finite and at most 0), so the search's ORDER BY ... LIMIT
  // drops it and keeps exactly the rows and the order it would keep with every score read.
  if (q->tally != nullptr) {
    double t = 0;
    bool skipped = false;
    if (const int rc = score_one_phrase(api, fts, *q, t, skipped); rc != SQLITE_OK)
      return sqlite3_result_error_code(ctx, rc);
    return sqlite3_result_double(ctx, skipped ? HUGE_VAL : -t);
  }

  // Hits per phrase, each worth 1.0 (bm25 without column weights). With one phrase every instance is
  // its own, so the count of its positions is the sum bm25 builds one instance at a time.
  int rc = SQLITE_OK;
  if (q->freq.size() == 1) {
    int hits = 0;
    int least_length = 0;
    rc = count_hits(api, fts, q->columns, hits, least_length);
    q->freq[0] = static_cast<double>(hits);
  } else {
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    std::fill(q->freq.begin(), q->freq.end(), 0.0);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
      int phrase = 0, column = 0, offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      if (rc == SQLITE_OK) q->freq[static_cast<std::size_t>(phrase)] += 1.0;
    }
  }
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
  int length = 0;
  rc = row_length(*q, api->xRowid(fts), length);
  if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
  // bm25's own expression, term for term.
  const double D = static_cast<double>(length);
  double score = 0.0;
  for (std::size_t i = 0; i < q->freq.size(); ++i)
    score += q->idf[i] * ((q->freq[i] * (k1 + 1.0)) / (q->freq[i] + k1 * (1 - b + b * D / q->avgdl)));
  sqlite3_result_double(ctx, -1.0 * score);
}

}  // namespace

double SearchRankTally::finish(double value) const {
  if (!unscaled) return value;
  // bm25 sums idf * term over its one phrase from 0.0 and negates the sum: the same steps here.
  double score = 0.0;
  score += idf_of(rows, hits) * -value;
  return -1.0 * score;
}

Result<void, std::string> register_search_rank(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
    return make_err(std::string("full-text engine unavailable"));
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  (void)sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (api == nullptr || api->iVersion < 2) return make_err(std::string("full-text engine unavailable"));
  auto* function = new RankFunction;
  function->lengths.attach(db);
  if (api->xCreateFunction(api, kSearchRankFunction, function, search_rank, free_rank_function) != SQLITE_OK) {
    sqlite3_update_hook(db, nullptr, nullptr);
    delete function;
    return make_err(std::string(sqlite3_errmsg(db)));
  }
  return {};
}

}  // namespace dorv::db
