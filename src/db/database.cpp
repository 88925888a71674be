#include "db/database.h"

#include <string>
#include <system_error>
#include <vector>

#include "db/credential_entry.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "db/schema.h"
#include "platform/log.h"
#include "platform/crypto.h"
#include "platform/hex.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace dorv::db {
namespace {

constexpr std::size_t kSaltLength = 32;

// Wipes a text holding key material when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { platform::secure_wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); }
};

struct WipedKey {
  DbKey key{};
  ~WipedKey() { platform::secure_wipe(key); }
};

}  // namespace

std::string salt_entry_name(std::string_view primary_email) {
  std::string user(kSaltEntryPrefix);
  user += '-';
  user += primary_email;
  return user;
}

namespace {

// The salt of `primary_email`: read from its entry, or drawn fresh and stored when there is none.
// Neither the salt nor the stored text ever enters an error text beyond the decoder's message.
Result<std::array<std::uint8_t, kSaltLength>, DbError> load_or_create_salt(platform::CredentialStore& store,
                                                                           std::string_view primary_email) {
  auto entry = new_credential_entry(store, salt_entry_name(primary_email));
  if (!entry.ok()) return make_err(DbError::keychain_error(entry.error().message));

  std::array<std::uint8_t, kSaltLength> salt{};
  auto stored = entry->read();
  if (stored.ok()) {
    WipedText text{std::move(stored).value()};
    auto decoded = platform::hex_decode(text.text);
    if (!decoded.ok()) return make_err(DbError::keychain_error("invalid salt hex: " + decoded.error()));
    std::vector<std::uint8_t> bytes = std::move(decoded).value();
    const bool right_length = bytes.size() == kSaltLength;
    if (right_length) std::copy(bytes.begin(), bytes.end(), salt.begin());
    platform::secure_wipe(bytes);
    if (!right_length) return make_err(DbError::keychain_error("stored salt has wrong length"));
    return salt;
  }
  if (!stored.error().is_no_entry()) return make_err(DbError::keychain_error(stored.error().message));

  if (!platform::random_bytes(salt).ok()) return make_err(DbError::keychain_error("RNG failure"));
  WipedText text{platform::hex_encode(salt)};
  if (auto written = entry->write(text.text); !written.ok())
    return make_err(DbError::keychain_error(written.error().message));
  return salt;
}

// Hands SQLCipher the raw 32-byte key: no passphrase derivation of its own.
Result<void, DbError> apply_key(Connection& conn, const DbKey& key) {
  WipedText pragma{"PRAGMA key = \"x'"};
  pragma.text.reserve(pragma.text.size() + 64 + 4);
  WipedText hex{platform::hex_encode(key)};
  pragma.text += hex.text;
  pragma.text += "'\";";
  if (auto keyed = conn.execute_batch(pragma.text); !keyed.ok())
    return make_err(DbError::encryption_failed(keyed.error()));
  return {};
}

// Keys the connection, applies the cipher settings and proves the key with the first statement that
// reads the file. Nothing is written before the proof, so a wrong key leaves the file as it was.
Result<void, DbError> key_and_check(Connection& conn, const DbKey& key) {
  DORV_TRY(apply_key(conn, key));
  if (auto cipher = conn.execute_batch(
          "PRAGMA cipher_page_size = 4096;PRAGMA kdf_iter = 600000;PRAGMA cipher_memory_security = ON;");
      !cipher.ok())
    return make_err(DbError::encryption_failed(cipher.error()));
  if (!conn.execute_batch("SELECT count(*) FROM sqlite_master;").ok())
    return make_err(DbError::encryption_failed("wrong database encryption key"));
  return {};
}

}  // namespace

DbKey derive_db_key(std::span<const std::uint8_t, 32> salt, std::string_view password) {
  std::vector<std::uint8_t> derived =
      platform::pbkdf2_hmac_sha256(platform::as_bytes(password), salt, kDbKeyIterations, sizeof(DbKey));
  DbKey key{};
  std::copy(derived.begin(), derived.end(), key.begin());
  platform::secure_wipe(derived);
  return key;
}

Result<Connection, DbError> open_database(std::string_view primary_email, platform::CredentialStore& store,
                                          const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return make_err(DbError::connection_failed("cannot resolve app data directory"));
  if (auto created = platform::create_private_dir(*data_dir); !created.ok())
    return make_err(DbError::connection_failed("cannot create data directory: " + created.error()));
  const std::filesystem::path db_path = *data_dir / kDatabaseFileName;

  auto salt = load_or_create_salt(store, primary_email);
  if (!salt.ok()) return make_err(std::move(salt).error());
  WipedKey key{derive_db_key(*salt, primary_email)};
  platform::secure_wipe(*salt);

  // An existing file is first read through a connection that cannot write it: a read-write connection
  // that fails the key check would still fold a write-ahead log left by the last run into the file
  // when it closes, rewriting a file it cannot read.
  std::error_code exists_error;
  if (std::filesystem::exists(db_path, exists_error)) {
    auto reader = Connection::open_read_only(db_path.string());
    if (!reader.ok()) return make_err(DbError::connection_failed(reader.error()));
    DORV_TRY(key_and_check(*reader, key.key));
  }

  auto opened = Connection::open(db_path.string());
  if (!opened.ok()) return make_err(DbError::connection_failed(opened.error()));
  Connection conn = std::move(opened).value();
  conn.set_checkpoint_on_close(false);
  DORV_TRY(key_and_check(conn, key.key));
  conn.set_checkpoint_on_close(true);

  if (auto settings = conn.execute_batch(
          "PRAGMA journal_mode = WAL;PRAGMA foreign_keys = ON;PRAGMA busy_timeout = 5000;"
          "PRAGMA synchronous = NORMAL;PRAGMA temp_store = MEMORY;PRAGMA cache_size = -16000;");
      !settings.ok())
    return make_err(DbError::connection_failed("database configuration failed: " + settings.error()));

  DORV_TRY(run_migrations(conn));
  ensure_query_indexes(conn);
  return conn;
}

Result<Connection, DbError> open_database(std::string_view primary_email, platform::CredentialStore& store) {
  return open_database(primary_email, store, platform::resolve_data_dir());
}

Result<Connection, DbError> open_in_memory_database() {
  auto opened = Connection::open(":memory:");
  if (!opened.ok()) return make_err(DbError::connection_failed(opened.error()));
  Connection conn = std::move(opened).value();
  (void)run_migrations(conn);
  ensure_query_indexes(conn);
  return conn;
}

void ensure_query_indexes(Connection& conn) {
  // The inbox page (newest first, leaving out archived, spam, draft and deleted mail) would otherwise
  // sort the whole table: the schema's inbox index leads with the account. The page's list of deleted
  // mail, asked for at every start, would read every message (a second and the whole page cache at
  // 100,000 messages): its index holds the deleted ones only, in the table's order. Only indexes, so
  // files stay readable by every version of the program; a failure costs speed, never data.
  if (auto made = conn.execute_batch(kCreateQueryIndexes); !made)
    log::warn("dorv_desktop_lib::db", "query index not created: {}", made.error());
}

Result<void, std::string> ensure_sync_kv_table(DbState& db) {
  auto guard = db.lock();
  if (!guard.ok()) return make_err(std::move(guard).error());
  return (*guard)->execute_batch(kCreateSyncKvTable);
}

}  // namespace dorv::db
