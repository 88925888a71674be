#include "platform/hex.h"

#include <fmt/format.h>

namespace dorv::platform {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending byte as a quoted character literal. A byte above 0x7f stands for the Latin-1 character
// of that value, so an error text is always valid UTF-8 whatever the input was.
std::string quoted_char(unsigned char c) {
  switch (c) {
    case '\0': return "'\\0'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0xad) return fmt::format("'\\u{{{:x}}}'", c);
  if (c < 0x80) return std::string{'\'', static_cast<char>(c), '\''};
  // Latin-1 code point c as two UTF-8 bytes.
  return std::string{'\'', static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f)), '\''};
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Result<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return make_err(std::string("Odd number of digits"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi_char = static_cast<unsigned char>(text[i]);
    const auto lo_char = static_cast<unsigned char>(text[i + 1]);
    const int hi = digit_value(hi_char);
    if (hi < 0) return make_err(fmt::format("Invalid character {} at position {}", quoted_char(hi_char), i));
    const int lo = digit_value(lo_char);
    if (lo < 0) return make_err(fmt::format("Invalid character {} at position {}", quoted_char(lo_char), i + 1));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace dorv::platform
