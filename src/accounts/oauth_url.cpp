/*
 * Builds the address that opens a provider's sign-in page. The provider's fixed settings come from
 * a look-up by name and the PKCE pair from random bytes the caller supplies; both join the client
 * id, redirect address and state in one query string. Nothing is kept between calls, so the caller
 * must hold on to the verifier: only the challenge goes into the URL.
 */
#include "accounts/oauth_url.h"

#include <optional>

#include "config/endpoints.h"
#include "platform/crypto.h"
#include "platform/percent_encode.h"

namespace dorv::accounts {
namespace {

// One space-separated list; the space that ends each literal but the last keeps the joined scopes
// apart, and becomes %20 in the URL.
constexpr std::string_view kGmailScope =
    "openid profile email https://www.googleapis.com/auth/gmail.readonly "
    "https://www.googleapis.com/auth/gmail.send https://www.googleapis.com/auth/contacts.readonly "
    "https://www.googleapis.com/auth/contacts.other.readonly";
constexpr std::string_view kOutlookScope =
    "openid offline_access https://graph.microsoft.com/Mail.Read https://graph.microsoft.com/Mail.Send "
    "https://graph.microsoft.com/Contacts.Read";

}  // namespace

std::optional<ProviderOAuthConfig> provider_oauth_config(std::string_view provider) {
  if (provider == "gmail") {
    // Google issues a refresh token for offline access, and asking for consent again makes it do
    // so on a repeated sign-in too. Outlook asks through its offline_access scope instead.
    return ProviderOAuthConfig{config::google_auth_url(),
                               kGmailScope,
                               {{"access_type", "offline"}, {"prompt", "consent"}, {"include_granted_scopes", "true"}}};
  }
  if (provider == "outlook") {
    return ProviderOAuthConfig{config::microsoft_auth_url(), kOutlookScope, {{"prompt", "consent"}}};
  }
  return std::nullopt;
}

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two leftover bytes sit at the top of the 24 bits with zeros below, giving two or three
  // characters. A lone 0xFF becomes "_w".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

PkcePair make_pkce(std::span<const std::uint8_t, 32> random_bytes) {
  PkcePair pair;
  pair.verifier = base64url_encode_unpadded(random_bytes);
  // Hashes the verifier's text, not the random bytes, because the server repeats the hash on the
  // text it is sent.
  auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(pair.verifier.data()),
                                           pair.verifier.size()));
  pair.challenge = base64url_encode_unpadded(digest);
  return pair;
}

std::string encode_query_value(std::string_view text) { return platform::percent_encode(text); }

std::string build_auth_url(const ProviderOAuthConfig& config, std::string_view client_id,
                           std::string_view redirect_uri, const PkcePair& pkce, std::string_view state) {
  std::string url = config.auth_endpoint;
  // The '?' is added unconditionally, so the endpoint must not carry a query of its own.
  url += "?client_id=" + encode_query_value(client_id);
  url += "&redirect_uri=" + encode_query_value(redirect_uri);
  url += "&response_type=code&scope=" + encode_query_value(config.scope);
  url += "&state=" + encode_query_value(state);
  url += "&code_challenge=" + encode_query_value(pkce.challenge);
  url += "&code_challenge_method=S256";
  for (const auto& [name, value] : config.extra_params) {
    url += "&";
    // Names go in unencoded, so a new extra parameter needs a name that is already valid in a URL.
    url += name;
    url += "=";
    url += encode_query_value(value);
  }
  return url;
}

}  // namespace dorv::accounts
