#include "sync/mime_utils.h"

#include <array>
#include <cstring>

namespace dorv::sync {
namespace {

// Decodes one UTF-8 character at `s[i]`, advancing `i`. An invalid or truncated sequence reads as U+FFFD
// and consumes one byte.
char32_t next_char(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t c;
  char32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, c = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, c = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xfffd;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xfffd;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    c = (c << 6) | (b & 0x3f);
  }
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    ++i;
    return 0xfffd;
  }
  i += static_cast<std::size_t>(len);
  return c;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

namespace {

// Reads the digits of a numeric reference as an unsigned 32-bit number: one optional leading "+", then at
// least one digit of the radix, nothing else, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view digits, unsigned radix) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : digits) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (radix == 16 && ch >= 'a' && ch <= 'f') d = static_cast<unsigned>(ch - 'a' + 10);
    else if (radix == 16 && ch >= 'A' && ch <= 'F') d = static_cast<unsigned>(ch - 'A' + 10);
    else return std::nullopt;
    v = v * radix + d;
    if (v > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The decoded character(s) of a complete reference ("&...;"), or nullopt to keep it as written.
std::optional<char32_t> decode_reference(std::string_view ref) {
  if (ref == "&lt;") return U'<';
  if (ref == "&gt;") return U'>';
  if (ref == "&amp;") return U'&';
  if (ref == "&quot;") return U'"';
  if (ref == "&apos;") return U'\'';
  if (ref == "&nbsp;") return U' ';
  std::string_view body = ref.substr(0, ref.size() - 1);  // without the ";"
  std::optional<std::uint32_t> code;
  if (body.substr(0, 3) == "&#x") code = parse_u32(body.substr(3), 16);
  else if (body.substr(0, 2) == "&#") code = parse_u32(body.substr(2), 10);
  if (!code || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff)) return std::nullopt;
  return static_cast<char32_t>(*code);
}

// Byte classes of the scan: bytes that need no attention outside a tag are copied in runs.
enum : std::uint8_t { kPlain = 0, kSpecial = 1, kSpace = 2, kHigh = 3 };
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0x80; i < 256; ++i) t[static_cast<std::size_t>(i)] = kHigh;
  for (char c : {'<', '>', '&', ';'}) t[static_cast<unsigned char>(c)] = kSpecial;
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) t[static_cast<unsigned char>(c)] = kSpace;
  return t;
}
constexpr auto kClasses = make_classes();

// The second pass (white-space collapse) applied to each character as the first pass produces it.
class Collapser {
 public:
  explicit Collapser(std::size_t reserve) { out_.reserve(reserve); }
  void put(char32_t c) {
    if (is_unicode_whitespace(c)) {
      if (!out_.empty() && !last_ws_) out_ += ' ';
      last_ws_ = true;
    } else {
      append_utf8(out_, c);
      last_ws_ = false;
    }
    produced_ = true;
  }
  // One ASCII white-space byte.
  void put_ascii_space() {
    if (!out_.empty() && !last_ws_) out_ += ' ';
    last_ws_ = true;
    produced_ = true;
  }
  // A run of ASCII bytes that are neither white space nor markup.
  void put_plain(std::string_view run) {
    out_.append(run);
    last_ws_ = false;
    produced_ = true;
  }
  void put_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) put(next_char(text, i));
  }
  // The first pass's own output: is it non-empty and does it end in white space?
  bool produced() const { return produced_; }
  bool last_ws() const { return last_ws_; }
  std::string finish() && {
    if (!out_.empty() && out_.back() == ' ') out_.pop_back();
    return std::move(out_);
  }

 private:
  std::string out_;
  bool last_ws_ = false;   // last character of the first pass's output was white space
  bool produced_ = false;  // the first pass has output anything
};

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string html_to_text(std::string_view html) {
  Collapser out(html.size());
  bool in_tag = false;
  bool in_entity = false;
  std::string ref;  // the reference being collected, from its "&"
  ref.reserve(16);

  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    auto byte = static_cast<unsigned char>(html[i]);
    std::uint8_t cls = kClasses[byte];
    if (!in_entity && (cls == kPlain || cls == kSpace)) {
      // Ordinary ASCII (words and white space): copied outside a tag, skipped inside one.
      if (in_tag) {
        while (i < n) {
          std::uint8_t next = kClasses[static_cast<unsigned char>(html[i])];
          if (next != kPlain && next != kSpace) break;
          ++i;
        }
        continue;
      }
      if (cls == kSpace) {
        out.put_ascii_space();
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && kClasses[static_cast<unsigned char>(html[j])] == kPlain) ++j;
      out.put_plain(html.substr(i, j - i));
      i = j;
      continue;
    }
    char32_t c = next_char(html, i);
    if (c == U'<') {
      in_tag = true;
    } else if (c == U'>') {
      if (out.produced() && !out.last_ws()) out.put(U' ');
      in_tag = false;
    } else if (c == U'&') {
      if (!in_tag) {
        ref.clear();
        ref.push_back('&');
        in_entity = true;
      } else if (in_entity) {
        ref += '&';
        if (ref.size() >= 11) {
          out.put_text(ref);
          ref.clear();
          in_entity = false;
        }
      }
    } else if (c == U';') {
      if (in_entity) {
        ref += ';';
        if (auto decoded = decode_reference(ref)) out.put(*decoded);
        else out.put_text(ref);
        ref.clear();
        in_entity = false;
      } else if (!in_tag) {
        out.put(U';');
      }
    } else if (in_entity) {
      append_utf8(ref, c);
      if (ref.size() >= 11) {
        out.put_text(ref);
        ref.clear();
        in_entity = false;
      }
    } else if (!in_tag) {
      out.put(c);
    }
  }
  if (in_entity && !ref.empty()) out.put_text(ref);
  return std::move(out).finish();
}

namespace {

constexpr auto kBase64UrlValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 26; ++i) {
    t[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(i);
    t[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(52 + i);
  t[static_cast<std::size_t>('-')] = 62;
  t[static_cast<std::size_t>('_')] = 63;
  return t;
}();

// Decodes into `out`, which has room for text.size() / 4 * 3 + 2 bytes; answers the bytes written, or
// none. Four characters at a time: a message body is decoded for every message an import stores.
std::optional<std::size_t> decode_base64url(std::string_view text, unsigned char* out) {
  if (text.size() % 4 == 1) return std::nullopt;
  const auto value = [&](std::size_t i) {
    return static_cast<std::int32_t>(kBase64UrlValues[static_cast<unsigned char>(text[i])]);
  };
  std::size_t i = 0, o = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::int32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
    out[o++] = static_cast<unsigned char>(v >> 16);
    out[o++] = static_cast<unsigned char>(v >> 8);
    out[o++] = static_cast<unsigned char>(v);
  }
  const std::size_t rest = text.size() - i;
  if (rest == 0) return o;
  const std::int32_t a = value(i), b = value(i + 1), c = rest == 3 ? value(i + 2) : 0;
  if ((a | b | c) < 0) return std::nullopt;
  // The unused bits of the last character must be zero.
  if (rest == 2) {
    if ((b & 0x0f) != 0) return std::nullopt;
    out[o++] = static_cast<unsigned char>((a << 2) | (b >> 4));
  } else {
    if ((c & 0x03) != 0) return std::nullopt;
    const auto v = static_cast<std::uint32_t>((a << 12) | (b << 6) | c);
    out[o++] = static_cast<unsigned char>(v >> 10);
    out[o++] = static_cast<unsigned char>(v >> 2);
  }
  return o;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 2);
  auto n = decode_base64url(text, out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

bool base64url_decode_to(std::string_view text, std::string& out) {
  out.resize(text.size() / 4 * 3 + 2);
  auto n = decode_base64url(text, reinterpret_cast<unsigned char*>(out.data()));
  if (!n) return false;
  out.resize(*n);
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes) {
  std::size_t end = 0;
  const char32_t c = next_char(bytes, end);
  // next_char reads an invalid sequence as U+FFFD of one byte; a real U+FFFD takes three.
  return c == 0xfffd && end != 3 ? 0 : end;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(bytes.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_whitespace(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t probe = start;
    char32_t c = next_char(text, probe);
    if (probe != end || !is_unicode_whitespace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace dorv::sync
