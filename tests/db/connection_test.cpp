/*
 * Exercises the SQLite wrapper from opening a connection to reading typed columns, mostly on
 * in-memory databases. A statement is prepared, bound, stepped and read, and a failure at one of
 * these stages comes back as a result carrying SQLite's or the wrapper's text. The last test
 * covers prepare_cached, whose leases hand a statement out and take it back when they go out of
 * scope.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dorv::db::Connection;
using dorv::db::SqlValue;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Each call opens a separate, empty database. EXPECT_TRUE is used because ASSERT_TRUE returns
// without a value and cannot compile in a function that returns one.
Connection memory() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}
}  // namespace

TEST(Connection, BindsAndReadsEveryStorageClass) {
  Connection conn = memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a, b, c, d, e, f);").ok());
  auto insert = conn.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  ASSERT_TRUE(insert.ok());
  const Bytes blob{0, 1, 255};
  // Parameters count from 1 as in the SQL, while the column readers below count from 0.
  insert->bind(1, std::int64_t{-5}).bind(2, 2.5).bind(3, std::string_view("Crème")).bind(4, std::span(blob));
  // Empty text and blob stay empty values, never NULL.
  insert->bind(5, std::string_view()).bind(6, std::span<const std::uint8_t>());
  ASSERT_TRUE(insert->run().ok());
  EXPECT_EQ(conn.changes(), 1);
  EXPECT_EQ(conn.last_insert_rowid(), 1);

  auto select = conn.prepare("SELECT a, b, c, d, e, typeof(e), f, typeof(f), NULL FROM t");
  ASSERT_TRUE(select.ok());
  // The star unwraps the result of step(): true means a row is ready, false that the rows are
  // finished. An error has no such value.
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->get_int(0), -5);
  EXPECT_EQ(select->get_value(1), SqlValue(2.5));
  EXPECT_EQ(*select->get_text(2), "Crème");
  EXPECT_EQ(*select->get_blob(3), blob);
  EXPECT_EQ(*select->get_text(4), "");
  // typeof tells an empty text from NULL, which the value alone might not show.
  EXPECT_EQ(*select->get_text(5), "text");
  EXPECT_EQ(*select->get_text(7), "blob");
  EXPECT_TRUE(select->is_null(8));
  EXPECT_EQ(*select->get_optional_text(8), std::nullopt);
  EXPECT_EQ(*select->get_optional_int(0), std::optional<std::int64_t>(-5));
  EXPECT_FALSE(*select->step());
}

TEST(Connection, StrictReadersAndErrorTexts) {
  Connection conn = memory();
  auto select = conn.prepare("SELECT NULL AS x, 'a' AS y, 1 AS z");
  ASSERT_TRUE(select.ok());
  ASSERT_TRUE(*select->step());
  // The name in the message is the column's alias from the query, here x.
  EXPECT_EQ(select->get_int(0).error(), "Invalid column type Null at index: 0, name: x");
  EXPECT_EQ(select->get_int(1).error(), "Invalid column type Text at index: 1, name: y");
  EXPECT_EQ(select->get_text(2).error(), "Invalid column type Integer at index: 2, name: z");
  // The optional reader accepts NULL besides its own type, so text is still an error.
  EXPECT_EQ(select->get_optional_int(1).error(), "Invalid column type Text at index: 1, name: y");

  EXPECT_EQ(conn.prepare("SELEC 1").error(), "near \"SELEC\": syntax error");
  EXPECT_EQ(conn.prepare("SELECT 1; SELECT 2").error(), "Multiple statements provided");
  // Blank space after the semicolon does not count as a second statement.
  EXPECT_TRUE(conn.prepare("SELECT 1;  \n").ok());
  EXPECT_EQ(conn.execute_batch("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1); INSERT INTO t VALUES (1);")
                .error(),
            "UNIQUE constraint failed: t.a");

  auto out_of_range = conn.prepare("SELECT ?1");
  out_of_range->bind(2, std::int64_t{1});
  // The statement has one parameter, so binding index 2 fails. bind returns the statement for
  // chaining, and the error comes out at the next step.
  EXPECT_EQ(out_of_range->step().error(), "column index out of range");
}

TEST(Connection, OpenFailsWithSqliteText) {
  auto conn = Connection::open("/nonexistent-dir/sub/x.db");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), "unable to open database file");
}

TEST(Connection, CachedStatementsAreReusedResetAndCleared) {
  Connection conn = memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(k TEXT PRIMARY KEY, v);").ok());
  constexpr std::string_view kInsert = "INSERT INTO t VALUES (?1, ?2)";
  constexpr std::string_view kSelect = "SELECT v, ?2 FROM t WHERE k = ?1";
  for (const char* key : {"a", "b"}) {
    auto insert = conn.prepare_cached(kInsert);
    ASSERT_TRUE(insert.ok());
    const std::string value = key;  // bound without a copy: alive until the lease ends
    ASSERT_TRUE((*insert)->bind(1, std::string_view(key)).bind_borrowed(2, value).run().ok());
  }
  {
    // A read left on its first row ends with the lease: the table can be dropped and made again below.
    auto select = conn.prepare_cached(kSelect);
    ASSERT_TRUE(select.ok());
    (*select)->bind(1, std::string_view("a")).bind(2, std::int64_t{7});
    // The inner star reaches the lease, the arrow its statement, and the outer star the row flag.
    ASSERT_TRUE(*(*select)->step());
    EXPECT_EQ(*(*select)->get_text(0), "a");
    EXPECT_EQ(*(*select)->get_int(1), 7);
    // The same text while the first lease is out gets its own statement.
    auto nested = conn.prepare_cached(kSelect);
    ASSERT_TRUE(nested.ok());
    (*nested)->bind(1, std::string_view("b"));
    ASSERT_TRUE(*(*nested)->step());
    // Had both leases shared one statement, binding "b" would have disturbed the read of "a" that
    // is still open.
    EXPECT_EQ(*(*nested)->get_text(0), "b");
  }
  {
    // Bindings of the previous lease are gone: ?2 reads NULL.
    auto select = conn.prepare_cached(kSelect);
    (*select)->bind(1, std::string_view("a"));
    ASSERT_TRUE(*(*select)->step());
    EXPECT_TRUE((*select)->is_null(1));
  }
  ASSERT_TRUE(conn.execute_batch("DROP TABLE t; CREATE TABLE t(k TEXT PRIMARY KEY, extra, v);").ok());
  auto insert = conn.prepare_cached(kInsert);
  // This succeeds because the insert was prepared while the table had two columns. A fresh prepare
  // would fail at this point; the reused statement meets the new schema when it runs.
  ASSERT_TRUE(insert.ok());
  auto changed = (*insert)->bind(1, std::string_view("c")).bind(2, std::string_view("c")).run();
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "table t has 3 columns but 2 values were supplied");

  // A text that does not prepare answers SQLite's error every time and is not kept.
  for (int i = 0; i < 2; ++i) {
    auto bad = conn.prepare_cached("SELECT * FROM missing");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "no such table: missing");
  }
}
