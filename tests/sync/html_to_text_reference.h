/*
 * Bytes become code points, one pass drops tags and resolves character references, a second pass
 * collapses white space, and the result is encoded back to UTF-8. The first pass runs on two
 * independent flags, so a reference opened before a tag stays open inside it and swallows the
 * tag's characters. White space produced by a reference is already in place when the second pass
 * runs, so it collapses like typed white space.
 */
#pragma once

// A deliberately plain transcription of html_to_text's rules (two passes over decoded characters), used
// to check the single fused scan of the product code on generated and fuzzed inputs. Slow on purpose.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/mime_utils.h"

namespace dorv::testing {

inline std::vector<char32_t> reference_decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // A stray continuation byte or a lead byte from 0xf8 up gets length 0, which counts as
    // invalid.
    int len = b0 < 0x80 ? 1 : (b0 & 0xe0) == 0xc0 ? 2 : (b0 & 0xf0) == 0xe0 ? 3 : (b0 & 0xf8) == 0xf0 ? 4 : 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      ok = (b & 0xc0) == 0x80;
      c = (c << 6) | (b & 0x3f);
    }
    // Smallest code point allowed for each length, which rejects overlong forms: C0 AF decodes to
    // 0x2f, below 0x80.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))) ok = false;
    out.push_back(ok ? c : 0xfffd);
    // A bad sequence skips one byte only, so the truncated pair E2 82 yields two U+FFFD.
    i += ok ? static_cast<std::size_t>(len) : 1;
  }
  return out;
}

// Does no checking: callers must pass code points up to 0x10ffff without surrogates, which both
// decoders here ensure.
inline std::string reference_encode_utf8(const std::vector<char32_t>& chars) {
  std::string out;
  for (char32_t c : chars) {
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
  return out;
}

// Accepts one leading plus sign; value is written only on success.
inline bool reference_number(std::u32string_view digits, unsigned radix, std::uint32_t& value) {
  if (!digits.empty() && digits[0] == U'+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char32_t d : digits) {
    unsigned x;
    if (d >= U'0' && d <= U'9') x = d - U'0';
    else if (radix == 16 && d >= U'a' && d <= U'f') x = d - U'a' + 10;
    else if (radix == 16 && d >= U'A' && d <= U'F') x = d - U'A' + 10;
    else return false;
    v = v * radix + x;
    // Checking after each digit keeps v within 32 bits, so the next 64-bit multiplication cannot
    // wrap.
    if (v > 0xffffffffu) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

inline std::vector<char32_t> reference_decode_reference(const std::vector<char32_t>& ref) {
  std::u32string r(ref.begin(), ref.end());
  if (r == U"&lt;") return {U'<'};
  if (r == U"&gt;") return {U'>'};
  if (r == U"&amp;") return {U'&'};
  if (r == U"&quot;") return {U'"'};
  if (r == U"&apos;") return {U'\''};
  if (r == U"&nbsp;") return {U' '};
  std::uint32_t code = 0;
  bool ok = false;
  std::u32string_view body(r);
  // Needs a non-empty ref ending in ";", which the caller has just appended.
  body.remove_suffix(1);
  // Only a lower-case x selects hexadecimal; "&#X41;" reaches the decimal branch, fails on X and
  // comes back unchanged.
  if (body.substr(0, 3) == U"&#x") ok = reference_number(body.substr(3), 16, code);
  else if (body.substr(0, 2) == U"&#") ok = reference_number(body.substr(2), 10, code);
  if (ok && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) return {static_cast<char32_t>(code)};
  return ref;
}

inline std::string reference_html_to_text(std::string_view html) {
  std::vector<char32_t> out;
  bool in_tag = false, in_entity = false;
  std::vector<char32_t> ref;
  auto ref_bytes = [&] { return reference_encode_utf8(ref).size(); };
  auto append_ref = [&] { out.insert(out.end(), ref.begin(), ref.end()); };
  for (char32_t c : reference_decode_utf8(html)) {
    if (c == U'<') {
      in_tag = true;
    } else if (c == U'>') {
      if (!out.empty() && !sync::is_unicode_whitespace(out.back())) out.push_back(U' ');
      in_tag = false;
    } else if (c == U'&' && !in_tag) {
      // Restarting discards an unfinished reference, so "&&amp;" gives a single "&".
      ref = {U'&'};
      in_entity = true;
    } else if (c == U'&' && !in_entity) {
      // inside a tag: ignored
    } else if (c == U';' && in_entity) {
      ref.push_back(U';');
      auto decoded = reference_decode_reference(ref);
      out.insert(out.end(), decoded.begin(), decoded.end());
      ref.clear();
      in_entity = false;
    } else if (c == U';' && in_tag) {
      // ignored
    } else if (c == U';') {
      out.push_back(U';');
    } else if (in_entity) {  // also "&" inside a tag while collecting
      ref.push_back(c);
      // The limit counts UTF-8 bytes including "&": "&abcdefghij" reaches 11 and is flushed as
      // literal text, and a later ";" is then ordinary.
      if (ref_bytes() >= 11) {
        append_ref();
        ref.clear();
        in_entity = false;
      }
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  // Input that ends inside a reference keeps its collected text: "&lt" stays "&lt".
  if (!ref.empty()) append_ref();

  std::vector<char32_t> collapsed;
  bool prev_ws = false;
  for (char32_t c : out) {
    bool ws = sync::is_unicode_whitespace(c);
    if (ws) {
      // A run yields one blank at its first character, and none while nothing has been kept yet.
      if (!collapsed.empty() && !prev_ws) collapsed.push_back(U' ');
    } else {
      collapsed.push_back(c);
    }
    prev_ws = ws;
  }
  while (!collapsed.empty() && sync::is_unicode_whitespace(collapsed.back())) collapsed.pop_back();
  std::size_t start = 0;
  while (start < collapsed.size() && sync::is_unicode_whitespace(collapsed[start])) ++start;
  return reference_encode_utf8(std::vector<char32_t>(collapsed.begin() + static_cast<std::ptrdiff_t>(start),
                                                     collapsed.end()));
}

}  // namespace dorv::testing
