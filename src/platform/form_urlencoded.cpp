/*
 * Turns form text into decoded name and value pairs. The text is cut at its separators while still
 * escaped and each part is decoded afterwards, so an escaped '&' or '=' (%26, %3D) stays inside
 * its name or value. Each decoded part then goes through the UTF-8 repair, which makes the
 * returned strings valid UTF-8. No state is kept between calls.
 */
#include "platform/form_urlencoded.h"

#include <cstdint>

namespace dorv::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Repair waits for the whole component because one character may span several escapes: %C3%A9
  // gives the bytes C3 A9, valid only together.
  return to_valid_utf8(bytes);
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<std::uint8_t>(bytes[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    bool valid = len > 0;
    // Keeps the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. A byte that cannot lead a sequence leaves `len` at 0 and is replaced alone.
    std::uint32_t cp = len > 0 ? (b0 & (0xFF >> (len + 1))) : 0;
    std::size_t consumed = 1;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if (i + k >= bytes.size() || (static_cast<std::uint8_t>(bytes[i + k]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (static_cast<std::uint8_t>(bytes[i + k]) & 0x3F);
      consumed = k + 1;
    }
    // `min` refuses overlong forms: C0 AF decodes to 0x2F, which is below 0x80.
    if (valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // One replacement per maximal invalid prefix, as the WHATWG decoder does.
      out += kReplacement;
      i += valid ? len : consumed;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // A piece without '=' is all name with an empty value; "a=b=c" gives the value "b=c".
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

// The result points into `pairs`, so it holds only while that vector lives unchanged.
const std::string* find_last(const std::vector<std::pair<std::string, std::string>>& pairs,
                             std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [n, v] : pairs)
    if (n == name) found = &v;
  return found;
}

}  // namespace dorv::platform
