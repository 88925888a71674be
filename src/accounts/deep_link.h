#pragma once

#include <nlohmann/json.hpp>

namespace dorv::platform {
class Shell;
}

namespace dorv::accounts {

// Handles one "deep-link://new-url" event: for each dorv://auth/callback URL with code and state it
// emits "oauth:deep-link" {code, provider, state} to the page and brings the main window forward. The
// payload is a JSON array of URL texts (or a JSON text holding one), each parsed as the WHATWG URL
// standard parses it (blanks, '|', '{', '}' and stray '%' are accepted as browsers accept them). A payload
// that is not such an array, or holds one element that the standard refuses, is ignored as a whole; the
// refused element is logged with everything after its path redacted. Never fails outward; logs URLs
// with their query values redacted, so no code or state reaches the log.
void deep_link_handler(platform::Shell& shell, const nlohmann::json& payload);

}  // namespace dorv::accounts
