#include "db/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dorv::db::Connection;
using dorv::db::SqlValue;
using Bytes = std::vector<std::uint8_t>;

namespace {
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
  insert->bind(1, std::int64_t{-5}).bind(2, 2.5).bind(3, std::string_view("Crème")).bind(4, std::span(blob));
  // Empty text and blob stay empty values, never NULL.
  insert->bind(5, std::string_view()).bind(6, std::span<const std::uint8_t>());
  ASSERT_TRUE(insert->run().ok());
  EXPECT_EQ(conn.changes(), 1);
  EXPECT_EQ(conn.last_insert_rowid(), 1);

  auto select = conn.prepare("SELECT a, b, c, d, e, typeof(e), f, typeof(f), NULL FROM t");
  ASSERT_TRUE(select.ok());
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->get_int(0), -5);
  EXPECT_EQ(select->get_value(1), SqlValue(2.5));
  EXPECT_EQ(*select->get_text(2), "Crème");
  EXPECT_EQ(*select->get_blob(3), blob);
  EXPECT_EQ(*select->get_text(4), "");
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
  EXPECT_EQ(select->get_int(0).error(), "Invalid column type Null at index: 0, name: x");
  EXPECT_EQ(select->get_int(1).error(), "Invalid column type Text at index: 1, name: y");
  EXPECT_EQ(select->get_text(2).error(), "Invalid column type Integer at index: 2, name: z");
  EXPECT_EQ(select->get_optional_int(1).error(), "Invalid column type Text at index: 1, name: y");

  EXPECT_EQ(conn.prepare("SELEC 1").error(), "near \"SELEC\": syntax error");
  EXPECT_EQ(conn.prepare("SELECT 1; SELECT 2").error(), "Multiple statements provided");
  EXPECT_TRUE(conn.prepare("SELECT 1;  \n").ok());
  EXPECT_EQ(conn.execute_batch("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1); INSERT INTO t VALUES (1);")
                .error(),
            "UNIQUE constraint failed: t.a");

  auto out_of_range = conn.prepare("SELECT ?1");
  out_of_range->bind(2, std::int64_t{1});
  EXPECT_EQ(out_of_range->step().error(), "column index out of range");
}

TEST(Connection, OpenFailsWithSqliteText) {
  auto conn = Connection::open("/nonexistent-dir/sub/x.db");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), "unable to open database file");
}
