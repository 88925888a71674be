#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorv::platform {

// Parses an application/x-www-form-urlencoded text as browsers do: pairs split at '&', empty pieces
// skipped, name and value split at the first '=', '+' read as a blank, percent escapes decoded
// (a malformed escape stays as written), invalid UTF-8 replaced by U+FFFD. Order is kept.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// The value of the last pair named `name`, or nullptr.
const std::string* find_last(const std::vector<std::pair<std::string, std::string>>& pairs,
                             std::string_view name);

// Replaces every invalid UTF-8 sequence of `bytes` with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace dorv::platform
