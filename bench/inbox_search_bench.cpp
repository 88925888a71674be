// Search and inbox-page latency over a large synthetic mailbox, side by side with notmuch on the same
// corpus. Prints p50/p99 for each and the ratio notmuch / Dorv (above 1: Dorv is faster).
//
//   build/bench/inbox_search_bench            100,000 messages (DORV_BENCH_MESSAGES overrides)
//
// The corpus (about 180 words per message from a fixed vocabulary, seeded) is written once as a
// maildir and indexed by `notmuch new` into build/bench-cache/, which later runs reuse: indexing 100,000
// messages with notmuch takes minutes. Dorv's side is a fresh SQLCipher store opened as the program opens
// it (key derivation, cipher and connection settings, locked memory included) and filled in one
// transaction (its triggers fill the full-text index), queried through the commands the page calls. notmuch is
// measured as the CLI the user would run (process start included), as the field notes did.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/inbox.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/db_state.h"
#include "db/migrations.h"
#include "platform/credential_store_memory.h"
#include "common/mailbox_corpus.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using dorv::bench::Corpus;
using dorv::bench::kWordsPerMessage;
using dorv::bench::make_corpus;
using dorv::bench::vocabulary;
constexpr std::uint32_t kSeed = dorv::bench::kCorpusSeed;
constexpr int kQueries = 200;

struct Percentiles {
  double p50, p99;
};

Percentiles percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.99)};
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A store opened as the program opens it (key derivation, cipher and connection settings, migrations),
// then filled in one transaction.
std::shared_ptr<dorv::db::DbState> build_store(const fs::path& data_dir, const Corpus& c) {
  dorv::platform::MemoryCredentialStore keyring;
  auto conn = dorv::db::open_database("bench@example.com", keyring, data_dir);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  (void)conn->execute_batch("BEGIN;");
  // The body first, then its row (whose insert indexes both), as the import writes them.
  auto body = conn->prepare("INSERT INTO message_bodies (message_id, body_text) VALUES (?1, ?2)");
  auto stmt = conn->prepare(
      "INSERT INTO messages (id, type, provider, account_email, from_email, from_name, subject, snippet, date, "
      "created_at, is_read, body_size_bytes) VALUES (?1, 'regular', 'gmail', 'me@example.com', ?2, ?3, ?4, ?5, ?6, "
      "?6, ?7, ?8)");
  if (!body) throw std::runtime_error(body.error());
  if (!stmt) throw std::runtime_error(stmt.error());
  for (std::size_t i = 0; i < c.bodies.size(); ++i) {
    const std::string id = fmt::format("m{:06}", i), from = fmt::format("sender{}@example.com", i % 500);
    body->reset();
    body->bind(1, std::string_view(id)).bind(2, std::string_view(c.bodies[i]));
    if (auto r = body->run(); !r) throw std::runtime_error(r.error());
    stmt->reset();
    stmt->bind(1, std::string_view(id))
        .bind(2, std::string_view(from))
        .bind(3, std::string_view("Sender"))
        .bind(4, std::string_view(c.subjects[i]))
        .bind(5, std::string_view(c.bodies[i]).substr(0, 120))
        .bind(6, c.dates[i])
        .bind(7, std::int64_t{static_cast<std::int64_t>(i % 3 == 0)})
        .bind(8, static_cast<std::int64_t>(c.bodies[i].size()));
    if (auto r = stmt->run(); !r) throw std::runtime_error(r.error());
  }
  (void)conn->execute_batch("COMMIT;");
  return std::make_shared<dorv::db::DbState>(std::move(conn).value());
}

// Writes the maildir and indexes it with notmuch once per corpus size; answers the config file.
fs::path build_notmuch(const fs::path& cache, const Corpus& c) {
  const fs::path root = cache / fmt::format("notmuch-{}-{}", c.bodies.size(), kSeed);
  const fs::path config = root / "notmuch-config";
  if (fs::exists(root / "indexed")) return config;
  fs::remove_all(root);
  for (const char* d : {"mail/cur", "mail/new", "mail/tmp"}) fs::create_directories(root / d);
  for (std::size_t i = 0; i < c.bodies.size(); ++i) {
    const std::time_t secs = static_cast<std::time_t>(c.dates[i] / 1000);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&secs));
    std::ofstream(root / "mail/cur" / fmt::format("m{:06}:2,S", i))
        << fmt::format("From: Sender <sender{}@example.com>\nTo: me@example.com\nSubject: {}\nDate: {}\n"
                       "Message-ID: <m{:06}@bench.dorv>\n\n{}\n",
                       i % 500, c.subjects[i], date, i, c.bodies[i]);
  }
  std::ofstream(config) << "[database]\npath=" << (root / "mail").string() << "\n[new]\ntags=inbox;\n";
  std::fprintf(stderr, "indexing %zu messages with notmuch (once; cached in %s)...\n", c.bodies.size(),
               root.c_str());
  const std::string cmd = fmt::format("NOTMUCH_CONFIG='{}' notmuch new --quiet", config.string());
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("notmuch new failed");
  std::ofstream(root / "indexed") << "ok\n";
  return config;
}

void report(const char* what, const Percentiles& dorv, const std::optional<Percentiles>& peer, const char* target) {
  std::printf("%-14s target %s\n", what, target);
  if (peer) {
    std::printf("%-14s dorv p50 %8.3f ms  p99 %8.3f ms | notmuch p50 %8.3f ms  p99 %8.3f ms | ratio p50 %6.1fx  "
                "p99 %6.1fx\n",
                what, dorv.p50, dorv.p99, peer->p50, peer->p99, peer->p50 / dorv.p50, peer->p99 / dorv.p99);
  } else {
    std::printf("%-14s dorv p50 %8.3f ms  p99 %8.3f ms | notmuch not measured\n", what, dorv.p50, dorv.p99);
  }
}

}  // namespace

int main() {
  const char* env = std::getenv("DORV_BENCH_MESSAGES");
  const int count = env ? std::max(100, std::atoi(env)) : 100000;
  const auto words = vocabulary();
  const Corpus corpus = make_corpus(count, words);

  dorv::testing::TempDir tmp;
  std::shared_ptr<dorv::db::DbState> db;
  const double fill_ms = time_ms([&] { db = build_store(tmp.path(), corpus); });
  std::printf("%d messages, %d words each; Dorv store filled in %.1f s (%.0f messages/s)\n", count, kWordsPerMessage,
              fill_ms / 1000, count / (fill_ms / 1000));

  // Query terms across the frequency range: common, middling and rare words.
  std::mt19937 rng(kSeed + 1);
  std::vector<std::string> terms;
  for (int i = 0; i < kQueries; ++i) terms.push_back(words[static_cast<std::size_t>(std::pow(rng() % 1000 / 1000.0, 2) * 3999)]);
  std::vector<std::uint32_t> offsets;
  for (int i = 0; i < kQueries; ++i) offsets.push_back(rng() % 20 * 50);  // the first 20 pages

  std::vector<double> search_ms, page_ms;
  for (const auto& t : terms) {
    search_ms.push_back(time_ms([&] {
      auto r = dorv::commands::search_messages(*db, t, std::nullopt);
      if (!r) throw std::runtime_error(r.error());
    }));
  }
  for (auto off : offsets) {
    page_ms.push_back(time_ms([&] {
      auto r = dorv::commands::get_cached_inbox(*db, 50, off);
      if (!r) throw std::runtime_error(r.error());
    }));
  }

  std::optional<Percentiles> nm_search, nm_page;
  if (std::system("notmuch --version >/dev/null 2>&1") == 0) {
    const fs::path config = build_notmuch(fs::path(DORV_BINARY_DIR) / "bench-cache", corpus);
    std::vector<double> s, p;
    const int runs = std::min(kQueries, 60);  // each run starts a process
    for (int i = 0; i < runs; ++i) {
      const std::string cmd = fmt::format("NOTMUCH_CONFIG='{}' notmuch search --limit=50 '{}' >/dev/null",
                                          config.string(), terms[static_cast<std::size_t>(i)]);
      s.push_back(time_ms([&] { (void)std::system(cmd.c_str()); }));
      const std::string page = fmt::format(
          "NOTMUCH_CONFIG='{}' notmuch search --output=messages --sort=newest-first --limit=50 --offset={} '*' "
          ">/dev/null",
          config.string(), offsets[static_cast<std::size_t>(i)]);
      p.push_back(time_ms([&] { (void)std::system(page.c_str()); }));
    }
    nm_search = percentiles(s);
    nm_page = percentiles(p);
  }
  report("search", percentiles(search_ms), nm_search, "p50 <= 1 ms, p99 <= 5 ms");
  report("inbox page", percentiles(page_ms), nm_page, "p99 <= 0.5 ms");
  return 0;
}
