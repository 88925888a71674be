/*
 * Tests a threshold scheme that splits a message into n shares, any k of which rebuild it, and the
 * padding, HMAC, SHA-256 and TLV code beside it. A split pads the message to blocks of t = p - 1
 * bytes, where p is the block prime for n, draws a key and random rows, XORs rows into shares and
 * tags the padded message. A rebuild solves for the rows, checks the tag and strips the padding.
 * Random sources are passed in, so scripted, seeded or failing ones make the results repeatable.
 */
#include "split/crypto_core.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace dorv::split {
namespace {

// Reads two digits at a time; a lone last digit is dropped by the i + 1 bound. The input must be
// hex, since std::stoi throws when it finds no digit.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A random source that hands out a fixed script of bytes, then zeros; counts its calls.
struct ScriptedRandom {
  Bytes script;
  // Carries on from one call to the next, so successive draws read successive parts of the script.
  std::size_t pos = 0;
  int calls = 0;
  // The returned function points back to this object, which must therefore outlive it and stay
  // where it is.
  RandomSource source() {
    return [this](std::span<std::uint8_t> out) -> Result<void, std::string> {
      ++calls;
      for (auto& b : out) b = pos < script.size() ? script[pos++] : 0;
      return {};
    };
  }
};

RandomSource seeded_random(std::uint32_t seed) {
  // Held by shared_ptr so that copies of the source continue one stream instead of each repeating
  // it. The same seed gives the same bytes.
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine](std::span<std::uint8_t> out) -> Result<void, std::string> {
    for (auto& b : out) b = static_cast<std::uint8_t>((*engine)() & 0xFF);
    return {};
  };
}

TEST(BlockPrime, SmallestPrimeNotBelowMaxOfNAndThree) {
  // The lower limit of 3 covers n from 0 to 2. Gaps between primes show in 8 giving 11 and 24
  // giving 29; 252 and 255 give 257, one more than a byte can index.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 5}, {5, 5}, {6, 7}, {8, 11}, {11, 11}, {12, 13},
      {13, 13}, {14, 17}, {18, 19}, {20, 23}, {24, 29}, {25, 29}, {252, 257}, {255, 257}};
  for (auto [n, p] : cases) EXPECT_EQ(block_prime(n), p) << "n=" << n;
}

TEST(Padding, WholeBlocksGainAFullBlockAndUnpadReverses) {
  // The second argument is the prime, and a block is one byte shorter: prime 3 pads to 2 bytes. As
  // in PKCS#7, each pad byte holds the number of pad bytes, so 41 becomes 4101 and a full block
  // gains 0202.
  EXPECT_EQ(pad_message(from_hex("41"), 3), from_hex("4101"));
  EXPECT_EQ(pad_message(from_hex("4142"), 3), from_hex("41420202"));
  EXPECT_EQ(pad_message({}, 3), from_hex("0202"));
  EXPECT_EQ(pad_message(from_hex("010203"), 5), from_hex("01020301"));
  EXPECT_EQ(pad_message(from_hex("01020304"), 5), from_hex("0102030404040404"));
  // Prime 13 means blocks of 12, so these lengths include empty input, the exact multiples 12 and
  // 24, and the lengths around them.
  for (std::size_t len = 0; len < 30; ++len) {
    Bytes msg(len, 0x5a);
    auto back = unpad_message(pad_message(msg, 13), 13);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, msg);
  }
}

TEST(Padding, UnpadRefusesMalformedPadding) {
  // With blocks of 2 the last byte must be 1 or 2. In the final case it says 2, but the byte
  // before it is 01, so the pad bytes disagree.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "Input is empty"},
      {from_hex("010203"), "Input length is not a multiple of block size"},
      {from_hex("4100"), "Invalid padding value: 0"},
      {from_hex("4103"), "Invalid padding value: 3"},
      {from_hex("41420102"), "Inconsistent padding bytes"},
  };
  for (const auto& [input, error] : cases) {
    auto r = unpad_message(input, 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), error);
  }
}

// n = 3, k = 2: p = 3, t = 2; one random row R_0 and the padded message R_1.
TEST(Split, WorkedExampleThreeSharesThresholdTwo) {
  // Two bytes are enough: threshold 2 needs one random row, and a row is one block long.
  ScriptedRandom random{from_hex("a1b2")};
  const Bytes padded = from_hex("4101");  // R_1
  auto shares = split_shares(padded, 3, 2, random.source());
  ASSERT_TRUE(shares.ok());
  ASSERT_EQ(shares->size(), 3u);
  const std::uint8_t r0[] = {0xa1, 0xb2}, r1[] = {0x41, 0x01};
  // Byte j of share s is the XOR over rows i of R_i[(j + i*s) mod 3], where position 2 counts as
  // zero. Share 0 is thus a1^41, b1-free: e0 b3.
  EXPECT_EQ((*shares)[0], (Bytes{std::uint8_t(r0[0] ^ r1[0]), std::uint8_t(r0[1] ^ r1[1])}));
  // For share 1, byte 0 takes R_1[1], giving a1^01 = a0. Byte 1 lands on position 2 of R_1, which
  // is zero, so b2 stays as it is.
  EXPECT_EQ((*shares)[1], (Bytes{std::uint8_t(r0[0] ^ r1[1]), r0[1]}));
  // For share 2, byte 0 lands on the zero position and stays a1, while byte 1 wraps round to
  // R_1[0], giving b2^41 = f3.
  EXPECT_EQ((*shares)[2], (Bytes{r0[0], std::uint8_t(r0[1] ^ r1[0])}));
  EXPECT_EQ(random.calls, 1);  // once per random row
}

TEST(Split, MessageResultCarriesKeyTagAndPaddedShares) {
  auto result = split_message({}, 3, 2, seeded_random(1));
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->shares.size(), 3u);
  // An empty message still becomes one block, 0202, so its shares are 2 bytes long and not empty.
  for (const auto& s : result->shares) EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(result->hmac_key.size(), 32u);
  // The tag covers the padded message, not the raw one, so a rebuild can check it before it trusts
  // the padding.
  const Tag tag = hmac_sha256(result->hmac_key, from_hex("0202"));
  EXPECT_EQ(result->hmac_signature, Bytes(tag.begin(), tag.end()));

  auto two_bytes = split_message(from_hex("0102"), 3, 2, seeded_random(2));
  ASSERT_TRUE(two_bytes.ok());
  // Two bytes already fill a block, so padding adds another and each share has 4 bytes.
  EXPECT_EQ(two_bytes->shares[0].size(), 4u);

  // Shares may come in any order as long as the index list follows the same order.
  auto back = reconstruct_shares({result->shares[2], result->shares[0]}, std::vector<std::uint32_t>{2, 0}, 3, 2,
                                 result->hmac_key, result->hmac_signature);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->empty());
}

TEST(Split, RefusesBadParameters) {
  // The limits on n are tested before k: 0 with 0 and 255 with 200 both get the message about n.
  const struct {
    std::uint32_t n, k;
    std::string error;
  } cases[] = {
      {1, 2, "n must be >= 2"},
      {0, 0, "n must be >= 2"},
      {252, 2, "n must be <= 251"},
      {255, 200, "n must be <= 251"},
      {3, 4, "k must be in [2, n], got k=4, n=3"},
      {3, 1, "k must be in [2, n], got k=1, n=3"},
      {5, 0, "k must be in [2, n], got k=0, n=5"},
  };
  for (const auto& c : cases) {
    auto r = split_message(text("hi"), c.n, c.k, seeded_random(3));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // split_shares takes a message that is already padded. Padding never yields an empty result, so
  // length 0 is refused like any other wrong length.
  auto odd = split_shares(Bytes(5, 1), 3, 2, seeded_random(4));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), "Message length 5 is not a multiple of block size 2");
  auto empty = split_shares({}, 3, 2, seeded_random(4));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Message length 0 is not a multiple of block size 2");
}

TEST(Split, LargestAcceptedShareCountRebuilds) {
  // n = 251: p = 251, t = 250; a message of 250 bytes gains a whole block of pad value 250.
  Bytes msg(250, 7);
  auto split = split_message(msg, 251, 2, seeded_random(5));
  ASSERT_TRUE(split.ok()) << split.error();
  // Two shares far apart, 250 being the highest number there is with n = 251.
  auto back = reconstruct_shares({split->shares[250], split->shares[17]}, std::vector<std::uint32_t>{250, 17}, 251,
                                 2, split->hmac_key, split->hmac_signature);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, msg);
}

// Split and rebuild accept exactly the same (n, k): at the largest k the rebuild solves, a split
// rebuilds; one more is refused by the split itself, with the rebuild's own error.
TEST(Split, AcceptsExactlyWhatTheRebuildAccepts) {
  const std::uint32_t share_counts[] = {3, 17, 64, 100, 128, 251};
  for (std::uint32_t n : share_counts) {
    const std::uint32_t t = block_prime(n) - 1;
    // The limit is on k times t. For n = 64 the prime is 67 and t is 66, so k may reach 62; for n
    // = 3 the limit lies far above n, and n itself is the largest k.
    const std::uint32_t largest = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(kMaxShareSystem / t));
    // Three bytes more than a block pads to two blocks, so the rebuild has more than one block to
    // solve.
    const Bytes msg(t + 3, 0x5a);
    auto split = split_message(msg, n, largest, seeded_random(n));
    ASSERT_TRUE(split.ok()) << "n=" << n << " k=" << largest << ": " << split.error();
    std::vector<Bytes> some;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t q = 0; q < largest; ++q) {
      // Steps of 7 give distinct numbers because no n in the list is divisible by 7. An added
      // count that is a multiple of 7 would repeat shares.
      const std::uint32_t s = (q * 7 + 1) % n;  // any k distinct share numbers
      some.push_back(split->shares[s]);
      indices.push_back(s);
    }
    auto back = reconstruct_shares(some, indices, n, largest, split->hmac_key, split->hmac_signature);
    ASSERT_TRUE(back.ok()) << "n=" << n << " k=" << largest << ": " << back.error();
    EXPECT_EQ(*back, msg);
    // When k can go up to n, one more would be refused for exceeding n, which is a different
    // error.
    if (largest == n) continue;

    const std::uint32_t k = largest + 1;
    const std::string refused = "Share system too large: k=" + std::to_string(k) + ", block size " +
                                std::to_string(t) + " (k \u00d7 block size may be at most 4096)";
    auto too_many = split_message(msg, n, k, seeded_random(n));
    ASSERT_FALSE(too_many.ok()) << "n=" << n << " k=" << k;
    EXPECT_EQ(too_many.error(), refused);
    std::vector<std::uint32_t> k_indices(k);
    for (std::uint32_t q = 0; q < k; ++q) k_indices[q] = q;
    // The zero-filled shares have a valid length and distinct indices, so the size of the system
    // is the reason left to refuse them.
    auto rebuild = reconstruct_shares(std::vector<Bytes>(k, Bytes(2 * t, 0)), k_indices, n, k, split->hmac_key,
                                      split->hmac_signature);
    ASSERT_FALSE(rebuild.ok());
    EXPECT_EQ(rebuild.error(), refused);
  }
}

TEST(Split, FailingRandomSourceIsAnErrorNeverZeros) {
  RandomSource broken = [](std::span<std::uint8_t>) -> Result<void, std::string> {
    return make_err(std::string("entropy pool gone"));
  };
  auto r = split_message(text("secret"), 3, 2, broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Random source failed: entropy pool gone");

  // The key draw succeeds, the row draw fails: still an error, no shares.
  int calls = 0;
  // The first draw is the HMAC key and later ones are the random rows, so failing from the second
  // call on hits the rows alone.
  RandomSource second_fails = [&calls](std::span<std::uint8_t> out) -> Result<void, std::string> {
    if (++calls > 1) return make_err(std::string("short read"));
    std::fill(out.begin(), out.end(), 0x11);
    return {};
  };
  auto r2 = split_message(text("secret"), 5, 3, second_fails);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "Random source failed: short read");

  // An empty source must come back as an error result, not as an exception from calling an empty
  // function. The wording is left open.
  auto r3 = split_message(text("secret"), 3, 2, RandomSource{});
  ASSERT_FALSE(r3.ok());
}

TEST(Split, SystemRandomSourceFillsLargeBuffers) {
  Bytes a(1 << 20), b(1 << 20);
  ASSERT_TRUE(system_random_source()(a).ok());
  ASSERT_TRUE(system_random_source()(b).ok());
  // Two independent fills of a mebibyte do not coincide in practice; equal buffers would mean that
  // the source repeats itself or wrote nothing.
  EXPECT_NE(a, b);
  // The buffers start as zeros, so a long stretch left unfilled would push the count past the
  // upper limit. A count of no zeros at all would mean that the value 0 is never produced.
  EXPECT_GT(std::count(a.begin(), a.end(), 0), 0);
  EXPECT_LT(std::count(a.begin(), a.end(), 0), 1 << 14);  // about 4096 expected
}

// Every k-subset of shares, in shuffled list order, rebuilds the message (sampled when there are
// more than a few hundred subsets).
TEST(Reconstruct, EveryThresholdSubsetRebuildsForAllSmallSchemes) {
  std::mt19937 rng(42);
  // Up to 13 shares the block prime runs through 3, 5, 7, 11 and 13, including counts that are
  // prime themselves and counts that lie between primes.
  for (std::uint32_t n = 2; n <= 13; ++n) {
    for (std::uint32_t k = 2; k <= n; ++k) {
      // Lengths from 0 to 39, so empty messages and messages of several blocks both occur.
      Bytes msg(rng() % 40, 0);
      for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
      auto split = split_message(msg, n, k, seeded_random(rng()));
      ASSERT_TRUE(split.ok());
      std::vector<std::uint32_t> all(n);
      std::iota(all.begin(), all.end(), 0);
      // Enumerate subsets by bitmask when few; otherwise sample 200 random ones.
      std::vector<std::vector<std::uint32_t>> subsets;
      // The binomial coefficient n! / (k! (n-k)!), since tgamma(x + 1) is x!. Rounding does no
      // harm because it is only compared with 300: 5 of 10 gives 252 and is enumerated, 6 of 13
      // gives 1716 and is sampled.
      const double count = std::tgamma(n + 1) / (std::tgamma(k + 1) * std::tgamma(n - k + 1));
      if (count <= 300) {
        for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
          if (static_cast<std::uint32_t>(__builtin_popcount(mask)) != k) continue;
          std::vector<std::uint32_t> s;
          for (std::uint32_t i = 0; i < n; ++i)
            if (mask & (1u << i)) s.push_back(i);
          subsets.push_back(s);
        }
      } else {
        for (int i = 0; i < 200; ++i) {
          // The first k entries of a shuffled list are distinct by construction. The same subset
          // may be drawn twice, which costs time but nothing else.
          std::shuffle(all.begin(), all.end(), rng);
          subsets.emplace_back(all.begin(), all.begin() + k);
        }
      }
      for (auto subset : subsets) {
        // Taken by value above so that it can be shuffled here. The shares are then gathered in
        // the shuffled order, which keeps share and index paired.
        std::shuffle(subset.begin(), subset.end(), rng);
        std::vector<Bytes> shares;
        for (auto s : subset) shares.push_back(split->shares[s]);
        auto back = reconstruct_shares(shares, subset, n, k, split->hmac_key, split->hmac_signature);
        ASSERT_TRUE(back.ok()) << "n=" << n << " k=" << k << ": " << back.error();
        ASSERT_EQ(*back, msg) << "n=" << n << " k=" << k;
      }
    }
  }
}

// Fewer than k shares carry no information: with the message fixed, the map from the random rows to
// any k − 1 shares is a bijection over GF(2) (so those shares are uniform whatever the message).
// Measured as a black box: each random bit is switched on alone and the shares' response recorded.
TEST(Reconstruct, FewerThanThresholdSharesRevealNothing) {
  std::mt19937 rng(7);
  for (std::uint32_t n = 2; n <= 13; ++n) {
    // One block is enough, because blocks are split independently of each other.
    const std::uint32_t p = block_prime(n), t = p - 1;
    for (std::uint32_t k = 2; k <= n; ++k) {
      const std::uint32_t unknowns = (k - 1) * t;  // random bytes of one block (bitwise independent)
      // response[m] = all n shares (one block each) when random byte m is 1 and all else is 0.
      std::vector<std::vector<Bytes>> response;
      for (std::uint32_t m = 0; m < unknowns; ++m) {
        // Through split_shares no key is drawn first, so script byte m is byte m of the random
        // rows.
        ScriptedRandom unit{Bytes(unknowns, 0)};
        unit.script[m] = 1;
        // The message is zero because it would only XOR a constant into the shares. What remains
        // is the effect of the random bytes, which is what the matrix must describe.
        auto shares = split_shares(Bytes(t, 0), n, k, unit.source());
        ASSERT_TRUE(shares.ok());
        response.push_back(std::move(*shares));
      }
      std::vector<std::uint32_t> all(n);
      std::iota(all.begin(), all.end(), 0);
      for (int trial = 0; trial < 25; ++trial) {
        std::shuffle(all.begin(), all.end(), rng);
        // Matrix rows: received bytes (share q, offset j) of k − 1 shares; columns: random bytes m.
        std::vector<std::bitset<200>> rows;
        for (std::uint32_t q = 0; q + 1 < k; ++q) {
          for (std::uint32_t j = 0; j < t; ++j) {
            std::bitset<200> row;
            // The unit input sets bit 0 alone and XOR never moves bits, so bit 0 of the response
            // tells the whole story.
            for (std::uint32_t m = 0; m < unknowns; ++m) row[m] = response[m][all[q]][j] & 1;
            rows.push_back(row);
          }
        }
        // Gaussian elimination over GF(2), where adding rows is XOR. rank counts the pivots so far
        // and is also the position where the next pivot row goes.
        std::uint32_t rank = 0;
        for (std::uint32_t c = 0; c < unknowns && rank < rows.size(); ++c) {
          auto pivot = std::find_if(rows.begin() + rank, rows.end(), [c](const auto& r) { return r[c]; });
          // A column without a pivot depends on earlier ones. Skipping it leaves the final rank
          // short, and the check below then fails.
          if (pivot == rows.end()) continue;
          std::iter_swap(rows.begin() + rank, pivot);
          for (std::size_t r = 0; r < rows.size(); ++r)
            if (r != rank && rows[r][c]) rows[r] ^= rows[rank];
          ++rank;
        }
        // There are as many rows as columns, so full rank means exactly one choice of random bytes
        // for each value of the k - 1 shares. Every message thus explains those shares equally
        // well.
        ASSERT_EQ(rank, unknowns) << "n=" << n << " k=" << k;
      }
    }
  }
}

TEST(Reconstruct, RefusesMalformedShareSets) {
  // With n = 3 a block is 2 bytes, so "hello" pads from 5 to 6 bytes. That is the share length the
  // expected errors mention.
  auto split = split_message(text("hello"), 3, 3, seeded_random(9));
  ASSERT_TRUE(split.ok());
  const auto& sh = split->shares;
  const auto& key = split->hmac_key;
  const auto& tag = split->hmac_signature;
  const std::string hmac_failure = "HMAC verification failed \u2014 data may be corrupted or tampered";
  Bytes short_tag(tag.begin(), tag.end() - 1);
  Bytes wrong_key = key;
  wrong_key[0] ^= 1;
  Bytes changed = sh[1];
  changed[0] ^= 0x80;
  // Roughly in the order of the checks: counts, then lengths, then system size, then the tag.
  // Swapped, repeated or congruent indices and altered data all end in the same HMAC message,
  // which does not reveal the cause. The threshold 0 entries show that an empty list passes the
  // count check before it is refused.
  const struct {
    std::vector<Bytes> shares;
    std::vector<std::uint32_t> indices;
    std::uint32_t n, k;
    Bytes key, tag;
    std::string error;
  } cases[] = {
      {{sh[0], sh[1], sh[2]}, {0, 1}, 3, 3, key, tag, "Expected 3 shares/indices, got 3/2"},
      {{}, {}, 3, 0, key, tag, "No shares provided"},
      {{sh[0]}, {}, 3, 0, key, tag, "Expected 0 shares/indices, got 1/0"},
      {{Bytes(5, 0), sh[1], sh[2]}, {0, 1, 2}, 3, 3, key, tag, "Share length 5 not a multiple of block size 2"},
      {{sh[0], Bytes(sh[1].begin(), sh[1].end() - 2), sh[2]}, {0, 1, 2}, 3, 3, key, tag,
       "Share length 4 does not match first share length 6"},
      {{sh[0], sh[1], Bytes(sh[2].size() + 2, 0)}, {0, 1, 2}, 3, 3, key, tag,
       "Share length 8 does not match first share length 6"},
      {std::vector<Bytes>(17, Bytes(256, 0)), std::vector<std::uint32_t>(17, 0), 255, 17, key, tag,
       "Share system too large: k=17, block size 256 (k \u00d7 block size may be at most 4096)"},
      {{sh[0], sh[1], sh[2]}, {0, 2, 1}, 3, 3, key, tag, hmac_failure},
      {{sh[0], sh[0], sh[2]}, {0, 0, 2}, 3, 3, key, tag, hmac_failure},
      {{sh[0], sh[1], sh[2]}, {0, 1, 4}, 3, 3, key, tag, hmac_failure},  // 4 ≡ 1 (mod 3): singular
      {{sh[0], sh[1], sh[2]}, {0, 1, 2}, 3, 3, wrong_key, tag, hmac_failure},
      {{sh[0], changed, sh[2]}, {0, 1, 2}, 3, 3, key, tag, hmac_failure},
      {{sh[0], sh[1], sh[2]}, {0, 1, 2}, 3, 3, key, short_tag, hmac_failure},
  };
  for (const auto& c : cases) {
    auto r = reconstruct_shares(c.shares, c.indices, c.n, c.k, c.key, c.tag);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Reconstruct, IndicesUseSixtyFourBitArithmetic) {
  // Share number 4294967295 ≡ 0 (mod 3): with 32-bit products i·s would wrap and pick wrong bytes.
  auto split = split_message(text("wrap"), 3, 2, seeded_random(11));
  ASSERT_TRUE(split.ok());
  // For byte 1 the position is 1 + 4294967295. In 32 bits that wraps to 0, while the true sum
  // 4294967296 leaves remainder 1 when divided by 3.
  auto back = reconstruct_shares({split->shares[0], split->shares[1]}, std::vector<std::uint32_t>{4294967295u, 1},
                                 3, 2, split->hmac_key, split->hmac_signature);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, text("wrap"));
}

TEST(Reconstruct, LargestSystemIsSolved) {
  // k·t = 16·256 = 4096: accepted; garbage shares end in the tag check, not in a size refusal.
  std::vector<Bytes> shares(16, Bytes(256, 0x33));
  std::vector<std::uint32_t> indices(16);
  std::iota(indices.begin(), indices.end(), 0);
  // A split would refuse n = 252, so the shares are made up. Its prime is 257, hence blocks of 256
  // bytes.
  auto r = reconstruct_shares(shares, indices, 252, 16, Bytes(32, 1), Bytes(32, 2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "HMAC verification failed \u2014 data may be corrupted or tampered");
}

TEST(Reconstruct, SingleShareWithThresholdOneIsThePaddedMessage) {
  // "abc" gains a single 01 and becomes two blocks of 2. A split refuses threshold 1, so share and
  // tag are built by hand.
  const Bytes padded = pad_message(text("abc"), 3);
  const Tag tag = hmac_sha256(text("k"), padded);
  // With threshold 1 no random row is mixed in and the share number has no effect, so even 9,
  // outside 0 to 2, rebuilds the message.
  auto back = reconstruct_shares({padded}, std::vector<std::uint32_t>{9}, 3, 1, text("k"), tag);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, text("abc"));
}

// RFC 4231 vectors, read from Debian's python3-cryptography-vectors.
TEST(Hmac, MatchesRfc4231Vectors) {
  std::ifstream file("/usr/lib/python3/dist-packages/cryptography_vectors/HMAC/rfc-4231-sha256.txt");
  if (!file) GTEST_SKIP() << "python3-cryptography-vectors is not installed (scripts/bootstrap installs it)";
  std::string line, key, msg;
  int checked = 0;
  while (std::getline(file, line)) {
    if (line.rfind("Key = ", 0) == 0) key = line.substr(6);
    if (line.rfind("Msg = ", 0) == 0) msg = line.substr(6);
    // The MD line closes a record, so key and msg hold the values read just before it. Lines with
    // other labels are passed over.
    if (line.rfind("MD = ", 0) == 0) {
      const Tag tag = hmac_sha256(from_hex(key), from_hex(msg));
      EXPECT_EQ(Bytes(tag.begin(), tag.end()), from_hex(line.substr(5))) << "key " << key;
      EXPECT_TRUE(verify_hmac_sha256(from_hex(key), from_hex(msg), from_hex(line.substr(5))));
      ++checked;
    }
  }
  // Without this count, a file whose labels differ from the ones searched for would pass with
  // nothing checked.
  EXPECT_EQ(checked, 6);
}

TEST(Hmac, EmptyAndLongKeysFollowRfc2104) {
  // Empty key: HMAC-SHA-256("", "") from RFC 2104's construction.
  const Tag empty = hmac_sha256({}, {});
  EXPECT_EQ(Bytes(empty.begin(), empty.end()),
            from_hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
  // A 65-byte key is hashed first, so it equals the key's SHA-256 used directly.
  Bytes long_key(65, 0x42);
  // SHA-256 works in blocks of 64 bytes and HMAC hashes keys longer than that first, so 65 is the
  // shortest length that takes this path.
  const Tag hashed = sha256_digest(long_key);
  EXPECT_EQ(hmac_sha256(long_key, text("m")), hmac_sha256(Bytes(hashed.begin(), hashed.end()), text("m")));
}

TEST(Hmac, VerifyNeedsExactlyTheTag) {
  const Tag tag = hmac_sha256(text("key"), text("data"));
  Bytes good(tag.begin(), tag.end());
  EXPECT_TRUE(verify_hmac_sha256(text("key"), text("data"), good));
  Bytes first_changed = good;
  first_changed[0] ^= 1;
  EXPECT_FALSE(verify_hmac_sha256(text("key"), text("data"), first_changed));
  Bytes longer = good;
  // All 32 bytes of the true tag are still there at the front, so comparing just the common part
  // would wrongly accept it. The shortened tag tests the same from the other side.
  longer.push_back(0);
  EXPECT_FALSE(verify_hmac_sha256(text("key"), text("data"), longer));
  EXPECT_FALSE(verify_hmac_sha256(text("key"), text("data"), Bytes(good.begin(), good.end() - 1)));
}

TEST(Sha256, MatchesFipsExample) {
  const Tag d = sha256_digest(text("abc"));
  EXPECT_EQ(Bytes(d.begin(), d.end()), from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Tlv, EncodesAndDecodesTheWireForm) {
  const std::vector<TlvField> one{{1, from_hex("6869")}};
  // A record is one byte of type, four bytes of length with the highest first, then the value: 01,
  // 00000002, 6869.
  EXPECT_EQ(tlv_encode(one), from_hex("01000000026869"));
  auto decoded = tlv_decode(from_hex("01000000026869"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, one);
  EXPECT_TRUE(tlv_encode({}).empty());
  auto none = tlv_decode({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // A length of zero is legal and gives a field with an empty value, not an error.
  auto empty_value = tlv_decode(from_hex("0700000000"));
  ASSERT_TRUE(empty_value.ok());
  EXPECT_EQ(*empty_value, (std::vector<TlvField>{{7, {}}}));
}

TEST(Tlv, DecodeRefusesTruncatedRecords) {
  // A header takes 5 bytes, so 3 are too few. In the fourth case a complete record is followed by
  // 3 stray bytes, and the whole input is refused instead of returning the first field.
  const std::pair<std::string, std::string> cases[] = {
      {"010000", "Truncated TLV header"},
      {"0c0000000561", "TLV value exceeds data at type 0x0c"},
      {"ff00000001", "TLV value exceeds data at type 0xff"},
      {"01000000026869aabbcc", "Truncated TLV header"},
      {"01ffffffff68", "TLV value exceeds data at type 0x01"},  // length near 2^32 must not wrap
  };
  for (const auto& [hex, error] : cases) {
    auto r = tlv_decode(from_hex(hex));
    ASSERT_FALSE(r.ok()) << hex;
    EXPECT_EQ(r.error(), error) << hex;
  }
}

// The property the fuzz target checks, over seeded random inputs: decoding never crashes, and what
// decodes re-encodes to the same bytes.
TEST(Tlv, DecodeThenEncodeIsIdentityOnRandomInput) {
  std::mt19937 rng(99);
  for (int i = 0; i < 5000; ++i) {
    Bytes data(rng() % 24);
    // About a quarter of the bytes are forced to zero. With evenly random bytes the four-byte
    // length would nearly always exceed the data, and hardly any input would decode.
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    auto decoded = tlv_decode(data);
    // Refused input is a valid outcome here. For accepted input, equality also shows that the
    // decoder skipped no bytes.
    if (decoded.ok()) {
      EXPECT_EQ(tlv_encode(*decoded), data);
    }
  }
}

}  // namespace
}  // namespace dorv::split
