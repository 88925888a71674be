/*
 * Keeps an account's refresh token in the credential store. Writing and reading build the entry's
 * user name with the same helper, so a stored token is found again only under exactly the same
 * provider and address strings.
 */
#include "accounts/oauth_tokens.h"

#include "platform/credential_store.h"

namespace dorv::accounts {

std::string refresh_token_entry_name(std::string_view provider, std::string_view email) {
  std::string name = "oauth-";
  name.append(provider).append("-").append(email);
  return name;
}

Result<void, std::string> store_refresh_token(platform::CredentialStore& store, std::string_view provider,
                                              std::string_view email, std::string_view refresh_token) {
  auto written = store.write(platform::kCredentialService, refresh_token_entry_name(provider, email), refresh_token);
  // Only the store's message text is passed on, so callers cannot tell a missing entry from
  // another failure by its type.
  if (!written) return make_err("Keyring store: " + written.error().message);
  return {};
}

Result<std::string, std::string> load_refresh_token(platform::CredentialStore& store, std::string_view provider,
                                                    std::string_view email) {
  auto secret = store.read(platform::kCredentialService, refresh_token_entry_name(provider, email));
  if (!secret) return make_err("Keyring load: " + secret.error().message);
  return std::move(secret).value();
}

}  // namespace dorv::accounts
