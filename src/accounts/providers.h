#pragma once

#include <string_view>

namespace dorv::accounts {

// gmail, outlook or yahoo: the providers whose names may reach a credential entry, an API path or the
// account registry. Any other name is refused before it names anything.
inline bool is_known_provider(std::string_view provider) {
  return provider == "gmail" || provider == "outlook" || provider == "yahoo";
}

}  // namespace dorv::accounts
