#include "db/search_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/database.h"
#include "db/migrations.h"
#include "db/statement_deadline.h"
#include "support/temp_dir.h"

using dorv::db::Connection;

namespace {

// A mailbox whose rows differ in every way the score looks at: how often a word occurs, in which columns,
// row lengths from one word to hundreds, attachment names, accents, and rows changed or deleted after
// indexing (their sizes rewritten, their postings removed).
void fill_mailbox(Connection& conn) {
  const std::vector<std::string> words = {"walrus", "tusk", "floe", "crème", "brûlée", "ice", "seal", "orca",
                                          "krill", "narwhal", "polar", "berg"};
  std::mt19937 rng(7);
  std::string sql = "BEGIN;";
  for (int i = 0; i < 160; ++i) {
    auto text = [&](int most) {
      std::string t;
      const int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1));
      for (int w = 0; w < n; ++w) t += (w ? " " : "") + words[std::min(rng() % words.size(), rng() % words.size())];
      return t;
    };
    sql += fmt::format(
        "INSERT INTO message_bodies (message_id, body_text) VALUES ('m{0}', '{5}');"
        "INSERT INTO messages (id, type, account_email, from_email, from_name, subject, snippet, date, created_at) "
        "VALUES ('m{0}', 'regular', 'me@example.com', 'sender{1}@example.com', '{2}', '{3}', '{4}', {0}, {0});",
        i, i % 9, text(2), text(8), text(12), text(i % 10 == 0 ? 400 : 60));
    if (i % 7 == 0)
      sql += fmt::format(
          "INSERT INTO attachments_metadata (id, message_id, filename, created_at) VALUES ('a{0}', 'm{0}', "
          "'walrus-{0}.pdf', 0);",
          i);
  }
  sql += "UPDATE messages SET subject = 'walrus walrus walrus' WHERE id IN ('m3', 'm4');";
  sql += "UPDATE messages SET is_read = 1 WHERE id = 'm5';";
  sql += "DELETE FROM messages WHERE id IN ('m6', 'm8');";
  sql += "COMMIT;";
  EXPECT_TRUE(conn.execute_batch(sql).ok());
}

Connection mailbox() {
  auto opened = dorv::db::open_in_memory_database();
  EXPECT_TRUE(opened.ok());
  Connection conn = std::move(opened).value();
  fill_mailbox(conn);
  return conn;
}

// A connection to the SQLCipher file `path`, keyed with a fixed raw test key.
Connection keyed_file(const std::filesystem::path& path) {
  auto opened = Connection::open(path.string());
  EXPECT_TRUE(opened.ok());
  Connection conn = std::move(opened).value();
  EXPECT_TRUE(conn.execute_batch("PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\";")
                  .ok());
  return conn;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every row's rank equals bm25's, to the last bit, for each query (bm25 reads each length from the
// index's size table; the rank function from the lengths it keeps). Answers how many rows were compared.
int expect_ranks_equal_bm25(Connection& conn, std::initializer_list<const char*> queries, const std::string& when) {
  auto stmt = conn.prepare(fmt::format(
      "SELECT rowid, bm25(search_index), {}(search_index) FROM search_index WHERE search_index MATCH ?1",
      dorv::db::kSearchRankFunction));
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  if (!stmt.ok()) return 0;
  int rows = 0;
  for (const char* query : queries) {
    stmt->reset();
    stmt->bind(1, std::string_view(query));
    for (;;) {
      auto more = stmt->step();
      EXPECT_TRUE(more.ok()) << when << ", " << query << ": " << more.error();
      if (!more.ok() || !*more) break;
      ++rows;
      const double bm25 = std::get<double>(stmt->get_value(1));
      const double rank = std::get<double>(stmt->get_value(2));
      EXPECT_TRUE(same_bits(bm25, rank)) << when << ", " << query << " row " << *stmt->get_int(0) << ": " << bm25
                                         << " vs " << rank;
    }
  }
  return rows;
}

}  // namespace

// The rank is bm25's own value, to the last bit, for every row every kind of query matches: one word,
// several, phrases, prefixes, column filters, OR, NOT, NEAR and an initial token.
TEST(SearchRank, EqualsBm25ForEveryRowOfEveryKindOfQuery) {
  Connection conn = mailbox();
  auto stmt = conn.prepare(fmt::format(
      "SELECT rowid, bm25(search_index), {}(search_index) FROM search_index WHERE search_index MATCH ?1",
      dorv::db::kSearchRankFunction));
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  const char* queries[] = {"walrus",           "walrus tusk",          "creme",         "\"walrus tusk\"",
                           "wal*",             "subject: walrus",      "{subject snippet}: tusk",
                           "- body_text: ice", "walrus OR narwhal",    "walrus NOT tusk",
                           "NEAR(walrus floe, 2)", "^walrus",          "sender3*",      "pdf",
                           "walrus tusk floe ice seal", "(walrus OR seal) AND krill", "berg"};
  for (const char* query : queries) {
    stmt->reset();
    stmt->bind(1, std::string_view(query));
    int rows = 0;
    for (;;) {
      auto more = stmt->step();
      ASSERT_TRUE(more.ok()) << query << ": " << more.error();
      if (!*more) break;
      ++rows;
      const double bm25 = std::get<double>(stmt->get_value(1));
      const double rank = std::get<double>(stmt->get_value(2));
      EXPECT_TRUE(same_bits(bm25, rank)) << query << " row " << *stmt->get_int(0) << ": " << bm25 << " vs " << rank;
    }
    EXPECT_GT(rows, 0) << query;
  }
}

// A search hands the rank function a tally: a one-phrase query then skips bm25's second walk of its
// matches, and the tally turns each value into bm25's own, to the last bit, once the query has read every
// match; the order of the values is bm25's. Other queries get bm25's values from the start.
TEST(SearchRank, ATallyFinishesEveryValueToBm25sOwn) {
  Connection conn = mailbox();
  auto stmt = conn.prepare(fmt::format(
      "SELECT bm25(search_index), {}(search_index, ?2) FROM search_index WHERE search_index MATCH ?1",
      dorv::db::kSearchRankFunction));
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  const std::pair<const char*, bool> queries[] = {
      {"walrus", true},         {"\"walrus tusk\"", true}, {"wal*", true},
      {"subject: walrus", true}, {"- body_text: ice", true}, {"^walrus", true},
      {"walrus tusk", false},   {"walrus OR narwhal", false}, {"walrus NOT tusk", false}};
  for (const auto& [query, one_phrase] : queries) {
    dorv::db::SearchRankTally tally;
    tally.hits = 99;  // a tally reused from another search starts again
    stmt->reset();
    stmt->bind(1, std::string_view(query)).bind_pointer(2, &tally, dorv::db::kSearchRankTallyType);
    std::vector<std::pair<double, double>> rows;
    while (stmt->step().value_or(false))
      rows.emplace_back(std::get<double>(stmt->get_value(0)), std::get<double>(stmt->get_value(1)));
    ASSERT_FALSE(rows.empty()) << query;
    EXPECT_EQ(tally.unscaled, one_phrase) << query;
    if (one_phrase) {
      EXPECT_EQ(tally.hits, static_cast<std::int64_t>(rows.size())) << query;
    }
    for (const auto& [bm25, value] : rows)
      EXPECT_TRUE(same_bits(bm25, tally.finish(value))) << query << ": " << bm25 << " vs " << tally.finish(value);
    for (const auto& a : rows)
      for (const auto& b : rows) {
        if (a.first < b.first) {
          EXPECT_LE(a.second, b.second) << query;
        }
      }
  }
}

// With the number of rows the search keeps, rows proven to be worse than that many already read get
// +inf instead of a score; the best `keep` values are still bm25's best, to the last bit.
TEST(SearchRank, RowsSkippedForTheSearchsLimitLeaveItsBestRowsAsTheyWere) {
  Connection conn = mailbox();
  auto stmt = conn.prepare(fmt::format(
      "SELECT bm25(search_index), {}(search_index, ?2) FROM search_index WHERE search_index MATCH ?1",
      dorv::db::kSearchRankFunction));
  ASSERT_TRUE(stmt.ok()) << stmt.error();
  int skipped = 0;
  for (const char* query : {"walrus", "tusk", "ice", "\"walrus tusk\"", "subject: walrus", "wal*"}) {
    for (const std::int64_t keep : {1, 3, 10}) {
      dorv::db::SearchRankTally tally;
      tally.keep = keep;
      stmt->reset();
      stmt->bind(1, std::string_view(query)).bind_pointer(2, &tally, dorv::db::kSearchRankTallyType);
      std::vector<double> bm25, kept;
      while (stmt->step().value_or(false)) {
        bm25.push_back(std::get<double>(stmt->get_value(0)));
        kept.push_back(std::get<double>(stmt->get_value(1)));
      }
      ASSERT_GT(bm25.size(), static_cast<std::size_t>(keep)) << query;
      for (double& v : kept) {
        if (v == HUGE_VAL) {
          ++skipped;
        } else {
          v = tally.finish(v);
        }
      }
      std::sort(bm25.begin(), bm25.end());
      std::sort(kept.begin(), kept.end());
      for (std::int64_t i = 0; i < keep; ++i)
        EXPECT_TRUE(same_bits(bm25[static_cast<std::size_t>(i)], kept[static_cast<std::size_t>(i)]))
            << query << " keep " << keep << " #" << i;
    }
  }
  EXPECT_GT(skipped, 0);  // the bound does skip rows here
}

// Asked to walk, the first call picks a one-phrase query's best rows by itself: bm25's best `keep`, equal
// scores in rowid order, each value finishing to bm25's own; a query of several phrases is left alone.
TEST(SearchRank, AWalkPicksBm25sBestRowsOfAOnePhraseQuery) {
  Connection conn = mailbox();
  auto walk = conn.prepare(fmt::format("SELECT {}(search_index, ?2) FROM search_index WHERE search_index MATCH ?1 "
                                       "LIMIT 1",
                                       dorv::db::kSearchRankFunction));
  auto ref = conn.prepare("SELECT rowid, bm25(search_index) FROM search_index WHERE search_index MATCH ?1 "
                          "ORDER BY bm25(search_index), rowid LIMIT ?2");
  ASSERT_TRUE(walk.ok() && ref.ok());
  const std::pair<const char*, bool> queries[] = {{"walrus", true},        {"tusk", true},
                                                  {"\"walrus tusk\"", true}, {"subject: walrus", true},
                                                  {"wal*", true},          {"sender1", true},
                                                  {"walrus tusk", false},   {"walrus OR narwhal", false}};
  for (const auto& [query, one_phrase] : queries) {
    for (const std::int64_t keep : {1, 7, 40, 1000}) {
      dorv::db::SearchRankTally tally;
      tally.keep = keep;
      tally.walk = true;
      tally.best.push_back({0, 0});  // a tally reused from another search starts again
      walk->reset();
      walk->bind(1, std::string_view(query)).bind_pointer(2, &tally, dorv::db::kSearchRankTallyType);
      auto row = walk->step();
      ASSERT_TRUE(row.ok() && *row) << query;
      EXPECT_TRUE(walk->is_null(0)) << query;
      EXPECT_EQ(tally.walked, one_phrase) << query;
      if (!one_phrase) {
        EXPECT_TRUE(tally.best.empty()) << query;
        continue;
      }
      ref->reset();
      ref->bind(1, std::string_view(query)).bind(2, keep);
      std::vector<std::pair<std::int64_t, double>> expected;
      while (ref->step().value_or(false)) expected.emplace_back(*ref->get_int(0), std::get<double>(ref->get_value(1)));
      ASSERT_EQ(tally.best.size(), expected.size()) << query << " keep " << keep;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tally.best[i].rowid, expected[i].first) << query << " keep " << keep << " #" << i;
        EXPECT_TRUE(same_bits(tally.finish(tally.best[i].value), expected[i].second))
            << query << " keep " << keep << " #" << i;
      }
    }
  }
}

// A row whose size record is missing or damaged fails the query as bm25 fails it, never a made-up rank.
TEST(SearchRank, ADamagedSizeRecordFailsTheQueryAsBm25Does) {
  for (const char* damage : {"DELETE FROM search_index_docsize WHERE id = (SELECT rowid FROM messages WHERE id = 'm1')",
                             "UPDATE search_index_docsize SET sz = x'8080' WHERE id = (SELECT rowid FROM messages "
                             "WHERE id = 'm1')",
                             "UPDATE search_index_docsize SET sz = sz || x'01' WHERE id = (SELECT rowid FROM "
                             "messages WHERE id = 'm1')"}) {
    Connection conn = mailbox();
    ASSERT_TRUE(conn.execute_batch(std::string(damage) + ";").ok()) << damage;
    for (const char* fn : {"bm25", dorv::db::kSearchRankFunction}) {
      auto stmt = conn.prepare(fmt::format(
          "SELECT {}(search_index) FROM search_index WHERE search_index MATCH 'sender1'", fn));
      ASSERT_TRUE(stmt.ok());
      dorv::Result<bool, std::string> more = true;
      while (more.ok() && *more) more = stmt->step();
      ASSERT_FALSE(more.ok()) << fn << " after " << damage;
      EXPECT_EQ(more.error(), "database disk image is malformed") << fn << " after " << damage;
    }
  }
}

// The rank function keeps every row's length in memory from its first query on. After each kind of write
// to the index (new mail, a changed subject or body, an attachment, a flag, a deletion, a rebuild, writes
// rolled back whole or to a savepoint, a failed statement, another connection's commit) every rank is
// still bm25's own: each write changes the length of rows the queries match.
TEST(SearchRank, KeptRowLengthsFollowEveryWriteToTheIndex) {
  dorv::testing::TempDir dir;
  const auto path = dir.path() / "dorv.db";
  Connection conn = keyed_file(path);
  ASSERT_TRUE(dorv::db::run_migrations(conn).ok());
  fill_mailbox(conn);
  const auto queries = {"walrus", "tusk", "ice", "walrus tusk", "sender1", "pdf"};
  ASSERT_GT(expect_ranks_equal_bm25(conn, queries, "at first"), 100);

  const char* kCheck = "";  // a step that compares the ranks
  const struct {
    const char* what;
    std::vector<const char*> steps;
  } writes[] = {
      {"new mail",
       {"INSERT INTO message_bodies (message_id, body_text) VALUES ('n1', 'walrus tusk tusk');"
        "INSERT INTO messages (id, type, account_email, from_email, from_name, subject, snippet, date, created_at) "
        "VALUES ('n1', 'regular', 'me@example.com', 'sender1@example.com', 'Ann', 'ice', 'walrus', 1, 1);"}},
      {"a subject", {"UPDATE messages SET subject = subject || ' walrus ice ice' WHERE id IN ('m10', 'm11', 'n1');"}},
      {"a body", {"UPDATE message_bodies SET body_text = 'tusk' WHERE message_id IN ('m12', 'm13');"}},
      {"an attachment",
       {"INSERT INTO attachments_metadata (id, message_id, filename, created_at) VALUES ('a-n1', 'm14', "
        "'walrus tusk ice seal.pdf', 0);"}},
      {"a flag", {"UPDATE messages SET is_read = 1 WHERE id IN ('m15', 'm16');"}},
      {"a deletion", {"DELETE FROM messages WHERE id IN ('m17', 'm18');"}},
      {"a rebuild", {"INSERT INTO search_index(search_index) VALUES('rebuild');"}},
      {"a transaction rolled back",
       {"BEGIN; UPDATE messages SET subject = 'walrus' WHERE id IN ('m20', 'm21');", kCheck, "ROLLBACK;"}},
      {"a savepoint rolled back",
       {"SAVEPOINT s; UPDATE messages SET subject = 'tusk walrus' WHERE id IN ('m22', 'm23');", kCheck,
        "ROLLBACK TO s; RELEASE s;"}},
      {"a committed transaction",
       {"BEGIN; UPDATE messages SET snippet = 'ice' WHERE id IN ('m24', 'm25');", kCheck,
        "UPDATE messages SET snippet = snippet || ' tusk' WHERE id = 'm24'; COMMIT;"}},
  };
  for (const auto& write : writes) {
    for (const char* step : write.steps) {
      if (step == kCheck) {
        expect_ranks_equal_bm25(conn, queries, std::string(write.what) + ", before its end");
      } else {
        ASSERT_TRUE(conn.execute_batch(step).ok()) << write.what;
      }
    }
    expect_ranks_equal_bm25(conn, queries, write.what);
  }

  // A statement that fails part-way: the rows it re-indexed before the failing one are restored.
  ASSERT_FALSE(conn.execute_batch("UPDATE messages SET subject = subject || ' walrus walrus', type = CASE WHEN id = "
                                  "'m40' THEN 'bogus' ELSE type END;")
                   .ok());
  expect_ranks_equal_bm25(conn, queries, "a failed statement");

  // Another connection's commit, which this connection's hook never sees.
  {
    Connection other = keyed_file(path);
    ASSERT_TRUE(other.execute_batch("UPDATE messages SET subject = 'walrus walrus tusk' WHERE id IN ('m30', 'm31');"
                                    "DELETE FROM messages WHERE id = 'm32';")
                    .ok());
  }
  expect_ranks_equal_bm25(conn, queries, "another connection's commit");

  // A connection whose first search is stopped by its time limit while the lengths load: the next one
  // goes on loading from where it stopped.
  ASSERT_TRUE(conn.execute_batch(
                      "BEGIN;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                      "INSERT INTO message_bodies (message_id, body_text) SELECT 'x' || i, substr('walrus tusk ice "
                      "floe seal', 1 + i % 20) FROM n;"
                      "INSERT INTO messages (id, type, account_email, from_email, from_name, subject, snippet, date, "
                      "created_at) SELECT message_id, 'regular', 'me@example.com', 'x@example.com', '', '', '', 0, 0 "
                      "FROM message_bodies WHERE message_id LIKE 'x%';"
                      "COMMIT;")
                  .ok());
  Connection again = keyed_file(path);
  {
    dorv::db::StatementDeadline deadline(again, std::chrono::milliseconds(0));
    auto stopped = again.prepare(fmt::format(
        "SELECT {}(search_index) FROM search_index WHERE search_index MATCH 'walrus'", dorv::db::kSearchRankFunction));
    ASSERT_TRUE(stopped.ok());
    dorv::Result<bool, std::string> more = true;
    while (more.ok() && *more) more = stopped->step();
    EXPECT_FALSE(more.ok());
  }
  expect_ranks_equal_bm25(again, queries, "after a stopped first search");
}
