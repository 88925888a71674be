#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/statement_deadline.h"
#include "platform/result.h"

struct sqlite3;

// The rank of the full-text search: the index's own BM25 score, computed more cheaply.
namespace dorv::db {

// The name of the rank function, called as `search_index_rank(search_index)` in a query of the
// `search_index` table. It answers exactly what FTS5's bm25(search_index) answers (same formula, same
// operations in the same order, so the same doubles: lower is better), for any query the table accepts.
//
// Why not bm25() itself: bm25 reads each matching row's token count through a fresh execution of an SQL
// statement on the index's size table, which costs more than everything else it does for a match; this
// function keeps every row's count in memory for its connection (SearchRowLengths: loaded by the first
// search, kept exact as rows are written). It also counts a single-phrase query's hits without walking
// them one call each.
inline constexpr const char* kSearchRankFunction = "search_index_rank";

// A query of one phrase (one word, a quoted phrase, a prefix, with or without a column filter) matches
// exactly the rows that contain the phrase, so the phrase's IDF, which bm25 gets by walking all its
// matches once more before the first score, can be counted while the query itself reads them. A search
// passes a tally as the rank function's second argument, `search_index_rank(search_index, ?)`, bound
// with Statement::bind_pointer(index, &tally, kSearchRankTallyType). For a one-phrase query the function
// then answers each row's score without its IDF factor (a positive constant of the query, so the order is
// bm25's), counts the rows, and `finish` turns a value into bm25's own once the query has read every
// match (when the statement hands out its first sorted row). For other queries the values are bm25's
// already and `finish` leaves them.
//
// A tally may also carry how many best rows the search keeps (its LIMIT). The function then skips reading
// the length of a row it can prove is not among them and answers +inf for it (after every real score),
// so the search must keep exactly `keep` rows ordered by the value: its results are the same rows in the
// same order, with the same ranks.
//
// A search may go further and have a one-phrase query's best rows picked by the function alone (`walk`,
// with `keep` above 0): its first call then reads every match itself, through FTS5's own phrase query,
// without a statement row, a sort entry or a function call per match, and leaves the `keep` best rows in
// `best`, best first, as the statement's ORDER BY value LIMIT keep would hand them out (equal values in
// the order the index reads their rows, rowid order); its value then means nothing. A query of several
// phrases is left alone (`walked` stays false, the value is NULL) for the search's general statement.
// While walking, the function answers SQLITE_INTERRUPT once `deadline` has passed.
struct SearchRankTally {
  std::int64_t keep = 0;    // set by the search: its LIMIT (0: no rows are skipped)
  bool walk = false;        // set by the search: pick a one-phrase query's best rows in the first call
  StatementDeadline* deadline = nullptr;  // set by the search with `walk`: when to stop walking
  bool unscaled = false;    // the values leave out the IDF
  std::int64_t rows = 0;    // rows in the index
  std::int64_t hits = 0;    // rows the query matched so far
  bool walked = false;      // `best` holds the query's best rows
  struct Kept {
    double value;           // the row's statement value (see `finish`)
    std::int64_t rowid;
  };
  std::vector<Kept> best;

  // bm25's value for a row whose statement value is `value`, to the last bit.
  double finish(double value) const;
};

// The pointer type the tally is bound with.
inline constexpr const char* kSearchRankTallyType = "dorv_search_rank_tally";

// Registers the rank function on `db` (once per connection; the function reads `search_index`'s size
// table in the main schema, and takes the connection's update hook to keep its row lengths exact). Errors: "full-text engine unavailable" when FTS5 is not built in, or
// SQLite's text when registering fails.
Result<void, std::string> register_search_rank(sqlite3* db);

}  // namespace dorv::db
