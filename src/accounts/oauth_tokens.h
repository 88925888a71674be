#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorv::platform {
class CredentialStore;
}

namespace dorv::accounts {

// The credential-store user name of an account's refresh token: "oauth-{provider}-{email}".
std::string refresh_token_entry_name(std::string_view provider, std::string_view email);

// Writes (creates or replaces) the account's refresh token.
// Errors: "Keyring store: {error}".
Result<void, std::string> store_refresh_token(platform::CredentialStore& store, std::string_view provider,
                                              std::string_view email, std::string_view refresh_token);

// Reads the account's refresh token. Errors: "Keyring load: {error}" (the "no entry" text included).
Result<std::string, std::string> load_refresh_token(platform::CredentialStore& store, std::string_view provider,
                                                    std::string_view email);

}  // namespace dorv::accounts
