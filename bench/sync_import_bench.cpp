// What an import costs us per message: the Gmail backfill and the Outlook import of a mailbox (1,000
// messages, or DORV_BENCH_MESSAGES) into an encrypted database file, with the backfill's pacing injected to zero. The fake
// providers run as a separate process (dorv-fake-providers), so the process CPU time measured here is
// ours alone: parsing, HTML to text, SQLCipher writes and the full-text triggers. A prober thread takes
// the DbState lock every millisecond during the import and reports the longest it had to wait
// (max_db_wait_us): what a page command would feel. Its own CPU time is no import work, so
// messages_per_cpu_second is the process CPU time less the prober's (items_per_second keeps it in).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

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

// The mailbox size: 1,000 unless DORV_BENCH_MESSAGES says otherwise (bench/sync_vs_notmuch.py sets it).
std::size_t mailbox_size() {
  static const std::size_t size = [] {
    const char* text = std::getenv("DORV_BENCH_MESSAGES");
    const long long n = text ? std::atoll(text) : 0;
    return n > 0 && n <= 1'000'000 ? static_cast<std::size_t>(n) : std::size_t{1000};
  }();
  return size;
}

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
         .args = {"--port", std::to_string(port), "--messages", std::to_string(mailbox_size())}});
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

  // The fake's mailboxes open with the access token its API server mints for the stored refresh token,
  // which it stores once both mailboxes are made (seconds for 100,000 messages each on a busy machine).
  std::string access_token(const std::string& provider) {
    for (int attempt = 0; attempt < 6000; ++attempt) {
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

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Takes the DbState lock every millisecond and keeps the longest wait, and its own CPU time.
class LockProber {
 public:
  explicit LockProber(db::DbState& db)
      : thread_([this, &db] {
          while (!stop_) {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            cpu_ns_ = static_cast<long>(t.tv_sec) * 1'000'000'000L + t.tv_nsec;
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
  double cpu_seconds() const { return static_cast<double>(cpu_ns_) / 1e9; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> max_us_{0};
  std::atomic<long> cpu_ns_{0};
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
  double import_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.reset(email, provider);
    state.ResumeTiming();
    const double cpu_before = process_cpu_seconds();
    LockProber prober(*e.db);
    // Every step stores at least one message until the last, so this bound is never what ends a run.
    for (std::size_t pages = 0; pages < mailbox_size() + 10; ++pages) {
      sync::SyncPhase phase = sync::load_sync_phase(*e.db, email, provider);
      if (phase.kind == sync::SyncPhase::Kind::Incremental) break;
      if (!step(e, phase)) {
        state.SkipWithError("import failed");
        return;
      }
    }
    max_wait = std::max(max_wait, prober.max_us());
    import_cpu += process_cpu_seconds() - cpu_before - prober.cpu_seconds();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mailbox_size()));
  state.counters["max_db_wait_us"] = static_cast<double>(max_wait);
  state.counters["messages_per_cpu_second"] =
      import_cpu > 0 ? static_cast<double>(state.iterations() * mailbox_size()) / import_cpu : 0;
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

}  // namespace

// Three imports of a small mailbox, one of a large one (it takes minutes).
int main(int argc, char** argv) {
  const int iterations = mailbox_size() > 10'000 ? 1 : 3;
  benchmark::RegisterBenchmark("BM_GmailBackfill", BM_GmailBackfill)
      ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
  benchmark::RegisterBenchmark("BM_OutlookImport", BM_OutlookImport)
      ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
