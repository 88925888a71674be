#pragma once

#include <string>

#include "commands/invocation.h"

namespace dorv::platform {
class Shell;
}
namespace dorv::accounts {
class TokenMap;  // accounts/token_map.h
}

// Account connection through OAuth, the token map's commands and disconnection.
namespace dorv::commands {

// Asynchronous: runs as a task on the run time. Answers OAuthResult.
CommandResult start_oauth(platform::Shell& app, accounts::TokenMap& state, std::string provider);
// Asynchronous. `app` gives the credential store, where the refresh token lives. Answers OAuthAccountInfo.
CommandResult refresh_oauth_token(platform::Shell& app, accounts::TokenMap& state, std::string provider, std::string email);
// Answers OAuthAccountInfo.
CommandResult get_oauth_account_info(accounts::TokenMap& state, std::string provider, std::string email);
// Array of OAuthPayload.
CommandResult get_connected_providers(accounts::TokenMap& state);
// Forgets the account on this computer (services::forget_account): its tokens, the poller's entry and its
// registry row; its messages stay. `app` gives the credential store and the shared state. Answers null.
CommandResult disconnect_account(platform::Shell& app, std::string provider, std::string email);

}  // namespace dorv::commands
