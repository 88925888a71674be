/*
 * Tests open_database end to end on real encrypted files in a temporary directory, with an
 * in-memory credential store. The salt kept in the store under the mail address yields the
 * database key, so the tests change the address or the stored salt to get a right or a wrong key.
 * Most then compare file bytes, error texts or query results before and after an open. Connections
 * are closed by leaving a block before the files are read, because an open connection may still
 * hold changes in its write-ahead log. A separate Node program reads the file as a second opinion
 * on key and format.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sqlite3.h>

#include "db/migrations.h"
#include "db/schema.h"
#include "platform/credential_store_memory.h"
#include "platform/hex.h"
#include "support/temp_dir.h"

using namespace dorv::db;
using dorv::platform::MemoryCredentialStore;
namespace fs = std::filesystem;

namespace {

// Must equal the service name open_database uses, since the tests read and plant salts under it.
constexpr std::string_view kService = "io.dorv.desktop";

// Reads the bytes without newline translation. A file that cannot be opened gives an empty string,
// so callers check that their first copy is not empty.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the independent reader (another SQLCipher build, in Node) on `file` with `key_hex`.
// Answers its exit status and what it printed.
std::pair<int, std::string> read_with_independent_client(const fs::path& file, const std::string& key_hex) {
  ::setenv("DORV_TEST_DB_KEY", key_hex.c_str(), 1);
  const std::string command = std::string("node '") + DORV_SOURCE_DIR + "/tests/db/sqlcipher_reader.cjs' '" +
                              file.string() + "' 2>&1";
  // The child copies the environment when it starts, so the key can be removed from this process
  // straight afterwards while the child still sees it.
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ::unsetenv("DORV_TEST_DB_KEY");
  // No child was started, so there is no exit status to report.
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  // pclose gives a wait status, not the exit code: a child that ends with exit(1) answers 1 here,
  // one killed by a signal answers -1. The pipe is read to its end first, so the child cannot
  // block on a full pipe.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string salt_entry(const std::string& address) { return "dorv-db-salt-" + address; }

// Repeats the key derivation from the stored salt, so a test can hand the key to another reader.
// The entry must exist and decode to at most 32 bytes, because both results are dereferenced
// unchecked and the copy does not test the array's size.
DbKey key_for(MemoryCredentialStore& store, const std::string& address) {
  auto salt = dorv::platform::hex_decode(*store.read(kService, salt_entry(address)));
  std::array<std::uint8_t, 32> s{};
  std::copy(salt->begin(), salt->end(), s.begin());
  return derive_db_key(s, address);
}

// GoogleTest builds a new fixture for each test, so no salt or file carries over. tmp_ must stay
// declared before dir_, whose initialiser uses it.
class OpenDatabase : public ::testing::Test {
 protected:
  dorv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path() / "data" / "io.dorv.desktop";
  MemoryCredentialStore store_;
};

}  // namespace

TEST_F(OpenDatabase, FirstOpenWritesSaltAndAnIndependentClientReadsTheFileWithTheRawKey) {
  const std::string address = "ann@example.com";
  {
    auto conn = open_database(address, store_, dir_);
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  }
  auto salt = store_.read(kService, salt_entry(address));
  ASSERT_TRUE(salt.ok());
  // 32 salt bytes written as two hex digits each.
  EXPECT_EQ(salt->size(), 64u);
  EXPECT_EQ(salt->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "dorv.db"));
  // Owner access and nothing for group or others, which is mode 0700.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);

  std::string expected;
  // Builds the text the reader should print: one line per migration, version and checksum
  // separated by a space.
  for (const Migration& m : migration_table())
    expected += std::to_string(m.version) + " " + migration_checksum(m.texts) + "\n";
  auto [status, out] = read_with_independent_client(dir_ / "dorv.db", dorv::platform::hex_encode(key_for(store_, address)));
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, expected);

  // Not plaintext SQLite: the header is encrypted.
  EXPECT_NE(file_bytes(dir_ / "dorv.db").substr(0, 15), "SQLite format 3");

  // The second open finds the same salt, hence the same key.
  auto again = open_database(address, store_, dir_);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  // A new salt on the second open would change the key and lock the user out of the existing file.
  EXPECT_EQ(*store_.read(kService, salt_entry(address)), *salt);
}

TEST_F(OpenDatabase, WrongKeyIsRefusedAndLeavesTheFileByteIdentical) {
  ASSERT_TRUE(open_database("Ann@example.com", store_, dir_).ok());
  const std::string before = file_bytes(dir_ / "dorv.db");
  ASSERT_FALSE(before.empty());
  // An address differing only in case has its own salt entry and key.
  auto other = open_database("ann@example.com", store_, dir_);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().to_string(), "encryption setup failed: wrong database encryption key");
  // The refused open still stored a salt for its own address, next to that of the first.
  EXPECT_EQ(store_.size(), 2u);
  EXPECT_EQ(file_bytes(dir_ / "dorv.db"), before);
  EXPECT_FALSE(fs::exists(dir_ / "dorv.db-wal"));

  // The independent client agrees that the other key does not open it.
  auto [status, out] =
      read_with_independent_client(dir_ / "dorv.db", dorv::platform::hex_encode(key_for(store_, "ann@example.com")));
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;

  // A file that is no database at all reads the same way and is not touched either.
  const fs::path junk_dir = tmp_.path() / "junk";
  fs::create_directories(junk_dir);
  { std::ofstream(junk_dir / "dorv.db", std::ios::binary) << std::string(8192, 'j'); }
  // This address already has a salt, so the refusal comes from the file's content and not from the
  // store.
  auto junk = open_database("Ann@example.com", store_, junk_dir);
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().to_string(), "encryption setup failed: wrong database encryption key");
  EXPECT_EQ(file_bytes(junk_dir / "dorv.db"), std::string(8192, 'j'));
}

// Quitting leaves a write-ahead log beside the file (the last connection is not closed cleanly). A start
// with the wrong key must not checkpoint that log into the file, nor delete it: the key is proved on a
// read-only connection that never checkpoints before any connection may write.
TEST_F(OpenDatabase, WrongKeyWithAWriteAheadLogChangesNoFile) {
  {
    auto conn = open_database("Ann@example.com", store_, dir_);
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    // Each batch commits by itself, so the log receives 50 transactions with 2000-character
    // values.
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(conn->execute_batch("INSERT INTO sync_kv (key, value, updated_at) VALUES ('k" + std::to_string(i) +
                                      "', '" + std::string(2000, 'v') + "', 0);")
                      .ok());
    // As after a quit: the log is left behind, not folded into the file.
    ASSERT_EQ(sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  }
  // Without a log on disk the rest of the test would prove nothing.
  ASSERT_TRUE(fs::exists(dir_ / "dorv.db-wal"));
  // Both copies are taken after the connection has closed, so nothing but the refused open can
  // change the files before they are compared again.
  const std::string db_before = file_bytes(dir_ / "dorv.db");
  const std::string wal_before = file_bytes(dir_ / "dorv.db-wal");
  ASSERT_FALSE(wal_before.empty());

  auto other = open_database("ann@example.com", store_, dir_);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().to_string(), "encryption setup failed: wrong database encryption key");
  EXPECT_EQ(file_bytes(dir_ / "dorv.db"), db_before);
  ASSERT_TRUE(fs::exists(dir_ / "dorv.db-wal"));
  EXPECT_EQ(file_bytes(dir_ / "dorv.db-wal"), wal_before);

  // The right key still finds everything, the rows of the log included.
  auto again = open_database("Ann@example.com", store_, dir_);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  auto count = again->prepare("SELECT count(*) FROM sync_kv WHERE key LIKE 'k%'");
  ASSERT_TRUE(count.ok() && *count->step());
  // Keys k0 to k49. Rows that were still in the log count here too, so this also shows that the
  // log stayed usable.
  EXPECT_EQ(*count->get_int(0), 50);
}

TEST_F(OpenDatabase, StoredSaltForms) {
  const std::string address = "bob@example.com";
  struct Case {
    std::string stored;
    std::string error;  // empty: opens
  };
  // A good salt is 64 hex digits. 62 digits decode to 31 bytes and 66 to 33, which gives the
  // length error; three digits do not form whole bytes; and the bad character is reported by its
  // position counted from 0, so the last of 64 is 63.
  const Case cases[] = {
      {"abc", "keychain error: invalid salt hex: Odd number of digits"},
      {std::string(62, 'a'), "keychain error: stored salt has wrong length"},
      {std::string(66, 'a'), "keychain error: stored salt has wrong length"},
      {std::string(63, 'a') + "z", "keychain error: invalid salt hex: Invalid character 'z' at position 63"},
      {std::string(64, 'A'), ""},  // upper-case digits are accepted
  };
  for (const auto& c : cases) {
    // Replaces the salt of the previous case. The salt that opens comes last, so no later case
    // meets a database made with a different key.
    ASSERT_TRUE(store_.write(kService, salt_entry(address), c.stored).ok());
    auto conn = open_database(address, store_, dir_);
    if (c.error.empty()) {
      EXPECT_TRUE(conn.ok()) << c.stored << ": " << conn.error().to_string();
    } else {
      ASSERT_FALSE(conn.ok()) << c.stored;
      EXPECT_EQ(conn.error().to_string(), c.error);
      // The key depends on the salt, so replacing a damaged entry would make an existing database
      // unreadable for good.
      EXPECT_EQ(*store_.read(kService, salt_entry(address)), c.stored);  // never overwritten
    }
  }
}

TEST_F(OpenDatabase, EarlyFailuresCreateNoDatabase) {
  // Without a data directory the open stops at once.
  auto unresolved = open_database("a@example.com", store_, std::nullopt);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().to_string(), "database connection failed: cannot resolve app data directory");

  { std::ofstream(tmp_.path() / "plainfile") << "x"; }
  // The parent of the wanted directory is a plain file, so the system's own error text ends the
  // message.
  auto blocked = open_database("a@example.com", store_, tmp_.path() / "plainfile" / "io.dorv.desktop");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().to_string(), "database connection failed: cannot create data directory: Not a directory");

  // An unreadable store must not be taken for a missing salt, or a new salt would replace the one
  // in use.
  store_.fail(MemoryCredentialStore::Op::Read, "keyring is locked");
  auto unreadable = open_database("a@example.com", store_, dir_);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().to_string(), "keychain error: keyring is locked");
  EXPECT_EQ(unreadable.error().kind, DbError::Kind::KeychainError);

  // Clears the read failure so that the next open gets past reading. It finds no salt, has to
  // write a new one, and fails there.
  store_.fail(MemoryCredentialStore::Op::Read, std::nullopt);
  store_.fail(MemoryCredentialStore::Op::Write, "no collection");
  auto unwritable = open_database("a@example.com", store_, dir_);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().to_string(), "keychain error: no collection");
  // Neither of the two store failures above may leave a database file, which would have no stored
  // salt to open it again.
  EXPECT_FALSE(fs::exists(dir_ / "dorv.db"));
  EXPECT_TRUE(fs::is_directory(dir_));  // a created directory stays
}

TEST_F(OpenDatabase, ConnectionSettingsAreApplied) {
  auto conn = open_database("c@example.com", store_, dir_);
  ASSERT_TRUE(conn.ok());
  // Gives the first column of the first row as text, whether SQLite returns text or an integer.
  // Other types make std::get throw.
  auto value = [&](const char* sql) {
    auto stmt = conn->prepare(sql);
    EXPECT_TRUE(stmt.ok() && *stmt->step());
    auto v = stmt->get_value(0);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::to_string(std::get<std::int64_t>(v));
  };
  EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(value("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(value("PRAGMA busy_timeout"), "5000");
  // SQLite answers these settings as numbers: synchronous 1 is NORMAL and temp_store 2 is MEMORY.
  // A negative cache_size counts KiB instead of pages, so -16000 is about 16 MB.
  EXPECT_EQ(value("PRAGMA synchronous"), "1");
  EXPECT_EQ(value("PRAGMA temp_store"), "2");
  EXPECT_EQ(value("PRAGMA cache_size"), "-16000");
  EXPECT_EQ(value("PRAGMA cipher_page_size"), "4096");
  EXPECT_EQ(value("PRAGMA kdf_iter"), "600000");
  // The newest migration is version 6, so adding one means raising this number.
  EXPECT_EQ(value("SELECT MAX(version) FROM schema_version"), "6");
}

namespace {

// Every row of `sql`'s one text column.
std::vector<std::string> rows(Connection& conn, const std::string& sql) {
  // A failed prepare is recorded and gives an empty list, and a step error ends the list as the
  // last row would. Callers whose result may not be empty check its size. A value that is not text
  // becomes "<unreadable>", so queries turn numbers into text with || or quote.
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
  if (!stmt.ok()) return out;
  while (stmt->step().value_or(false)) out.push_back(stmt->get_text(0).value_or("<unreadable>"));
  return out;
}

// One text per messages row, rowid first, every column but `left_out` quoted in table order.
std::string message_rows_sql(Connection& conn, const std::string& left_out) {
  // quote writes NULL as the word NULL and puts text in quotes, so one NULL column does not turn
  // the whole joined text into NULL, and an empty text stays different from a missing one.
  std::string expr = "quote(rowid)";
  // The columns are read from the table as it stands, so the same call fits the schema before and
  // after the upgrade, and a lost or reordered column shows up as a difference.
  for (const std::string& column : rows(conn, "SELECT name FROM pragma_table_info('messages') ORDER BY cid"))
    if (column != left_out) expr += " || '|' || quote(" + column + ")";
  return "SELECT " + expr + " FROM messages ORDER BY rowid";
}

}  // namespace

// A version-5 file (SQLCipher, with mail in it) opened by this program moves its bodies to their own table
// in place: every row keeps every other column and its rowid, every body arrives, the full-text index is
// the one it was and keeps following the bodies.
TEST_F(OpenDatabase, VersionFiveFileUpgradesInPlaceWithNothingLost) {
  const std::string address = "five@example.com";
  // Planting the salt first lets key_for compute the key before open_database has run.
  ASSERT_TRUE(store_.write(kService, salt_entry(address), std::string(64, '5')).ok());
  const std::string key_hex = dorv::platform::hex_encode(key_for(store_, address));
  const std::string long_body = [] {
    std::string b;
    // 900 times 13 characters make 11,700 bytes, against a page size of 4096.
    for (int i = 0; i < 900; ++i) b += "narwhal floe ";  // beyond a page: overflow pages move too
    return b;
  }();
  std::vector<std::string> before_rows, before_bodies, before_index;
  {
    fs::create_directories(dir_);
    auto conn = Connection::open((dir_ / "dorv.db").string());
    ASSERT_TRUE(conn.ok());
    // The key has to be set before anything touches the file, and the page size before the first
    // page is used. These values match what open_database applies, or it could not read the file
    // later.
    ASSERT_TRUE(conn->execute_batch("PRAGMA key = \"x'" + key_hex + "'\";PRAGMA cipher_page_size = 4096;"
                                    "PRAGMA kdf_iter = 600000;PRAGMA journal_mode = WAL;PRAGMA foreign_keys = ON;")
                    .ok());
    // Takes the first five migrations, so the file stops at version 5 and version 6 is left for
    // open_database.
    ASSERT_TRUE(run_migrations(*conn, migration_table().first(5)).ok());
    ensure_query_indexes(*conn);
    // m1 has a value in every column, m3 a long body and a row in ai_metadata, and m4 sets no
    // body. Deleting m2 leaves the rowids 1, 3 and 4; a copy that renumbered them to 1, 2 and 3
    // would tie the index to the wrong messages.
    const std::string fill =
        "INSERT INTO threads (id, last_message_date, created_at) VALUES ('t1', 1, 1);"
        "INSERT INTO messages VALUES ('m1', 't1', 'secure', 'outlook', 'me@example.com', 'ann@example.com', "
        "'Ann', '[\"b@x\"]', '[\"c@x\"]', 'Crème brûlée', 'a snippet', 'text/html', 300, 200, 1, 1, 0, 0, 0, 1, "
        "0, 400, 1, 'green', 'u-1', 1, '[\"L1\"]', '[\"P1\"]', 'walrus tusk crème', 500, 17, 'primary', 'tlv-1');"
        "INSERT INTO messages (id, type, account_email, from_email, date, created_at) "
        "VALUES ('m2', 'regular', 'me@example.com', 'bob@example.com', 100, 100);"
        "INSERT INTO messages (id, type, account_email, from_email, subject, date, created_at, body_text) "
        "VALUES ('m3', 'regular', 'me@example.com', 'cy@example.com', 'Long', 50, 50, '" + long_body + "');"
        "INSERT INTO attachments_metadata (id, message_id, filename, created_at) VALUES ('a1', 'm1', 'bill.pdf', 1);"
        "INSERT INTO ai_metadata (message_id, model_used, processed_at) VALUES ('m3', 'm', 1);"
        "DELETE FROM messages WHERE id = 'm2';"  // a gap in the rowids
        "INSERT INTO messages (id, type, account_email, from_email, date, created_at) "
        "VALUES ('m4', 'regular', 'me@example.com', 'di@example.com', 10, 10);";
    ASSERT_TRUE(conn->execute_batch(fill).ok());
    // body_text is left out because the upgrade takes this column away from messages.
    before_rows = rows(*conn, message_rows_sql(*conn, "body_text"));
    before_bodies = rows(*conn, "SELECT id || '|' || body_text FROM messages ORDER BY id");
    // attachment_names may be NULL, which would make the whole joined text NULL without COALESCE.
    before_index = rows(*conn, "SELECT rowid || '|' || subject || '|' || body_text || '|' || "
                               "COALESCE(attachment_names, 'null') FROM search_index ORDER BY rowid");
  }
  // Two empty lists would compare equal further down, so the sizes are fixed first: m1, m3 and m4.
  ASSERT_EQ(before_rows.size(), 3u);
  ASSERT_EQ(before_index.size(), 3u);

  auto conn = open_database(address, store_, dir_);
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  // The table counts from 0, so entry 5 holds version 6.
  EXPECT_EQ(rows(*conn, "SELECT version || ' ' || checksum FROM schema_version WHERE version = 6"),
            std::vector<std::string>{"6 " + migration_checksum(migration_table()[5].texts)});
  EXPECT_EQ(rows(*conn, "SELECT name FROM pragma_table_info('messages') WHERE name = 'body_text'"),
            std::vector<std::string>{});
  // Nothing needs leaving out now, since body_text is no longer a column of messages.
  EXPECT_EQ(rows(*conn, message_rows_sql(*conn, "")), before_rows);
  // The earlier list had a line for each of the three messages, so m4, for which no body was
  // given, must have its row here too.
  EXPECT_EQ(rows(*conn, "SELECT message_id || '|' || body_text FROM message_bodies ORDER BY message_id"),
            before_bodies);
  EXPECT_EQ(rows(*conn, "SELECT rowid || '|' || subject || '|' || body_text || '|' || "
                        "COALESCE(attachment_names, 'null') FROM search_index ORDER BY rowid"),
            before_index);
  // This insert is a command to the full-text module and adds no row; damage it finds makes the
  // statement fail.
  EXPECT_TRUE(conn->execute_batch("INSERT INTO search_index (search_index) VALUES ('integrity-check');").ok());
  // Index entries are tied to messages by rowid alone, so a shifted rowid would return the wrong
  // id.
  auto found = [&](const std::string& query) {
    return rows(*conn, "SELECT m.id FROM search_index s JOIN messages m ON m.rowid = s.rowid WHERE search_index "
                       "MATCH '" + query + "' ORDER BY m.id");
  };
  EXPECT_EQ(found("walrus"), std::vector<std::string>{"m1"});
  EXPECT_EQ(found("narwhal"), std::vector<std::string>{"m3"});
  // The word comes from the attachment name bill.pdf, which is split at the dot, so attachment
  // names stay searchable after the upgrade.
  EXPECT_EQ(found("bill"), std::vector<std::string>{"m1"});
  // The upgraded index keeps following the bodies and the rows.
  ASSERT_TRUE(conn->execute_batch("UPDATE message_bodies SET body_text = 'orca' WHERE message_id = 'm3';"
                                  "UPDATE messages SET is_read = 1 WHERE id = 'm1';"
                                  "DELETE FROM messages WHERE id = 'm4';")
                  .ok());
  // The old words must leave the index when a body changes, or searches would return messages that
  // no longer contain them.
  EXPECT_EQ(found("narwhal"), std::vector<std::string>{});
  EXPECT_EQ(found("orca"), std::vector<std::string>{"m3"});
  // Changing is_read must not cost m1 its index entry.
  EXPECT_EQ(found("walrus"), std::vector<std::string>{"m1"});
  // Deleting m4 from messages took its body row along, though no statement here named
  // message_bodies for it.
  EXPECT_EQ(rows(*conn, "SELECT message_id FROM message_bodies ORDER BY message_id"),
            (std::vector<std::string>{"m1", "m3"}));
  // Of the remaining messages only m1 belongs to thread t1, and it has just been marked read,
  // which gives one message and none unread. The test never writes these counts, so they have to
  // follow the messages table.
  EXPECT_EQ(rows(*conn, "SELECT message_count || ',' || unread_count FROM threads"), std::vector<std::string>{"1,0"});
}
