#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorv::platform {

// Fills `out` from the system's cryptographic random source: getrandom(2), and /dev/urandom when the
// system call is unavailable or fails. When neither yields every byte the answer is an error (its text
// names both causes) and `out` must not be used: a partly filled or zero buffer never passes as random.
// Threads: any.
Result<void, std::string> random_bytes(std::span<std::uint8_t> out);
Result<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

namespace detail {
// A source fills the whole span or answers why it could not.
using RandomSource = std::function<Result<void, std::string>(std::span<std::uint8_t>)>;
Result<void, std::string> getrandom_source(std::span<std::uint8_t> out);
Result<void, std::string> urandom_source(std::span<std::uint8_t> out);
// The preferred source first, the fallback second; what random_bytes runs with the two above.
Result<void, std::string> random_bytes_from(std::span<std::uint8_t> out, const RandomSource& preferred,
                                            const RandomSource& fallback);
}  // namespace detail

}  // namespace dorv::platform
