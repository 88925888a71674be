#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dorv::platform {

// Two lowercase digits per byte, most significant digit first ("\x00\xab" -> "00ab").
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Decodes hexadecimal text; digits of both cases are accepted.
// Errors (exact texts): "Odd number of digits" when the length is odd (checked first);
// "Invalid character 'g' at position 3" for the first byte that is not a digit, with the character
// quoted and escaped as a character literal and its zero-based byte position.
Result<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

}  // namespace dorv::platform
