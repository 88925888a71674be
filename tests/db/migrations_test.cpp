/*
 * Checks how schema versions are applied, recorded in schema_version and verified on later runs.
 * run_migrations compares the checksum of each recorded version it knows with its table, then
 * applies the versions above the highest recorded one. The tests reach their starting states by
 * running a shortened table or by editing schema_version, and then run the migrations again, some
 * with an altered table.
 */
#include "db/migrations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_state.h"
#include "db/schema.h"

using namespace dorv::db;

namespace {

Connection fresh() { return std::move(Connection::open(":memory:")).value(); }

// Only the first column of the first row is read, so the query must yield a row with an integer
// there, as an aggregate does.
std::int64_t scalar_int(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
  EXPECT_TRUE(*stmt->step());
  return *stmt->get_int(0);
}

std::vector<std::string> column_texts(Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  while (*stmt->step()) out.push_back(*stmt->get_text(0));
  return out;
}

// A migration table in which version `version`'s first text is replaced by `text`.
struct AlteredTable {
  std::vector<std::vector<std::string_view>> texts;
  std::vector<Migration> table;
  // The replacement is kept as a view, so the string behind it must outlive this object. Only the
  // first text of the version changes; its other texts stay and still count towards the checksum.
  AlteredTable(std::uint32_t version, std::string_view text) {
    for (const Migration& m : migration_table()) {
      texts.emplace_back(m.texts.begin(), m.texts.end());
      if (m.version == version) texts.back()[0] = text;
    }
    // The table is built after texts has stopped growing, so an entry that refers to one of its
    // elements is not left dangling by a reallocation.
    for (std::size_t i = 0; i < texts.size(); ++i) table.push_back({migration_table()[i].version, texts[i]});
  }
};

}  // namespace

// The texts are a stored format: every database records these digests. A change to an applied
// version's text makes every existing database refuse to open; add a new version instead.
TEST(Migrations, ChecksumsArePinned) {
  const char* pinned[] = {
      "4b0d8d846bc40358529b194539f3008d7b44f60836bdd54f59d6cded99a61d76",
      "6fe4ad2fae79f57366bebea9e3d9662bcefba0551027f73e34d19c7baad10df2",
      "b7d41372cb43e34ab342fc0cd64fb452ef13ae80aba6fdd8cbefe9ffbaff985f",
      "47af2e898a2aa588e0f3db720472067e13b3a6efd7a4bf048089986983e71606",
      "a216ec0d4945152ca1eb95f98a7a02199468e3315d0b438b2b6ecff9a1949703",
      "92a0aaf2413856c7469763098b47221f286a8e0d7200648460652f1f64dce909",
  };
  auto table = migration_table();
  ASSERT_EQ(table.size(), 6u);
  // The number of texts is pinned separately because the digest runs over the joined texts and
  // cannot show where one ends and the next begins.
  EXPECT_EQ(table[0].texts.size(), 9u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Other tests find a version at index version - 1, which works only while the versions run
    // from 1 without a gap.
    EXPECT_EQ(table[i].version, i + 1);
    EXPECT_EQ(migration_checksum(table[i].texts), pinned[i]) << "v" << i + 1;
  }
  // One digest over the texts joined with nothing between them.
  const std::string_view parts[] = {"a", "", "bc"};
  // The parts join to "abc", and this is the SHA-256 of that text; a separator or a mark for the
  // empty part would change it.
  EXPECT_EQ(migration_checksum(parts), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Migrations, NewDatabaseGetsSixRecordedVersionsAndRerunIsNoOp) {
  Connection conn = fresh();
  ASSERT_TRUE(run_migrations(conn).ok());
  auto stmt = conn.prepare("SELECT version, applied_at, checksum FROM schema_version ORDER BY version");
  std::vector<std::int64_t> applied;
  for (std::int64_t v = 1; v <= 6; ++v) {
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->get_int(0), v);
    applied.push_back(*stmt->get_int(1));
    EXPECT_GT(applied.back(), 1'600'000'000'000);  // Unix milliseconds
    EXPECT_EQ(*stmt->get_text(2), migration_checksum(migration_table()[v - 1].texts));
  }
  EXPECT_FALSE(*stmt->step());

  ASSERT_TRUE(run_migrations(conn).ok());
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM schema_version"), 6);
  // Six rows would also remain if the rerun had rewritten them, so the unchanged time is what
  // shows that version 6 was left alone.
  EXPECT_EQ(scalar_int(conn, "SELECT applied_at FROM schema_version WHERE version = 6"), applied[5]);
}

TEST(Migrations, TamperedAppliedVersionIsRefusedWithBothChecksums) {
  Connection conn = fresh();
  ASSERT_TRUE(run_migrations(conn).ok());
  std::string v3(migration_table()[2].texts[0]);
  // ASC becomes DSC, which is never executed: version 3 is already recorded, so its text is only
  // hashed and compared.
  v3[v3.find("ASC")] = 'D';  // one character
  AlteredTable altered(3, v3);
  auto result = run_migrations(conn, altered.table);
  ASSERT_FALSE(result.ok());
  const std::string stored = "b7d41372cb43e34ab342fc0cd64fb452ef13ae80aba6fdd8cbefe9ffbaff985f";
  const std::string computed = migration_checksum(altered.table[2].texts);
  EXPECT_EQ(result.error().kind, DbError::Kind::ChecksumMismatch);
  // The expected value is the digest recorded in the database, and the other is computed from the
  // table passed in.
  EXPECT_EQ(result.error().to_string(), "migration 3 checksum mismatch: expected " + stored + ", got " + computed);
}

TEST(Migrations, GapInRecordedHistoryIsAMissingChecksum) {
  Connection conn = fresh();
  ASSERT_TRUE(run_migrations(conn).ok());
  // Versions 5 and 6 stay recorded, so the highest is still 6 and the gap is not taken for
  // versions left to apply. The check goes upwards and stops at 3, the first one without a row.
  ASSERT_TRUE(conn.execute_batch("DELETE FROM schema_version WHERE version IN (3, 4);").ok());
  auto result = run_migrations(conn);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "migration failed: cannot read checksum for v3: Query returned no rows");
}

TEST(Migrations, OlderDatabaseGetsTheMissingVersionsEachInItsOwnTransaction) {
  Connection conn = fresh();
  // The first three entries give a database as a program knowing only versions 1 to 3 would leave
  // it.
  ASSERT_TRUE(run_migrations(conn, migration_table().first(3)).ok());
  EXPECT_EQ(scalar_int(conn, "SELECT MAX(version) FROM schema_version"), 3);
  ASSERT_TRUE(run_migrations(conn).ok());
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM schema_version"), 6);
  // Rows in schema_version show only that versions were recorded, so a column and a table are
  // looked up as well.
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM pragma_table_info('messages') WHERE name = 'tlv_uuid'"), 1);
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'sync_kv'"), 1);
}

TEST(Migrations, FailingVersionLeavesNoTraceAndIsRetried) {
  Connection conn = fresh();
  ASSERT_TRUE(run_migrations(conn, migration_table().first(3)).ok());
  // Version 4 with a statement that fails after two that succeeded in the same batch.
  AlteredTable broken(4,
                      "ALTER TABLE contacts ADD COLUMN exchange_count INTEGER NOT NULL DEFAULT 0;\n"
                      "CREATE TABLE leftover (x);\n"
                      "ALTER TABLE no_such_table ADD COLUMN y;\n");
  // The altered table differs only in version 4, so the checksums of versions 1 to 3 still match
  // and the run gets as far as the failing batch.
  auto result = run_migrations(conn, broken.table);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "migration failed: migration v4 failed: no such table: no_such_table");
  EXPECT_EQ(scalar_int(conn, "SELECT MAX(version) FROM schema_version"), 3);
  // The column and the table were created before the failing statement, so their absence shows
  // that the whole version was rolled back. Anything left over could get in the way of the retry
  // below.
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM pragma_table_info('contacts') WHERE name = 'exchange_count'"), 0);
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'leftover'"), 0);
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'sync_kv'"), 0);  // v5 not reached
  ASSERT_TRUE(run_migrations(conn).ok());
  EXPECT_EQ(scalar_int(conn, "SELECT MAX(version) FROM schema_version"), 6);
}

TEST(Migrations, VersionsOfANewerProgramAreLeftAlone) {
  Connection conn = fresh();
  ASSERT_TRUE(run_migrations(conn).ok());
  // The program's table has no version 9, so this checksum is compared with nothing, and a highest
  // version of 9 leaves nothing to apply.
  ASSERT_TRUE(conn.execute_batch("INSERT INTO schema_version VALUES (9, 1, 'not-a-checksum');").ok());
  EXPECT_TRUE(run_migrations(conn).ok());
  EXPECT_EQ(scalar_int(conn, "SELECT count(*) FROM schema_version"), 7);
}

TEST(Migrations, BrokenSchemaVersionTableTexts) {
  Connection conn = fresh();
  // The view takes the name of the table and yields -1, which the version reader refuses as out of
  // range; the index in the message is that of the first column.
  ASSERT_TRUE(conn.execute_batch("CREATE VIEW schema_version AS SELECT -1 AS version;").ok());
  auto result = run_migrations(conn);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(),
            "migration failed: cannot read schema version: Integer -1 out of range at index 0");
}

TEST(InMemoryDatabase, IsMigratedAndSyncKvCanBeEnsured) {
  auto conn = open_in_memory_database();
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(scalar_int(*conn, "SELECT MAX(version) FROM schema_version"), 6);
  // The database now records all six versions but lacks the table. Recorded versions are not run
  // again, so ensure_sync_kv_table has to create it.
  ASSERT_TRUE(conn->execute_batch("DROP TABLE sync_kv;").ok());
  DbState state(std::move(conn).value());
  ASSERT_TRUE(ensure_sync_kv_table(state).ok());
  // The second call finds the table in place and must succeed all the same.
  ASSERT_TRUE(ensure_sync_kv_table(state).ok());
  auto guard = state.lock();
  EXPECT_EQ(column_texts(guard->connection(), "SELECT name FROM pragma_table_info('sync_kv') ORDER BY cid"),
            (std::vector<std::string>{"key", "value", "updated_at"}));
}
