#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace dorv::platform {
class Shell;
}

// The desktop OAuth operations of an account: connecting it through the system browser, refreshing its
// access token, and disconnecting it.
namespace dorv::accounts {

class TokenMap;

// What the flow answers the page: OAuthResult {ok, token, message}, or a rejection's text.
using OAuthAnswer = Result<nlohmann::ordered_json, std::string>;

struct OAuthFlowOptions {
  std::chrono::milliseconds browser_timeout{300'000};  // the wait for the browser's redirect
};

// The body of start_oauth: PKCE authorization-code flow through the system browser and the loopback
// redirect listener, code exchange through the API server, then the refresh token into the credential
// store, the access token into `tokens`, the main window forward and "oauth:complete".
// Blocking: run it as a long task. The wait for the browser ends early when the run time's shutdown
// token is cancelled ("Sign-in cancelled: Dorv is quitting."). Answers OAuthResult {ok, token, message}; rejects only when
// the loopback listener cannot be bound or its port read, or no random bytes can be drawn.
OAuthAnswer run_oauth_flow(platform::Shell& app, TokenMap& tokens, const std::string& provider,
                           const OAuthFlowOptions& options = {});

// An access token fresh from the API server.
struct RefreshedToken {
  std::string access_token;
  std::optional<std::string> refresh_token;  // present when the provider rotated it
  std::int64_t expires_at_ms = 0;            // Unix ms
};

// Refreshes the account's access token under its refresh lock: reads the stored refresh token, asks the
// API server, stores a rotated refresh token and puts the new access token into `tokens`.
// Errors: "Unknown provider: {p}", the credential store's texts, "Token refresh request failed: {e}",
// "Token refresh failed ({status}): {body}", "Failed to parse refresh response: {e}".
Result<RefreshedToken, std::string> refresh_account_token(platform::Shell& app, TokenMap& tokens,
                                                          const std::string& provider, const std::string& email);

// Forgets the account's access token and removes its refresh token from the credential store, under the
// account's refresh lock (a refresh in flight finishes first); an entry already gone counts as removed. Errors: "Unknown provider: {p}", "Failed to remove keychain entry: {e}".
Result<void, std::string> disconnect_account(platform::Shell& app, const std::string& provider,
                                             const std::string& email);

}  // namespace dorv::accounts
