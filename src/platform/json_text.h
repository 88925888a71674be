#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writing JSON text directly, for answers too large to build as JSON values first. Every value is written
// exactly as the bridge writes a JSON value (nlohmann's dump without indentation, non-ASCII kept, invalid
// UTF-8 replaced), so a page cannot tell which way an answer was made.
// Threads: every function is pure and safe on any thread.
namespace dorv::platform {

// Appends `text` as a JSON string: quotes; `"` and `\` escaped; backspace, tab, newline, form feed and
// carriage return as \b \t \n \f \r; other characters below 0x20 as \u00xx (lower-case hex); everything
// else as it stands. Each maximal invalid UTF-8 sequence (a stray byte, a sequence cut short, an overlong
// form, a surrogate, a code point past U+10FFFF) becomes one U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends `value` in decimal.
void append_json_int(std::string& out, std::int64_t value);

}  // namespace dorv::platform
