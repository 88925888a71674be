// What an import costs us per message: the Gmail backfill and the Outlook import of a 1,000-message
// mailbox into an encrypted database file, with the backfill's pacing injected to zero. The fake
// providers run as a separate process (dorv-fake-providers), so the process CPU time measured here is
// ours alone: parsing, HTML to text, SQLCipher writes and the full-text triggers. items_per_second is
// therefore messages per CPU-second. A prober thread takes the DbState lock every millisecond during the
// import and reports the longest it had to wait (max_db_wait_us): what a page command would feel.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "db/database.h"
#include "db/db_state.h"
#include "platform/credential_store_memory.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "sync/gmail_backfill.h"
#include "sync/graph_sync.h"
#include "sync/step_context.h"
#include "sync/sync_clock.h"
#include "sync/sync_state.h"

namespace {

using namespace dorv;

constexpr std::size_t kMessages = 1000;

// Pauses and waits cost nothing here: the benchmark measures the work, not the pacing.
class NoPauseClock final : public sync::SyncClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds) override {}
  platform::SyncTrigger::Wake wait(platform::SyncTrigger&, std::chrono::milliseconds,
                                   const platform::CancellationToken&) override {
    return platform::SyncTrigger::Wake::TimedOut;
  }
};

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The fake providers in their own process, with an encrypted database beside them.
struct Env {
  std::optional<platform::ChildProcess> fake;
  std::string base;
  testing::TempDir dir;
  platform::MemoryCredentialStore keyring;
  std::unique_ptr<db::DbState> db;
  platform::HttpClient client;
  testing::FakeShell shell;
  NoPauseClock clock;
  std::string gmail_token, outlook_token;
  std::string error;

  Env() {
    const int port = free_port();
    auto child = platform::ChildProcess::spawn(
        {.program = std::string(DORV_BINARY_DIR) + "/dorv-fake-providers",
         .args = {"--port", std::to_string(port), "--messages", std::to_string(kMessages)}});
    if (!child) {
      error = "cannot start dorv-fake-providers: " + child.error();
      return;
    }
    fake.emplace(std::move(child).value());
    base = "http://127.0.0.1:" + std::to_string(port);
    ::setenv("DORV_GMAIL_API_BASE", base.c_str(), 1);
    ::setenv("DORV_GRAPH_API_BASE", base.c_str(), 1);
    gmail_token = access_token("gmail");
    outlook_token = access_token("outlook");
    auto conn = db::open_database("bench@gmail.test", keyring, dir.path());
    if (!conn) {
      error = "open_database: " + conn.error().to_string();
      return;
    }
    db = std::make_unique<db::DbState>(std::move(conn).value());
    if (!db::ensure_sync_kv_table(*db).ok()) error = "sync_kv";
  }

  // The fake's mailboxes open with the access token its API server mints for the stored refresh token.
  std::string access_token(const std::string& provider) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto r = client.send({.method = "POST",
                            .url = base + "/oauth/" + provider + "/refresh",
                            .headers = {{"Content-Type", "application/json"}},
                            .body = R"({"platform":"desktop","refresh_token":"fake-refresh-)" + provider + "\"}"});
      if (r.ok() && r->status == 200) return nlohmann::json::parse(r->body)["access_token"];
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still starting
    }
    error = "the fake providers did not answer";
    return {};
  }

  void reset(const char* email, const char* provider) {
    auto guard = db->lock();
    (void)guard.value()->execute_batch("DELETE FROM messages");
    const std::string key = sync::sync_phase_key(email, provider);
    auto stmt = guard.value()->prepare("DELETE FROM sync_kv WHERE key = ?1");
    if (stmt) (void)stmt->bind(1, std::string_view(key)).run();
  }
};

Env& env() {
  static Env e;  // one fake process and one database for the whole run
  return e;
}

// Takes the DbState lock every millisecond and keeps the longest wait.
class LockProber {
 public:
  explicit LockProber(db::DbState& db)
      : thread_([this, &db] {
          while (!stop_) {
            const auto start = std::chrono::steady_clock::now();
            { auto guard = db.lock(); }
            const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start).count();
            if (waited > max_us_) max_us_ = waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~LockProber() {
    stop_ = true;
    thread_.join();
  }
  long max_us() const { return max_us_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> max_us_{0};
  std::thread thread_;
};

template <class Step>
void run_import(benchmark::State& state, const char* email, const char* provider, Step step) {
  Env& e = env();
  if (!e.error.empty()) {
    state.SkipWithError(e.error.c_str());
    return;
  }
  long max_wait = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.reset(email, provider);
    state.ResumeTiming();
    LockProber prober(*e.db);
    for (int pages = 0; pages < 100; ++pages) {
      sync::SyncPhase phase = sync::load_sync_phase(*e.db, email, provider);
      if (phase.kind == sync::SyncPhase::Kind::Incremental) break;
      if (!step(e, phase)) {
        state.SkipWithError("import failed");
        return;
      }
    }
    max_wait = std::max(max_wait, prober.max_us());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
  state.counters["max_db_wait_us"] = static_cast<double>(max_wait);
}

void BM_GmailBackfill(benchmark::State& state) {
  run_import(state, "user@gmail.test", "gmail", [](Env& e, const sync::SyncPhase& phase) {
    sync::StepContext ctx{*e.db, e.client, e.shell, e.clock, "user@gmail.test", e.gmail_token};
    return sync::gmail_backfill(ctx, phase.page_token, phase.messages_fetched, phase.estimated_total).ok();
  });
}

void BM_OutlookImport(benchmark::State& state) {
  run_import(state, "user@outlook.test", "outlook", [](Env& e, const sync::SyncPhase& phase) {
    sync::StepContext ctx{*e.db, e.client, e.shell, e.clock, "user@outlook.test", e.outlook_token};
    return sync::outlook_sync(ctx, phase.page_token, phase.messages_fetched).ok();
  });
}

BENCHMARK(BM_GmailBackfill)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OutlookImport)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
