// Writes a mailbox of synthetic messages into an encrypted store for the desktop benches (memory,
// start-up): the file the program opens for `primary` when the keyring holds `salt_hex` as that
// address's salt. The file is built once per size and kept in `cache_dir`; later runs copy it.
//
//   seed_store <dorv.db to write> <primary address> <salt, 64 hex digits> <messages> <cache_dir>
//   seed_store --key-derivation-ms <runs>     prints the median time of the store's key derivation alone
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/mailbox_corpus.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/migrations.h"
#include "db/schema.h"
#include "platform/hex.h"

namespace {

namespace fs = std::filesystem;

// Builds the store at `file` (a new file) keyed as open_database would key it. Locked memory is off
// here: it protects a running program's key, and leaves the file's format as it is.
void build(const fs::path& file, const std::string& primary, const dorv::db::DbKey& key, int count) {
  auto conn = dorv::db::Connection::open(file.string());
  if (!conn) throw std::runtime_error(conn.error());
  auto run = [&](const std::string& sql) {
    if (auto r = conn->execute_batch(sql); !r) throw std::runtime_error(r.error());
  };
  run("PRAGMA key = \"x'" + dorv::platform::hex_encode(key) + "'\";");
  run("PRAGMA cipher_page_size = 4096;PRAGMA kdf_iter = 600000;");
  run("PRAGMA journal_mode = WAL;PRAGMA synchronous = OFF;PRAGMA cache_size = -64000;");
  if (auto m = dorv::db::run_migrations(*conn); !m) throw std::runtime_error(m.error().to_string());
  dorv::db::ensure_query_indexes(*conn);
  const auto corpus = dorv::bench::make_corpus(count, dorv::bench::vocabulary());
  run("BEGIN;");
  // The body first, then its row (whose insert indexes both), as the import writes them.
  auto body = conn->prepare("INSERT INTO message_bodies (message_id, body_text) VALUES (?1, ?2)");
  auto stmt = conn->prepare(
      "INSERT INTO messages (id, type, provider, account_email, from_email, from_name, subject, snippet, date, "
      "created_at, is_read, body_size_bytes) VALUES (?1, 'regular', 'gmail', ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9)");
  if (!body) throw std::runtime_error(body.error());
  if (!stmt) throw std::runtime_error(stmt.error());
  for (int i = 0; i < count; ++i) {
    const std::string id = fmt::format("seed{:06}", i), from = fmt::format("sender{}@example.com", i % 500);
    const auto n = static_cast<std::size_t>(i);
    body->reset();
    body->bind(1, std::string_view(id)).bind(2, std::string_view(corpus.bodies[n]));
    if (auto r = body->run(); !r) throw std::runtime_error(r.error());
    stmt->reset();
    stmt->bind(1, std::string_view(id))
        .bind(2, std::string_view(primary))
        .bind(3, std::string_view(from))
        .bind(4, std::string_view(fmt::format("Sender {}", i % 500)))
        .bind(5, std::string_view(corpus.subjects[n]))
        .bind(6, std::string_view(corpus.bodies[n]).substr(0, 120))
        .bind(7, corpus.dates[n])
        .bind(8, std::int64_t{i % 3 == 0})
        .bind(9, static_cast<std::int64_t>(corpus.bodies[n].size()));
    if (auto r = stmt->run(); !r) throw std::runtime_error(r.error());
  }
  run("COMMIT;");
  run("PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--key-derivation-ms") {
    std::vector<double> ms;
    const std::array<std::uint8_t, 32> salt{};
    for (int i = 0; i < std::max(1, std::atoi(argv[2])); ++i) {
      const auto start = std::chrono::steady_clock::now();
      (void)dorv::db::derive_db_key(salt, "bench.user@gmail.test");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.1f\n", ms[ms.size() / 2]);
    return 0;
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: seed_store <dorv.db> <primary address> <salt hex> <messages> <cache_dir>\n");
    return 2;
  }
  const fs::path target = argv[1], cache_dir = argv[5];
  const std::string primary = argv[2];
  const auto salt = dorv::platform::hex_decode(argv[3]);
  const int count = std::atoi(argv[4]);
  if (!salt || salt->size() != 32 || count <= 0) {
    std::fprintf(stderr, "seed_store: the salt must be 64 hex digits and the count positive\n");
    return 2;
  }
  try {
    // The schema version and the query indexes are in the name: a store kept from an older program would
    // be upgraded (or indexed) by every launch that opens a copy of it.
    const fs::path cached =
        cache_dir / fmt::format("store-{}-{}-v{}-{:x}-{}.db", count, dorv::bench::kCorpusSeed,
                                dorv::db::migration_table().back().version,
                                std::hash<std::string_view>{}(dorv::db::kCreateQueryIndexes), argv[3]);
    if (!fs::exists(cached)) {
      fs::create_directories(cache_dir);
      const fs::path building = cached.string() + ".building";
      fs::remove(building);
      fs::remove(building.string() + "-wal");
      fs::remove(building.string() + "-shm");
      std::fprintf(stderr, "seed_store: writing %d messages once (kept in %s)...\n", count, cache_dir.c_str());
      build(building, primary, dorv::db::derive_db_key(std::span<const std::uint8_t, 32>(salt->data(), 32), primary),
            count);
      fs::remove(building.string() + "-wal");
      fs::remove(building.string() + "-shm");
      fs::rename(building, cached);
    }
    fs::create_directories(target.parent_path());
    fs::copy_file(cached, target, fs::copy_options::overwrite_existing);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seed_store: %s\n", e.what());
    return 1;
  }
  return 0;
}
