#pragma once

#include <string>
#include <string_view>

namespace dorv::platform {

// Percent-encodes every byte except ASCII letters, digits and "-._~" (RFC 3986 unreserved), with
// uppercase hex digits. Safe for a query value and for one path segment alike.
std::string percent_encode(std::string_view text);

}  // namespace dorv::platform
