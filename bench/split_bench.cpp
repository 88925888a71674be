// Split and rebuild throughput of the split-channel format, reported against two peers measured in
// the same run: memcpy of the same traffic (the shares written or read) and HMAC-SHA-256 of the
// plaintext (a floor every split pays anyway). Counters: x_memcpy and x_hmac are time ratios (lower
// is better), MB/s is plaintext throughput.
#include <chrono>
#include <cstring>

#include <benchmark/benchmark.h>

#include "split/crypto_core.h"

namespace {

using dorv::split::Bytes;

template <class F>
double seconds_per_call(F&& f) {
  using clock = std::chrono::steady_clock;
  int reps = 0;
  const auto start = clock::now();
  auto now = start;
  do {
    f();
    ++reps;
    now = clock::now();
  } while (now - start < std::chrono::milliseconds(200) && reps < 100000);
  return std::chrono::duration<double>(now - start).count() / reps;
}

void report_peers(benchmark::State& state, std::size_t traffic, const Bytes& plaintext, double own_seconds) {
  Bytes src(traffic, 0x5a), dst(traffic);
  const double copy = seconds_per_call([&] {
    std::memcpy(dst.data(), src.data(), traffic);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  });
  const Bytes key(32, 7);
  const double mac = seconds_per_call([&] { benchmark::DoNotOptimize(dorv::split::hmac_sha256(key, plaintext)); });
  state.counters["x_memcpy"] = own_seconds / copy;
  state.counters["x_hmac"] = own_seconds / mac;
  state.counters["MB/s"] = static_cast<double>(plaintext.size()) / own_seconds / 1e6;
}

void BM_Split(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::uint32_t>(state.range(1)), k = static_cast<std::uint32_t>(state.range(2));
  const Bytes plaintext(size, 0x41);
  const auto random = dorv::split::system_random_source();
  for (auto _ : state) {
    auto result = dorv::split::split_message(plaintext, n, k, random);
    benchmark::DoNotOptimize(result);
  }
  const double own = seconds_per_call([&] { benchmark::DoNotOptimize(dorv::split::split_message(plaintext, n, k, random)); });
  report_peers(state, size * n, plaintext, own);
}

void BM_Rebuild(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::uint32_t>(state.range(1)), k = static_cast<std::uint32_t>(state.range(2));
  const Bytes plaintext(size, 0x41);
  auto split = dorv::split::split_message(plaintext, n, k, dorv::split::system_random_source());
  if (!split.ok()) {
    state.SkipWithError(split.error().c_str());
    return;
  }
  std::vector<Bytes> shares;
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = n - k; i < n; ++i) {  // the last k shares: never the trivial share 0 alone
    shares.push_back(split->shares[i]);
    indices.push_back(i);
  }
  auto rebuild = [&] {
    return dorv::split::reconstruct_shares(shares, indices, n, k, split->hmac_key, split->hmac_signature);
  };
  for (auto _ : state) benchmark::DoNotOptimize(rebuild());
  const double own = seconds_per_call([&] { benchmark::DoNotOptimize(rebuild()); });
  report_peers(state, size * k, plaintext, own);
}

void schemes(benchmark::internal::Benchmark* b) {
  for (long size : {1L << 10, 64L << 10, 1L << 20, 16L << 20})
    for (auto [n, k] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{5, 3}, std::pair{8, 5}}) b->Args({size, n, k});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Split)->Apply(schemes);
BENCHMARK(BM_Rebuild)->Apply(schemes);

}  // namespace

BENCHMARK_MAIN();
