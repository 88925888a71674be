#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dorv::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The bytes of a text, for the functions below (no copy; the text must outlive the view).
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SHA-256 of `data`.
Sha256Digest sha256(std::span<const std::uint8_t> data);

// HMAC-SHA-256 (RFC 2104) of `data` under `key` (any length).
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// PBKDF2 (RFC 8018) with HMAC-SHA-256 as the pseudo-random function; `length` bytes of output.
// `iterations` must be at least 1.
std::vector<std::uint8_t> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                                             std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                             std::size_t length);

// True when both byte strings are equal. The time taken depends on the lengths only, never on where the
// contents differ, so comparing a secret tag leaks nothing through timing.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites `bytes` with zeros in a way the compiler cannot drop (for keys about to be freed).
void secure_wipe(std::span<std::uint8_t> bytes);

}  // namespace dorv::platform
