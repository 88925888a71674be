#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/account_registry.h"
#include "platform/http_client.h"
#include "platform/result.h"
#include "sync/sync_error.h"

namespace dorv::platform {
class CredentialStore;
}
namespace dorv::accounts {
class RefreshLocks;
}

namespace dorv::sync {

// What the provider steps of one poll need of an account.
struct AccountTokens {
  std::string access_token;
  std::string refresh_token;
  std::string provider;
  std::string email;
  std::int64_t expires_at = 0;  // Unix seconds
};

// The poller's shared store: its HTTP client, the account list (address, provider) and its own cache of
// access tokens (never persisted, so the first poll of every account after a start refreshes). Built by the
// set-up step; the "oauth:complete" handler adds accounts.
//
// Threads: any. accounts_mu_ guards the list, cache_mu_ the cache; neither is held across a request. The
// per-account refresh lock (shared with the command layer's refresh) is held across the whole refresh, from
// reading the stored refresh token to writing back a rotated one, so two refreshes of one account never
// interleave and a rotated token is never overwritten by an older one.
class KeychainTokenStore {
 public:
  struct CachedToken {
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds
  };
  using Clock = std::function<std::int64_t()>;  // Unix seconds

  // `credentials` must outlive the store. `api_base` is the API server's base address (config::api_base()).
  KeychainTokenStore(std::shared_ptr<platform::HttpClient> http, platform::CredentialStore& credentials,
                     std::shared_ptr<accounts::RefreshLocks> refresh_locks, std::string api_base,
                     Clock clock = {});

  platform::HttpClient& http() const { return *http_; }
  std::shared_ptr<platform::HttpClient> shared_http() const { return http_; }
  platform::CredentialStore& credentials() const { return credentials_; }
  accounts::RefreshLocks& refresh_locks() const { return *refresh_locks_; }
  const std::string& api_base() const { return api_base_; }
  std::int64_t now() const { return clock_(); }

  // Adds (email, provider) unless listed; accounts() copies the list (the loop copies it each cycle).
  void add_account(std::string email, std::string provider);
  std::vector<std::pair<std::string, std::string>> accounts() const;
  // Drops (email, provider) from the list and its cached access token; the next cycle no longer polls
  // it. A poll of that account already running finishes.
  void remove_account(std::string_view email, std::string_view provider);

  // The cache, keyed by "{provider}:{email}".
  std::optional<CachedToken> cached(std::string_view provider, std::string_view email) const;
  void cache(std::string_view provider, std::string_view email, CachedToken token);

  // Runs `fn` with the cache locked (the token step reads the credential store under it).
  template <class Fn>
  auto with_cache_locked(Fn fn) const {
    std::lock_guard lock(cache_mu_);
    return fn(cache_);
  }

 private:
  std::shared_ptr<platform::HttpClient> http_;
  platform::CredentialStore& credentials_;
  std::shared_ptr<accounts::RefreshLocks> refresh_locks_;
  std::string api_base_;
  Clock clock_;

  mutable std::mutex accounts_mu_;
  std::vector<std::pair<std::string, std::string>> accounts_;  // guarded by accounts_mu_
  mutable std::mutex cache_mu_;
  std::unordered_map<std::string, CachedToken> cache_;  // guarded by cache_mu_
};

// Seconds before expiry at which a cached access token is no longer used.
inline constexpr std::int64_t kRefreshMarginSeconds = 300;
// Lifetime assumed when the API server gives no expires_in.
inline constexpr std::uint64_t kDefaultExpiresInSeconds = 3600;

// Reads the account's refresh token (entry "oauth-{provider}-{email}"). Errors: AuthRevoked
// "keyring init: {}" (the entry cannot be opened) and "no refresh token for {provider}:{email}";
// Database "keyring error: {}" for any other read failure (a locked or unreachable keyring), which is
// no revocation.
Result<std::string, SyncError> load_refresh_token(platform::CredentialStore& store, std::string_view provider,
                                                  std::string_view email);

// The poll's token step. A cached token with more than 300 s left is used (the refresh token is still read
// from the credential store); otherwise the API server refreshes it, a rotated refresh token is written back,
// and the cache takes the new token with expiry now + expires_in (3600 when absent; saturating).
// Errors: see load_refresh_token; Network (transport); AuthRevoked "refresh failed for {p}:{e} (HTTP {s})"
// for 400 and 401; Http {status, "refresh failed for {p}:{e}"} for other non-2xx; Parse (body);
// Database "keyring init: {}" / "keyring store: {}" (write-back). The cache is unchanged after any failure.
// Threads: any; blocks on the HTTP request.
Result<AccountTokens, SyncError> refresh_account_token(KeychainTokenStore& store, std::string_view email,
                                                       std::string_view provider);

// The poller's account list as the "oauth:complete" handler's AddToPoller: adds to `store` unless
// already listed.
accounts::OAuthCompleteHandler::AddToPoller add_to_token_store(std::shared_ptr<KeychainTokenStore> store);

}  // namespace dorv::sync
