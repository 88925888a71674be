#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::sync {

// Turns an HTML body into one line of plain text for the full-text index: one forward scan, no parser.
// Tags are removed (the text between any tags stays, also inside script and style), the references
// &lt; &gt; &amp; &quot; &apos; &nbsp; (as a blank) and the numeric ones (&#65; &#x41;, a leading "+"
// allowed, Unicode scalar values only) are decoded, anything else stays as written; a reference longer
// than 10 bytes before its ";" is not decoded. Every run of white space becomes one blank and both ends
// are trimmed. Pure and total: never fails; invalid UTF-8 bytes read as U+FFFD.
std::string html_to_text(std::string_view html);

// Decodes unpadded base64url (A-Z a-z 0-9 - _). Refuses "=", any other character, a length of 4n+1 and
// non-zero unused bits in the last character.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
// The same decoding written straight into `out` (its old content replaced); false where base64url_decode
// answers none, `out` then holding nothing of use.
bool base64url_decode_to(std::string_view text, std::string& out);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The length of the strict UTF-8 sequence that `bytes` starts with (its lead byte >= 0x80), or 0 when it
// is not one.
std::size_t utf8_sequence_length(std::string_view bytes);

// Appends the UTF-8 form of the Unicode scalar value `c`.
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// `text` without Unicode white space at either end (text must be valid UTF-8).
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII letters compared without regard to case; every other byte must be equal.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace dorv::sync
