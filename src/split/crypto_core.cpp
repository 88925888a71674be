#include "split/crypto_core.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/random.h"

namespace dorv::split {

namespace {

// Eight bytes at a time through memcpy (no alignment or aliasing assumptions): the build's -O2 does
// not vectorise byte loops, and the split is XOR-bound.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

// dst[0..len) ^= src[0..len).
inline void xor_into(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) store64(dst + i, load64(dst + i) ^ load64(src + i));
  for (; i < len; ++i) dst[i] ^= src[i];
}

// dst ^= src rotated by r within every block of t bytes (1 <= r < t): byte j of a block takes
// src[j + r] while j + r < t; j = t − r meets the left-out piece p − 1; the rest wrap round to
// src[0 … r − 2] of the same block. Inner blocks run as one masked pass over whole tiles (two shifted
// reads, each kept only where its mask is set), which the compiler vectorises; the first and last
// block, whose shifted reads would leave the row, go byte run by byte run.
void xor_rotated(std::uint8_t* dst, const std::uint8_t* src, std::size_t blocks, std::size_t t, std::size_t r,
                 Bytes& masks) {
  auto one_block = [&](std::size_t b) {
    const std::size_t base = b * t;
    xor_into(dst + base, src + base + r, t - r);
    xor_into(dst + base + (t - r) + 1, src + base, r - 1);
  };
  if (blocks <= 2) {
    for (std::size_t b = 0; b < blocks; ++b) one_block(b);
    return;
  }
  one_block(0);
  one_block(blocks - 1);
  const std::size_t tile = t * std::min<std::size_t>(64, blocks - 2);  // a whole number of blocks
  masks.resize(2 * tile);
  std::uint8_t* ahead = masks.data();        // where src[x + r] counts
  std::uint8_t* behind = masks.data() + tile;  // where src[x − (t − r + 1)] counts
  for (std::size_t j = 0; j < tile; ++j) {
    const std::size_t phase = j % t;
    ahead[j] = phase < t - r ? 0xFF : 0;
    behind[j] = phase > t - r ? 0xFF : 0;
  }
  const std::size_t back = t - r + 1;
  const std::size_t end = (blocks - 1) * t;
  for (std::size_t x = t; x < end; x += tile) {
    const std::size_t n = std::min(tile, end - x);
    std::uint8_t* d = dst + x;
    const std::uint8_t* a = src + x + r;     // last read: end − 1 + r < blocks·t
    const std::uint8_t* w = src + x - back;  // first read: t − back = r − 1 >= 0
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
      store64(d + j, load64(d + j) ^ ((load64(a + j) & load64(ahead + j)) | (load64(w + j) & load64(behind + j))));
    for (; j < n; ++j) d[j] ^= static_cast<std::uint8_t>((a[j] & ahead[j]) | (w[j] & behind[j]));
  }
}

Result<void, std::string> draw(const RandomSource& random, std::span<std::uint8_t> out) {
  if (!random) return make_err(std::string("Random source failed: no random source"));
  auto filled = random(out);
  if (!filled.ok()) return make_err("Random source failed: " + filled.error());
  return {};
}

// The share system of k shares with share numbers `indices`, solved over GF(2) with bit-packed rows
// of 2·K bits (K = k·t unknowns). Row q·t + j is the equation of byte j of share q; the right half
// starts as the identity and ends, after Gauss–Jordan elimination, telling which received bytes make
// up each unknown R_i[c].
class ShareSystem {
 public:
  ShareSystem(std::span<const std::uint32_t> indices, std::uint32_t k, std::uint32_t p)
      : k_(k), p_(p), t_(p - 1), unknowns_(std::uint64_t{k} * (p - 1)),
        words_((2 * unknowns_ + 63) / 64), bits_(unknowns_ * words_, 0) {
    for (std::uint64_t q = 0; q < k_; ++q) {
      const std::uint64_t s = indices[q];
      for (std::uint64_t j = 0; j < t_; ++j) {
        const std::uint64_t row = q * t_ + j;
        for (std::uint64_t i = 0; i < k_; ++i) {
          const std::uint64_t idx = (j + i * s) % p_;  // 64-bit: s may be any 32-bit index
          if (idx != p_ - 1) set(row, i * t_ + idx);
        }
        set(row, unknowns_ + row);
      }
    }
  }

  // Gauss–Jordan over GF(2): columns in order, the first row at or below the pivot count that has a
  // 1 becomes the pivot row; a column without one is passed over (a singular system gives wrong
  // data, which the tag check then reports).
  void eliminate() {
    std::uint64_t r = 0;
    for (std::uint64_t c = 0; c < unknowns_ && r < unknowns_; ++c) {
      std::uint64_t pivot = r;
      while (pivot < unknowns_ && !test(pivot, c)) ++pivot;
      if (pivot == unknowns_) continue;
      if (pivot != r) swap_rows(pivot, r);
      // Columns left of c are never examined again, so the XOR may start at c's word.
      const std::uint64_t from = c / 64;
      const std::uint64_t* src = row_ptr(r);
      for (std::uint64_t other = 0; other < unknowns_; ++other) {
        if (other == r || !test(other, c)) continue;
        std::uint64_t* dst = row_ptr(other);
        for (std::uint64_t w = from; w < words_; ++w) dst[w] ^= src[w];
      }
      ++r;
    }
  }

  // For each byte c of a block of the last row (the padded message): the received bytes that XOR to
  // it, as (share list position, offset in the block).
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> message_terms() const {
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> terms(t_);
    for (std::uint64_t c = 0; c < t_; ++c) {
      const std::uint64_t row = (k_ - 1) * t_ + c;
      for (std::uint64_t m = 0; m < unknowns_; ++m) {
        if (test(row, unknowns_ + m))
          terms[c].emplace_back(static_cast<std::uint32_t>(m / t_), static_cast<std::uint32_t>(m % t_));
      }
    }
    return terms;
  }

 private:
  std::uint64_t* row_ptr(std::uint64_t row) { return bits_.data() + row * words_; }
  const std::uint64_t* row_ptr(std::uint64_t row) const { return bits_.data() + row * words_; }
  void set(std::uint64_t row, std::uint64_t col) { row_ptr(row)[col / 64] |= std::uint64_t{1} << (col % 64); }
  bool test(std::uint64_t row, std::uint64_t col) const {
    return (row_ptr(row)[col / 64] >> (col % 64)) & 1U;
  }
  void swap_rows(std::uint64_t a, std::uint64_t b) {
    std::swap_ranges(row_ptr(a), row_ptr(a) + words_, row_ptr(b));
  }

  std::uint64_t k_, p_, t_, unknowns_, words_;
  std::vector<std::uint64_t> bits_;
};

}  // namespace

RandomSource system_random_source() {
  return [](std::span<std::uint8_t> out) { return platform::random_bytes(out); };
}

std::uint32_t block_prime(std::uint32_t n) {
  std::uint64_t c = std::max<std::uint32_t>(n, 3);
  for (;;) {
    if (c % 2 == 0) {
      ++c;
      continue;
    }
    if (c < 9) return static_cast<std::uint32_t>(c);
    bool composite = false;
    for (std::uint64_t d = 3; d * d <= c; d += 2) {
      if (c % d == 0) {
        composite = true;
        break;
      }
    }
    if (!composite) return static_cast<std::uint32_t>(c);
    ++c;
  }
}

Bytes pad_message(ByteView message, std::uint32_t p) {
  const std::size_t t = p - 1;
  const std::size_t pad = t - (message.size() % t);
  Bytes out;
  out.reserve(message.size() + pad);
  out.assign(message.begin(), message.end());
  out.insert(out.end(), pad, static_cast<std::uint8_t>(pad & 0xFF));
  return out;
}

Result<Bytes, std::string> unpad_message(ByteView padded, std::uint32_t p) {
  const std::size_t t = p - 1;
  if (padded.empty()) return make_err(std::string("Input is empty"));
  if (padded.size() % t != 0) return make_err(std::string("Input length is not a multiple of block size"));
  const std::size_t v = padded.back();
  if (v == 0 || v > t) return make_err(fmt::format("Invalid padding value: {}", v));
  for (std::size_t i = padded.size() - v; i < padded.size(); ++i) {
    if (padded[i] != v) return make_err(std::string("Inconsistent padding bytes"));
  }
  return Bytes(padded.begin(), padded.end() - static_cast<std::ptrdiff_t>(v));
}

Result<void, std::string> check_share_system(std::uint32_t n, std::uint32_t k) {
  const std::uint64_t t = block_prime(n) - 1;
  if (std::uint64_t{k} * t > kMaxShareSystem)
    return make_err(fmt::format("Share system too large: k={}, block size {} (k \u00d7 block size may be at most {})",
                                k, t, kMaxShareSystem));
  return {};
}

Result<std::vector<Bytes>, std::string> split_shares(ByteView padded, std::uint32_t n, std::uint32_t k,
                                                     const RandomSource& random) {
  if (n < 2) return make_err(std::string("n must be >= 2"));
  if (n > kMaxShareCount) return make_err(fmt::format("n must be <= {}", kMaxShareCount));
  if (k < 2 || k > n) return make_err(fmt::format("k must be in [2, n], got k={}, n={}", k, n));
  DORV_TRY(check_share_system(n, k));
  const std::uint32_t p = block_prime(n);
  const std::size_t t = p - 1;
  const std::size_t length = padded.size();
  if (length == 0 || length % t != 0)
    return make_err(fmt::format("Message length {} is not a multiple of block size {}", length, t));

  std::vector<Bytes> random_rows(k - 1, Bytes(length));
  for (auto& row : random_rows) DORV_TRY(draw(random, row));
  auto row = [&](std::uint32_t i) -> const std::uint8_t* {
    return i + 1 == k ? padded.data() : random_rows[i].data();
  };

  const std::size_t blocks = length / t;
  std::vector<Bytes> shares(n, Bytes(length, 0));
  Bytes masks;
  for (std::uint64_t s = 0; s < n; ++s) {
    std::uint8_t* dst = shares[s].data();
    for (std::uint32_t i = 0; i < k; ++i) {
      const std::uint8_t* src = row(i);
      const std::size_t r = static_cast<std::size_t>((i * s) % p);
      if (r == 0) {  // identity within each block, no index reaches p − 1
        xor_into(dst, src, length);
        continue;
      }
      xor_rotated(dst, src, blocks, t, r, masks);
    }
  }
  // The random rows are key material: clear them before their memory is returned.
  for (auto& r : random_rows) platform::secure_wipe(r);
  return shares;
}

Result<SplitMessageResult, std::string> split_message(ByteView plaintext, std::uint32_t n, std::uint32_t k,
                                                      const RandomSource& random) {
  const std::uint32_t p = block_prime(n);
  Bytes padded = pad_message(plaintext, p);
  SplitMessageResult result;
  result.hmac_key.assign(32, 0);
  DORV_TRY(draw(random, result.hmac_key));
  const Tag tag = hmac_sha256(result.hmac_key, padded);
  result.hmac_signature.assign(tag.begin(), tag.end());
  auto shares = split_shares(padded, n, k, random);
  platform::secure_wipe(padded);
  if (!shares.ok()) return make_err(std::move(shares).error());
  result.shares = std::move(shares).value();
  return result;
}

Result<Bytes, std::string> reconstruct_shares(const std::vector<Bytes>& shares,
                                              std::span<const std::uint32_t> indices, std::uint32_t n,
                                              std::uint32_t k, ByteView hmac_key, ByteView hmac_signature) {
  if (shares.size() != k || indices.size() != k)
    return make_err(fmt::format("Expected {} shares/indices, got {}/{}", k, shares.size(), indices.size()));
  if (k == 0) return make_err(std::string("No shares provided"));
  const std::uint32_t p = block_prime(n);
  const std::uint64_t t = p - 1;
  const std::size_t length = shares[0].size();
  if (length % t != 0)
    return make_err(fmt::format("Share length {} not a multiple of block size {}", length, t));
  for (const auto& share : shares) {
    if (share.size() != length)
      return make_err(
          fmt::format("Share length {} does not match first share length {}", share.size(), length));
  }
  DORV_TRY(check_share_system(n, k));

  ShareSystem system(indices, k, p);
  system.eliminate();
  const auto terms = system.message_terms();

  Bytes padded(length, 0);
  const std::size_t blocks = length / t;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t base = b * t;
    for (std::size_t c = 0; c < t; ++c) {
      std::uint8_t acc = 0;
      for (const auto& [q, off] : terms[c]) acc ^= shares[q][base + off];
      padded[base + c] = acc;
    }
  }

  if (!verify_hmac_sha256(hmac_key, padded, hmac_signature)) {
    platform::secure_wipe(padded);
    return make_err(std::string("HMAC verification failed \u2014 data may be corrupted or tampered"));
  }
  auto message = unpad_message(padded, p);
  platform::secure_wipe(padded);
  return message;
}

Tag sha256_digest(ByteView data) { return platform::sha256(data); }

Tag hmac_sha256(ByteView key, ByteView data) { return platform::hmac_sha256(key, data); }

bool verify_hmac_sha256(ByteView key, ByteView data, ByteView expected) {
  const Tag actual = hmac_sha256(key, data);
  if (expected.size() != actual.size()) return false;
  return platform::constant_time_equal(actual, expected);
}

Bytes tlv_encode(std::span<const TlvField> fields) {
  std::size_t total = 0;
  for (const auto& f : fields) total += 5 + f.value.size();
  Bytes out;
  out.reserve(total);
  for (const auto& f : fields) {
    const auto len = static_cast<std::uint32_t>(f.value.size());
    out.push_back(f.field_type);
    out.push_back(static_cast<std::uint8_t>(len >> 24));
    out.push_back(static_cast<std::uint8_t>(len >> 16));
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), f.value.begin(), f.value.end());
  }
  return out;
}

Result<std::vector<TlvField>, std::string> tlv_decode(ByteView data) {
  std::vector<TlvField> fields;
  std::uint64_t pos = 0;
  const std::uint64_t size = data.size();
  // Every record consumes at least its 5-byte header, so the loop ends.
  while (pos < size) {
    if (size - pos < 5) return make_err(std::string("Truncated TLV header"));
    const std::uint8_t type = data[pos];
    const std::uint64_t len = (std::uint64_t{data[pos + 1]} << 24) | (std::uint64_t{data[pos + 2]} << 16) |
                              (std::uint64_t{data[pos + 3]} << 8) | std::uint64_t{data[pos + 4]};
    if (pos + 5 + len > size) return make_err(fmt::format("TLV value exceeds data at type 0x{:02x}", type));
    const auto* begin = data.data() + pos + 5;
    fields.push_back(TlvField{type, Bytes(begin, begin + len)});
    pos += 5 + len;
  }
  return fields;
}

}  // namespace dorv::split
