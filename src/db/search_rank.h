#pragma once

#include <string>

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
// function keeps one handle on that table open for the whole query and moves it from row to row. It also
// counts a single-phrase query's hits without walking them one call each.
inline constexpr const char* kSearchRankFunction = "search_index_rank";

// Registers the rank function on `db` (once per connection; the function reads `search_index`'s size
// table in the main schema). Errors: "full-text engine unavailable" when FTS5 is not built in, or
// SQLite's text when registering fails.
Result<void, std::string> register_search_rank(sqlite3* db);

}  // namespace dorv::db
