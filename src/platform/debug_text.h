#pragma once

#include <string>
#include <string_view>

namespace dorv::platform {

// `text` in double quotes with the usual escapes (\" \\ \n \r \t \0, other control bytes as \u{..}),
// the form debug output and crash reports show texts in.
std::string debug_quoted(std::string_view text);

}  // namespace dorv::platform
