/*
 * Reads JSON text by recursive descent in one forward pass, keeping its place in at_ and building
 * no tree. The object and array templates in the header drive the walk: they call the begin_,
 * member_ and after_ steps here for the punctuation and hand control to the caller's callback for
 * each value. That callback must consume exactly one value, since the next step expects a comma or
 * a closing bracket at at_. Failures go through fail, whose false result is passed up the call
 * chain, and failed_ then blocks the value readers.
 */
#include "sync/json_pull.h"

#include "sync/mime_utils.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace dorv::sync {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string copies without a look: not the quote, the backslash, a control byte or a non-ASCII byte.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  // Entries outside 0x20 to 0x7f stay false from the initialiser, so control and non-ASCII bytes
  // stop a run as well.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The length of the run of plain bytes (kPlainStringByte) that starts `bytes`. Eight bytes are looked at
// together while none of them is special: a message's long texts (its base64 bodies) are all plain.
std::size_t plain_run(std::string_view bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  // Non-zero exactly when some byte of v is zero: 0x00 - 0x01 borrows to 0xff, whose high bit
  // survives the mask with ~v. XOR with a repeated character turns a search for that character
  // into this test, as '"' ^ '"' is 0.
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t v;
    // memcpy because the text has no particular alignment. Byte order does not matter, as only the
    // presence of a special byte is asked for, not its position.
    std::memcpy(&v, bytes.data() + i, 8);
    // Non-ASCII, below 0x20, a quote or a backslash anywhere in the eight: the bytes are looked at one by one.
    const std::uint64_t special = (v & kHighs) | ((v - 0x20 * kOnes) & ~v & kHighs) | has_zero_byte(v ^ ('"' * kOnes)) |
                                  has_zero_byte(v ^ ('\\' * kOnes));
    // The block is not counted yet, so the loop below finds the exact stop. It also handles a tail
    // of fewer than eight bytes.
    if (special != 0) break;
  }
  while (i < bytes.size() && kPlainStringByte[static_cast<unsigned char>(bytes[i])]) ++i;
  return i;
}

}  // namespace

JsonPull::JsonPull(std::string_view text) : text_(text) {
  // A leading byte order mark is passed over, as the general parser does.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
}

bool JsonPull::fail(std::string text) {
  // Only the first failure is kept, so an outer step that fails as a consequence cannot replace
  // the message that names the cause.
  if (!failed_) {
    failed_ = true;
    error_ = std::move(text);
  }
  return false;
}

bool JsonPull::syntax(std::string_view what) {
  // The position is a zero-based byte offset into the whole text, and a byte order mark counts
  // towards it.
  return fail("invalid JSON at byte " + std::to_string(at_) + ": " + std::string(what));
}

// Moves at_ past the white space, so on return at_ stands on the byte answered. literal and
// number_token skip nothing themselves and rely on a peek before them.
char JsonPull::peek() {
  while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  return at_ < text_.size() ? text_[at_] : '\0';
}

bool JsonPull::enter() {
  // Objects and arrays share this count, so the 129th open bracket of either kind is refused. That
  // also bounds the recursion of skip_value.
  if (depth_ >= kMaxDepth) return fail("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
  ++depth_;
  // The lists are kept when a level closes and are reused by the next object at that depth.
  // Growing the pool can move them, which invalidates pointers taken earlier.
  if (seen_.size() < depth_) seen_.resize(depth_);
  seen_[depth_ - 1].clear();
  return true;
}

bool JsonPull::begin_members(std::vector<std::string>*& seen) {
  ++at_;  // the "{"
  if (!enter()) return false;
  // Taken only after enter, which may have resized the pool.
  seen = &seen_[depth_ - 1];
  const char c = peek();
  if (c != '}' && c != '"') return syntax("expected a member name or '}'");
  return true;
}

bool JsonPull::member_key(std::vector<std::string>& seen, std::string& key) {
  if (peek() != '"') return syntax("expected a member name");
  if (!string(key)) return false;
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return fail("duplicate member `" + key + "`");
  seen.push_back(key);
  if (peek() != ':') return syntax("expected ':'");
  ++at_;
  return true;
}

bool JsonPull::after_member(bool& more) {
  const char c = peek();
  if (c == ',') {
    // Only the comma is consumed. member_key then insists on a quote, which is how a trailing
    // comma as in {"a":1,} is refused.
    ++at_;
    more = true;
    return true;
  }
  if (c == '}') {
    ++at_;
    more = false;
    return true;
  }
  return syntax("expected ',' or '}'");
}

bool JsonPull::begin_elements(std::string_view expected, bool& empty) {
  if (peek() != '[') return type_error(expected);
  ++at_;
  if (!enter()) return false;
  // An empty array is closed here, because the element loop in array does not run and so
  // after_element is not called. array still lowers depth_ itself.
  empty = peek() == ']';
  if (empty) ++at_;
  return true;
}

bool JsonPull::after_element(bool& more) {
  const char c = peek();
  if (c == ',') {
    ++at_;
    more = true;
    return true;
  }
  if (c == ']') {
    ++at_;
    more = false;
    return true;
  }
  return syntax("expected ',' or ']'");
}

bool JsonPull::hex4(std::uint32_t& out) {
  // at_ never exceeds the text size, so the subtraction cannot wrap.
  if (text_.size() - at_ < 4) return syntax("incomplete \\u escape");
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = text_[at_++];
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return syntax("invalid \\u escape");
    // For "00e9" out goes 0, 0, 14, then 14 * 16 + 9 = 233, which is U+00E9.
    out = out * 16 + d;
  }
  return true;
}

bool JsonPull::string(std::string& out) {
  if (failed_) return false;
  if (peek() != '"') return type_error("a string");
  ++at_;
  out.clear();
  const std::size_t n = text_.size();
  while (true) {
    // Each round copies a run of plain bytes at once, then deals with the single byte that ended
    // it: the closing quote, a UTF-8 sequence, an escape or an error.
    const std::size_t run = at_ + plain_run(text_.substr(at_));
    out.append(text_.data() + at_, run - at_);
    at_ = run;
    if (at_ >= n) return syntax("unterminated string");
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      return true;
    }
    if (c < 0x20) return syntax("control character in a string");
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text_.substr(at_));
      if (len == 0) return syntax("invalid UTF-8 in a string");
      out.append(text_.data() + at_, len);
      at_ += len;
      continue;
    }
    // A backslash escape.
    if (++at_ >= n) return syntax("unterminated string");
    const char e = text_[at_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        // A low half may only follow a high half. Alone, either would be encoded as invalid UTF-8
        // in out.
        if (code >= 0xdc00 && code <= 0xdfff) return syntax("unpaired surrogate in a \\u escape");
        if (code >= 0xd800 && code <= 0xdbff) {
          std::uint32_t low = 0;
          if (text_.substr(at_, 2) != "\\u") return syntax("unpaired surrogate in a \\u escape");
          at_ += 2;
          if (!hex4(low)) return false;
          if (low < 0xdc00 || low > 0xdfff) return syntax("unpaired surrogate in a \\u escape");
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, code);
        break;
      }
      default: return syntax("invalid escape in a string");
    }
  }
}

bool JsonPull::number_token(std::string_view& token, bool& integer) {
  const std::size_t start = at_;
  const std::size_t n = text_.size();
  integer = true;
  if (at_ < n && text_[at_] == '-') ++at_;
  if (at_ >= n || !is_digit(text_[at_])) return syntax("invalid number");
  // A leading zero ends the integer part. Of "01" only "0" is taken, and the "1" left over is
  // refused by whichever step comes next, such as after_member or end.
  if (text_[at_] == '0') {
    ++at_;
  } else {
    while (at_ < n && is_digit(text_[at_])) ++at_;
  }
  if (at_ < n && text_[at_] == '.') {
    integer = false;
    ++at_;
    if (at_ >= n || !is_digit(text_[at_])) return syntax("invalid number");
    while (at_ < n && is_digit(text_[at_])) ++at_;
  }
  if (at_ < n && (text_[at_] == 'e' || text_[at_] == 'E')) {
    // An exponent makes the number non-integer whatever its value, so 1e2 is refused where an
    // integer is wanted.
    integer = false;
    ++at_;
    if (at_ < n && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (at_ >= n || !is_digit(text_[at_])) return syntax("invalid number");
    while (at_ < n && is_digit(text_[at_])) ++at_;
  }
  token = text_.substr(start, at_ - start);
  return true;
}

bool JsonPull::literal(std::string_view word) {
  if (text_.substr(at_, word.size()) != word) return syntax("invalid literal");
  // Checks the word only: the "x" of "nullx" is left for the next step to refuse.
  at_ += word.size();
  return true;
}

bool JsonPull::type_error(std::string_view expected) {
  std::string found;
  const std::size_t start = at_;
  switch (peek()) {
    case 'n': found = "null"; break;
    case 't': found = "boolean `true`"; break;
    case 'f': found = "boolean `false`"; break;
    case '"': found = "a string"; break;
    case '[': found = "an array"; break;
    case '{': found = "an object"; break;
    case '\0': return syntax("unexpected end of input");
    default: {
      std::string_view token;
      bool integer = false;
      // The number is read in full to quote it, so a malformed one is reported as a syntax error
      // instead of a type error.
      if (!number_token(token, integer)) return false;
      at_ = start;
      found = std::string(integer ? "integer `" : "floating point `") + std::string(token) + "`";
    }
  }
  return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool JsonPull::null_here() {
  if (peek() != 'n') return false;
  return literal("null");
}

bool JsonPull::optional_string(std::optional<std::string>& out) {
  if (failed_) return false;
  if (peek() == 'n') {
    out.reset();
    // An absent value is stored only as none; otherwise an existing string is reused as the
    // buffer.
    return literal("null");
  }
  if (!out) out.emplace();
  return string(*out);
}

bool JsonPull::optional_u64(std::optional<std::uint64_t>& out) {
  if (failed_) return false;
  const char c = peek();
  if (c == 'n') {
    out.reset();
    return literal("null");
  }
  static const std::string kExpected = "an unsigned 64-bit integer";
  if (c != '-' && !is_digit(c)) return type_error(kExpected);
  const std::size_t start = at_;
  std::string_view token;
  bool integer = false;
  if (!number_token(token, integer)) return false;
  if (!integer) {
    // Back to the start of the number, because type_error reads it again for its text.
    at_ = start;
    return type_error(kExpected);
  }
  const bool negative = token.front() == '-';
  std::uint64_t v = 0;
  bool in_range = true;
  for (char d : negative ? token.substr(1) : token) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Tests before multiplying, so v cannot wrap. With v = 1844674407370955161 a next digit 5
    // passes and gives the maximum, while 6 lowers the limit to 1844674407370955160 and is out of
    // range.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      in_range = false;
      break;
    }
    v = v * 10 + digit;
  }
  // "-0" is accepted as 0; other negative integers are refused.
  if (!in_range || (negative && v != 0))
    return fail("invalid value: integer `" + std::string(token) + "`, expected " + kExpected + " (0 to " +
                std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")");
  out = v;
  return true;
}

bool JsonPull::skip_value() {
  if (failed_) return false;
  switch (peek()) {
    case '{': return object("an object", [this](std::string_view) { return skip_value(); });
    case '[': return array("an array", [this] { return skip_value(); });
    // The text is decoded just to validate it. Overwriting key_ is harmless, since object passes
    // its callback a separate copy of the member name.
    case '"': return string(key_);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    case '\0': return syntax("unexpected end of input");
    default: {
      std::string_view token;
      bool integer = false;
      return number_token(token, integer);
    }
  }
}

bool JsonPull::end() {
  if (failed_) return false;
  if (peek() != '\0') return syntax("trailing characters after the value");
  return true;
}

}  // namespace dorv::sync
