#pragma once

// The benches' synthetic mailbox: about 180 words per message drawn Zipf-like from a fixed vocabulary
// of 4,000 pronounceable words, seeded, so every run and every bench sees the same mail.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dorv::bench {

inline constexpr std::uint32_t kCorpusSeed = 20261217;
inline constexpr int kWordsPerMessage = 180;

inline std::vector<std::string> vocabulary() {
  // 4,000 words: a Zipf-like draw over them gives common and rare search terms.
  static const char* syllables[] = {"ka", "lo", "mi", "ter", "on", "sa", "vel", "du", "ri", "pon",
                                    "gra", "be", "nu", "tis", "fa", "mor", "le", "zen", "qua", "sho"};
  std::vector<std::string> words;
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 20; ++b)
      for (int c = 0; c < 10; ++c) words.push_back(std::string(syllables[a]) + syllables[b] + syllables[c]);
  return words;
}

struct Corpus {
  std::vector<std::string> subjects, bodies;
  std::vector<std::int64_t> dates;  // Unix ms, one minute apart, oldest first
};

inline Corpus make_corpus(int count, const std::vector<std::string>& words) {
  std::mt19937 rng(kCorpusSeed);
  std::vector<double> weights(words.size());
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
  std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
  Corpus c;
  for (int m = 0; m < count; ++m) {
    std::string subject, body;
    for (int w = 0; w < 6; ++w) subject += (w ? " " : "") + words[zipf(rng)];
    for (int w = 0; w < kWordsPerMessage; ++w) body += (w ? " " : "") + words[zipf(rng)];
    c.subjects.push_back(std::move(subject));
    c.bodies.push_back(std::move(body));
    c.dates.push_back(1'700'000'000'000LL + static_cast<std::int64_t>(m) * 60'000);
  }
  return c;
}

}  // namespace dorv::bench
