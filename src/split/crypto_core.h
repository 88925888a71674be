#pragma once

// The native side of the split-channel share format: padding, the XOR (k, n) threshold split over
// blocks of p - 1 bytes, its reconstruction, the HMAC-SHA-256 integrity tag and the TLV record.
// Every function here is pure apart from the injected random source: no state, no logging (plaintext,
// keys and shares are secrets), safe on any thread.
//
// Byte layout (shared with the page's own implementation, byte for byte):
//   padded message = message ‖ v·[v], v = t − (len mod t) ∈ [1, t], t = p − 1
//   rows R_0 … R_{k−2} random, R_{k−1} = padded message, all of length L
//   share_s[b·t + j] = ⊕_{i<k} R_i[b·t + ((j + i·s) mod p)], terms with index p − 1 left out
//   TLV record = type (1 byte) ‖ length (4 bytes, big-endian) ‖ value

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorv::split {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Tag = std::array<std::uint8_t, 32>;

// Fills the buffer with cryptographically strong random bytes, or answers why it could not.
// A failure is always reported: callers never continue with zeros or partial output.
using RandomSource = std::function<Result<void, std::string>(std::span<std::uint8_t>)>;

// The system's cryptographic random source (platform::random_bytes). Threads: any.
RandomSource system_random_source();

// Largest share count a split accepts. From 252 shares on the block prime is 257 and a block holds
// 256 bytes, so a message filling whole blocks would need a pad byte of 256, which does not fit:
// such a split could never be rebuilt, so it is refused up front.
inline constexpr unsigned kMaxShareCount = 251;

// Largest share system the rebuild solves: k·t unknowns per block. Bounds the elimination's memory
// (k·t rows of 2·k·t bits: 4 MiB at the limit) and its time.
inline constexpr std::uint64_t kMaxShareSystem = 4096;

// The smallest prime not below max(n, 3).
std::uint32_t block_prime(std::uint32_t n);

// The one bound that split and rebuild share: k·t ≤ kMaxShareSystem, t = block_prime(n) − 1. A split
// refuses what the rebuild would refuse, so no message is ever split into shares nobody can rebuild.
// Error: "Share system too large: k={k}, block size {t} (k × block size may be at most 4096)".
Result<void, std::string> check_share_system(std::uint32_t n, std::uint32_t k);

// Appends t − (len mod t) bytes, each holding that count (low eight bits), t = p − 1.
Bytes pad_message(ByteView message, std::uint32_t p);

// Removes the padding of pad_message. Errors: "Input is empty"; "Input length is not a multiple of
// block size"; "Invalid padding value: {v}"; "Inconsistent padding bytes".
Result<Bytes, std::string> unpad_message(ByteView padded, std::uint32_t p);

// Splits a padded message into n shares, any k of which rebuild it. Draws k − 1 random rows of the
// message's length from `random`. Errors: "n must be >= 2"; "n must be <= 251";
// "k must be in [2, n], got k={k}, n={n}"; check_share_system's error (the rebuild's bound);
// "Message length {L} is not a multiple of block size {t}"; "Random source failed: {cause}".
Result<std::vector<Bytes>, std::string> split_shares(ByteView padded, std::uint32_t n, std::uint32_t k,
                                                     const RandomSource& random);

// Result of split_message: the shares in share-number order, the fresh tag key and the tag.
struct SplitMessageResult {
  std::vector<Bytes> shares;
  Bytes hmac_key;
  Bytes hmac_signature;
};

// Pads the plaintext, tags it under a fresh 32-byte key and splits it (errors of split_shares, the
// random source's failure for the key included).
Result<SplitMessageResult, std::string> split_message(ByteView plaintext, std::uint32_t n, std::uint32_t k,
                                                      const RandomSource& random);

// Rebuilds the padded message from k shares and their share numbers, checks the tag and unpads.
// Errors, in the order they are checked: "Expected {k} shares/indices, got {shares}/{indices}";
// "No shares provided"; "Share length {L} not a multiple of block size {t}";
// "Share length {len} does not match first share length {L}";
// check_share_system's error;
// "HMAC verification failed — data may be corrupted or tampered"; then unpad_message's errors.
// A wrong share set (repeated or wrong index, foreign share, wrong n) shows as the HMAC failure.
Result<Bytes, std::string> reconstruct_shares(const std::vector<Bytes>& shares,
                                              std::span<const std::uint32_t> indices, std::uint32_t n,
                                              std::uint32_t k, ByteView hmac_key, ByteView hmac_signature);

// SHA-256 (FIPS 180-4).
Tag sha256_digest(ByteView data);
// HMAC-SHA-256 (RFC 2104); any key length, the empty key included.
Tag hmac_sha256(ByteView key, ByteView data);
// True when `expected` is exactly 32 bytes and equals the HMAC; the comparison takes constant time.
bool verify_hmac_sha256(ByteView key, ByteView data, ByteView expected);

struct TlvField {
  std::uint8_t field_type = 0;
  Bytes value;
  bool operator==(const TlvField&) const = default;
};

// Records back to back: type, 4-byte big-endian length, value. A value longer than 4 GiB − 1 cannot
// be written; the command layer never sees one (its input is a JSON array in memory).
Bytes tlv_encode(std::span<const TlvField> fields);

// Reads records back to back until the end. Errors: "Truncated TLV header";
// "TLV value exceeds data at type 0x{tt}" (two lowercase hex digits).
Result<std::vector<TlvField>, std::string> tlv_decode(ByteView data);

}  // namespace dorv::split
