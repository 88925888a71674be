#include "platform/json_text.h"

#include <array>
#include <charconv>
#include <cstring>

namespace dorv::platform {

namespace {

// Bytes a JSON string carries as they stand: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return plain;
}();

// Whether any of the eight bytes of `w` is not plain: below 0x20, a quote, a backslash or not ASCII.
bool any_not_plain(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  // A byte's high bit ends up set where it is below 0x20, zero after the xor, or itself not ASCII.
  return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | w) & kHighs;
}

// The length of the well-formed UTF-8 sequence at `p` (whose first byte is not ASCII), or, negated, the
// length of its longest invalid start: the bytes that one U+FFFD replaces. `left` counts the bytes from `p`.
int utf8_sequence(const unsigned char* p, std::size_t left) {
  const unsigned char lead = p[0];
  int trailing = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the next byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return -1;  // a continuation byte, C0, C1 or F5..FF never starts a character
  }
  for (int k = 1; k <= trailing; ++k) {
    if (static_cast<std::size_t>(k) >= left || p[k] < low || p[k] > high) return -k;
    low = 0x80;
    high = 0xBF;
  }
  return trailing + 1;
}

void append_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out.append("\\b"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\f': out.append("\\f"); return;
    case '\r': out.append("\\r"); return;
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    default: {
      constexpr const char* kHex = "0123456789abcdef";
      const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(code, sizeof code);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.push_back('"');
  std::size_t i = 0;
  while (i < n) {
    std::size_t plain_end = i;
    for (std::uint64_t w; plain_end + 8 <= n; plain_end += 8) {
      std::memcpy(&w, p + plain_end, 8);
      if (any_not_plain(w)) break;
    }
    while (plain_end < n && kPlain[p[plain_end]]) ++plain_end;
    out.append(text.data() + i, plain_end - i);
    i = plain_end;
    if (i == n) break;
    if (p[i] < 0x80) {
      append_escaped(out, p[i]);
      ++i;
      continue;
    }
    const int length = utf8_sequence(p + i, n - i);
    if (length > 0) {
      out.append(text.data() + i, static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-length);
    }
  }
  out.push_back('"');
}

void append_json_int(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace dorv::platform
