/*
 * Turns the results of the token map, the OAuth flow and the account services into the JSON
 * answers of the account commands. Two commands answer one account's details through the shared
 * account_info, and only the refresh passes it the tokens themselves. The bodies keep no state of
 * their own: what they know lives in the TokenMap or behind the Shell they are given. Failures
 * come back as error text.
 */
#include "commands/oauth.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "accounts/oauth_flow.h"
#include "accounts/token_map.h"
#include "services/forget_local.h"

namespace dorv::commands {
namespace {

using nlohmann::ordered_json;

// Wall-clock time since the epoch, because it is compared with stored expiry times; a steady clock
// has no such fixed origin.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ordered_json account_info(const std::string& provider, const std::string& email, std::int64_t expires_at,
                          std::optional<std::string> access_token, std::optional<std::string> refresh_token) {
  ordered_json info;
  info["provider"] = provider;
  info["email"] = email;
  info["expiresAt"] = expires_at;
  // The comparison is strict: a token whose expiry equals the current millisecond already counts
  // as invalid.
  info["isValid"] = expires_at > now_ms();
  if (access_token) info["accessToken"] = *access_token;
  if (refresh_token) info["refreshToken"] = *refresh_token;
  return info;
}

}  // namespace

CommandResult start_oauth(platform::Shell& app, accounts::TokenMap& state, std::string provider) {
  return accounts::run_oauth_flow(app, state, provider);
}

CommandResult get_oauth_account_info(accounts::TokenMap& state, std::string provider, std::string email) {
  auto entry = state.find(provider, email);
  if (!entry) return make_err("No tokens for " + accounts::token_key(provider, email));
  // Passing nullopt leaves the two token keys out of the object altogether, instead of setting
  // them to null.
  return account_info(provider, email, entry->expires_at_ms, std::nullopt, std::nullopt);
}

CommandResult get_connected_providers(accounts::TokenMap& state) {
  // Created as an array explicitly, so that no accounts gives [] and not null.
  ordered_json list = ordered_json::array();
  for (auto& [provider, email] : state.accounts()) {
    ordered_json item;
    item["provider"] = provider;
    item["email"] = email;
    list.push_back(std::move(item));
  }
  return list;
}

CommandResult refresh_oauth_token(platform::Shell& app, accounts::TokenMap& state, std::string provider,
                                  std::string email) {
  auto token = accounts::refresh_account_token(app, state, provider, email);
  if (!token) return make_err(std::move(token).error());
  return account_info(provider, email, token->expires_at_ms, token->access_token, token->refresh_token);
}

CommandResult disconnect_account(platform::Shell& app, std::string provider, std::string email) {
  if (auto removed = services::forget_account(app, provider, email); !removed)
    return make_err(std::move(removed).error());
  return ordered_json(nullptr);
}

}  // namespace dorv::commands
