#pragma once

#include <string>

#include "commands/invocation.h"

namespace dorv::platform {
class Shell;
}

// Account connection through OAuth, the token map's commands and disconnection.
namespace dorv::commands {

class TokenMap;  // commands/token_map.h

// Asynchronous: runs as a task on the run time. Answers OAuthResult.
CommandResult start_oauth(platform::Shell& app, TokenMap& state, std::string provider);
// Asynchronous. `app` gives the credential store, where the refresh token lives. Answers OAuthAccountInfo.
CommandResult refresh_oauth_token(platform::Shell& app, TokenMap& state, std::string provider, std::string email);
// Answers OAuthAccountInfo.
CommandResult get_oauth_account_info(TokenMap& state, std::string provider, std::string email);
// Array of OAuthPayload.
CommandResult get_connected_providers(TokenMap& state);
// Removes the stored refresh token; `app` gives the credential store. Answers null.
CommandResult disconnect_account(platform::Shell& app, std::string provider, std::string email);

}  // namespace dorv::commands
