#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dorv::accounts {

// Fixed OAuth settings of one provider; the endpoint's host is a setting (see config/endpoints.h).
struct ProviderOAuthConfig {
  std::string auth_endpoint;
  std::string_view scope;
  std::vector<std::pair<std::string_view, std::string_view>> extra_params;  // in URL order
};

// Answers the configuration of "gmail" or "outlook"; any other name has none.
std::optional<ProviderOAuthConfig> provider_oauth_config(std::string_view provider);

// PKCE pair (S256): verifier = base64url(32 random bytes) without padding, challenge =
// base64url(SHA-256(verifier's ASCII)) without padding; both 43 characters.
struct PkcePair {
  std::string verifier;
  std::string challenge;
};
PkcePair make_pkce(std::span<const std::uint8_t, 32> random_bytes);

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);

// Percent-encodes every byte except ASCII letters, digits and "-._~", with uppercase hex digits.
std::string encode_query_value(std::string_view text);

// The authorization URL: endpoint, then client_id, redirect_uri, response_type=code, scope, state,
// code_challenge, code_challenge_method=S256 and the provider's extra parameters. Every value is encoded
// with encode_query_value (values that need no escape come out unchanged).
std::string build_auth_url(const ProviderOAuthConfig& config, std::string_view client_id,
                           std::string_view redirect_uri, const PkcePair& pkce, std::string_view state);

}  // namespace dorv::accounts
