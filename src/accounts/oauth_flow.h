#pragma once

#include <chrono>
#include <string>

#include "commands/invocation.h"

namespace dorv::platform {
class Shell;
}

namespace dorv::commands {

class TokenMap;

struct OAuthFlowOptions {
  std::chrono::milliseconds browser_timeout{300'000};  // the wait for the browser's redirect
};

// The body of start_oauth: PKCE authorization-code flow through the system browser and the loopback
// redirect listener, code exchange through the API server, then the refresh token into the credential
// store, the access token into `tokens`, the main window forward and "oauth:complete".
// Blocking: run it as a long task. The wait for the browser ends early when the run time's shutdown
// token is cancelled ("Sign-in cancelled: Dorv is quitting."). Answers OAuthResult {ok, token, message}; rejects only when
// the loopback listener cannot be bound or its port read, or no random bytes can be drawn.
CommandResult run_oauth_flow(platform::Shell& app, TokenMap& tokens, const std::string& provider,
                             const OAuthFlowOptions& options = {});

}  // namespace dorv::commands
