// html_to_text throughput against the fastest possible look at the same bytes: a memchr scan for "<".
// Prints both speeds and their ratio (memchr MB/s / html_to_text MB/s), measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fakes/fake_providers.h"
#include "sync/mime_utils.h"

namespace {

// About 1 MiB of the HTML bodies the fake mailbox generator produces (text with tags and references).
const std::string& corpus() {
  // Built on the first call and shared afterwards, so both benchmarks read the very same bytes.
  // Each calls corpus() before its timing loop, which keeps the generation out of the measurement.
  static const std::string html = [] {
    std::string out;
    // 512 bodies of about 2,000 bytes come to roughly 1,024,000 bytes. The fixed seed keeps the
    // input alike from run to run.
    auto box = dorv::fakes::generate_mailbox({.count = 512, .seed = 11, .body_bytes = 2000, .html_only_every = 1});
    for (const auto& m : box) out += m.html_body;
    return out;
  }();
  return html;
}

void BM_HtmlToText(benchmark::State& state) {
  const std::string& html = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(dorv::sync::html_to_text(html));
  // The library turns this total into the bytes_per_second counter that RatioReporter looks up;
  // without it the ratio line would not appear.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string& html = corpus();
  for (auto _ : state) {
    std::size_t tags = 0;
    const char* p = html.data();
    const char* end = p + html.size();
    // After a hit on the last byte p equals end, so the next memchr gets length 0 and returns
    // null. For "<a<" the hits are at 0 and 2, then p is 3 and the loop ends with tags at 2.
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++tags;
      ++p;
    }
    // Keeps the count observable, so the optimizer cannot drop the scan.
    benchmark::DoNotOptimize(tags);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}

BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      // Aggregates such as mean or median are left out; with repetitions the last iteration run
      // overwrites earlier ones.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && it != run.counters.end())
        mb_per_s_[run.run_name.function_name] = it->second.value / (1024.0 * 1024.0);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ours = mb_per_s_.find("BM_HtmlToText");
    auto peer = mb_per_s_.find("BM_MemchrScan");
    // A --benchmark_filter can leave one side unmeasured, and then no ratio is printed.
    if (ours != mb_per_s_.end() && peer != mb_per_s_.end() && ours->second > 0)
      std::printf("html_to_text: %.0f MB/s; memchr scan: %.0f MB/s; memchr / html_to_text = %.1f\n", ours->second,
                  peer->second, peer->second / ours->second);
  }

 private:
  std::map<std::string, double> mb_per_s_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
