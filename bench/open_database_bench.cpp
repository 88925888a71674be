// How much open_database costs beyond its key derivation: the PBKDF2 work is meant to dominate.
// Prints both timings and their ratio (open / PBKDF2 alone), measured in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "db/database.h"
#include "platform/credential_store_memory.h"
#include "support/temp_dir.h"

namespace {

void BM_Pbkdf2Alone(benchmark::State& state) {
  std::array<std::uint8_t, 32> salt{};
  salt.fill(0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(dorv::db::derive_db_key(salt, "bench@example.com"));
}

void BM_OpenDatabase(benchmark::State& state) {
  dorv::testing::TempDir tmp;
  dorv::platform::MemoryCredentialStore store;
  const auto dir = tmp.path() / "io.dorv.desktop";
  // The first open creates and migrates the file; what is measured is the everyday open of an existing one.
  if (!dorv::db::open_database("bench@example.com", store, dir).ok()) {
    state.SkipWithError("open_database failed");
    return;
  }
  for (auto _ : state) {
    auto conn = dorv::db::open_database("bench@example.com", store, dir);
    if (!conn.ok()) {
      state.SkipWithError(conn.error().to_string().c_str());
      break;
    }
  }
}

BENCHMARK(BM_Pbkdf2Alone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        real_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto pbkdf2 = real_ms_.find("BM_Pbkdf2Alone");
    auto open = real_ms_.find("BM_OpenDatabase");
    if (pbkdf2 != real_ms_.end() && open != real_ms_.end() && pbkdf2->second > 0)
      std::printf("open_database / PBKDF2 alone: %.2f (%.1f ms vs %.1f ms)\n", open->second / pbkdf2->second,
                  open->second, pbkdf2->second);
  }

 private:
  std::map<std::string, double> real_ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
