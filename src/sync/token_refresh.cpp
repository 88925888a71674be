/*
 * Supplies a usable access token for an account, from memory while it lasts and otherwise through
 * a refresh at the API server. refresh_account_token first looks in the store's cache, then takes
 * the account's refresh lock, reads the refresh token from the credential store, sends the
 * request, writes back a rotated refresh token and only then caches the new access token.
 * KeychainTokenStore holds the shared parts: the account list and the cache, each under its own
 * mutex, plus the client, locks and clock. Refresh tokens stay out of the cache and are read from
 * the credential store on each call.
 */
#include "sync/token_refresh.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "accounts/oauth_tokens.h"
#include "accounts/token_map.h"
#include "db/credential_entry.h"
#include "platform/credential_store.h"
#include "accounts/api_server.h"

namespace dorv::sync {
namespace {

std::int64_t system_now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Adds without signed overflow and stops at the largest int64. For a negative `a`, the limit for
// `b` is the maximum plus the magnitude of `a`, computed through -(a + 1) because negating the
// smallest int64 would overflow. The sum itself is unsigned: -5 and 3 wrap to the bit pattern of
// -2.
std::int64_t saturating_add(std::int64_t a, std::uint64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (a >= 0 && b > static_cast<std::uint64_t>(kMax - a)) return kMax;
  if (a < 0 && b > static_cast<std::uint64_t>(kMax) + static_cast<std::uint64_t>(-(a + 1)) + 1) return kMax;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + b);
}

// Provider first, the reverse of the (email, provider) pairs in the account list. Cache reads,
// writes and removal all have to build the key here, or an entry would be missed.
std::string cache_key(std::string_view provider, std::string_view email) {
  std::string key(provider);
  key += ':';
  key.append(email);
  return key;
}

std::string account_text(std::string_view provider, std::string_view email) { return cache_key(provider, email); }

}  // namespace

// An empty `clock` selects the system clock; passing another one controls every expiry decision,
// since they all go through now().
KeychainTokenStore::KeychainTokenStore(std::shared_ptr<platform::HttpClient> http,
                                       platform::CredentialStore& credentials,
                                       std::shared_ptr<accounts::RefreshLocks> refresh_locks, std::string api_base,
                                       Clock clock)
    : http_(std::move(http)),
      credentials_(credentials),
      refresh_locks_(std::move(refresh_locks)),
      api_base_(std::move(api_base)),
      clock_(clock ? std::move(clock) : Clock(system_now_seconds)) {}

void KeychainTokenStore::add_account(std::string email, std::string provider) {
  // Search and append happen under one lock, so two threads adding the same pair cannot both
  // append it.
  std::lock_guard lock(accounts_mu_);
  for (const auto& a : accounts_)
    if (a.first == email && a.second == provider) return;
  accounts_.emplace_back(std::move(email), std::move(provider));
}

std::vector<std::pair<std::string, std::string>> KeychainTokenStore::accounts() const {
  std::lock_guard lock(accounts_mu_);
  return accounts_;
}

void KeychainTokenStore::remove_account(std::string_view email, std::string_view provider) {
  {
    std::lock_guard lock(accounts_mu_);
    std::erase_if(accounts_, [&](const auto& a) { return a.first == email && a.second == provider; });
  }
  // Taken after the list's lock was released at the end of the block above. The two mutexes are
  // never held together here, so no lock order has to be kept.
  std::lock_guard lock(cache_mu_);
  cache_.erase(cache_key(provider, email));
}

std::optional<KeychainTokenStore::CachedToken> KeychainTokenStore::cached(std::string_view provider,
                                                                          std::string_view email) const {
  // Returns a copy, made under the lock, and does not look at the expiry; judging that is up to
  // the caller.
  std::lock_guard lock(cache_mu_);
  auto it = cache_.find(cache_key(provider, email));
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void KeychainTokenStore::cache(std::string_view provider, std::string_view email, CachedToken token) {
  std::lock_guard lock(cache_mu_);
  cache_[cache_key(provider, email)] = std::move(token);
}

Result<std::string, SyncError> load_refresh_token(platform::CredentialStore& store, std::string_view provider,
                                                  std::string_view email) {
  auto entry = db::new_credential_entry(store, accounts::refresh_token_entry_name(provider, email));
  // Failing to open the entry counts as a revocation, while refresh_account_token reports the same
  // failure during its write-back as a database error.
  if (!entry) return make_err(SyncError::auth_revoked("keyring init: " + entry.error().message));
  auto secret = entry->read();
  if (!secret) {
    if (secret.error().is_no_entry())
      return make_err(SyncError::auth_revoked("no refresh token for " + account_text(provider, email)));
    // A locked or unreachable keyring says nothing about the account's grant: not a revocation, which
    // would sign the account out in the page.
    return make_err(SyncError::database("keyring error: " + secret.error().message));
  }
  return std::move(secret).value();
}

Result<AccountTokens, SyncError> refresh_account_token(KeychainTokenStore& store, std::string_view email,
                                                       std::string_view provider) {
  const std::int64_t now = store.now();
  const std::string key = cache_key(provider, email);

  // A cached token with more than the margin left is used; the refresh token is still read (under the
  // cache lock), so a removed credential entry fails the step even then.
  std::optional<Result<AccountTokens, SyncError>> from_cache = store.with_cache_locked(
      [&](const auto& cache) -> std::optional<Result<AccountTokens, SyncError>> {
        auto it = cache.find(key);
        // Strictly more than the margin has to be left: at now = 1000 a token expiring at 1300 is
        // refreshed, and one expiring at 1301 is used.
        if (it == cache.end() || it->second.expires_at <= saturating_add(now, kRefreshMarginSeconds))
          return std::nullopt;
        auto refresh = load_refresh_token(store.credentials(), provider, email);
        if (!refresh) return Result<AccountTokens, SyncError>(make_err(std::move(refresh).error()));
        return Result<AccountTokens, SyncError>(AccountTokens{it->second.access_token, std::move(refresh).value(),
                                                              std::string(provider), std::string(email),
                                                              it->second.expires_at});
      });
  if (from_cache) return std::move(*from_cache);

  // The shared pointer is declared before the guard and so destroyed after it, which keeps the
  // mutex alive until it is unlocked.
  std::shared_ptr<std::mutex> account_lock = store.refresh_locks().for_account(provider, email);
  std::lock_guard refreshing(*account_lock);

  // Read only once the lock is held, so a caller that waited for another refresh sends the refresh
  // token that one wrote back, not the one it replaced.
  auto refresh = load_refresh_token(store.credentials(), provider, email);
  if (!refresh) return make_err(std::move(refresh).error());

  auto answer = accounts::refresh_token(store.http(), store.api_base(), provider, refresh.value());
  if (!answer) {
    const accounts::ApiServerError& e = answer.error();
    // The first two kinds carry no usable HTTP status and return at once; Status goes on to the
    // checks below.
    switch (e.kind) {
      case accounts::ApiServerError::Kind::Transport: return make_err(SyncError::network(e.text));
      case accounts::ApiServerError::Kind::Parse: return make_err(SyncError::parse(e.text));
      case accounts::ApiServerError::Kind::Status: break;
    }
    if (e.status == 400 || e.status == 401)
      return make_err(SyncError::auth_revoked("refresh failed for " + account_text(provider, email) + " (HTTP " +
                                              std::to_string(e.status) + ")"));
    // Clamped before narrowing, so an out-of-range status cannot wrap into a misleading code:
    // 70000 becomes 65535 and -1 becomes 0.
    auto code = static_cast<std::uint16_t>(std::clamp<long>(e.status, 0, std::numeric_limits<std::uint16_t>::max()));
    return make_err(SyncError::http(code, "refresh failed for " + account_text(provider, email)));
  }

  // Asks the clock again, since waiting for the lock and the request may have taken a while since
  // `now`. At 5000 with no expires_in, the expiry is 8600.
  std::int64_t expires_at = saturating_add(store.now(), answer->expires_in.value_or(kDefaultExpiresInSeconds));

  std::string current_refresh = std::move(refresh).value();
  // Without a new token in the answer the old one stays valid for the result, and the credential
  // store is not written.
  if (answer->refresh_token) {
    auto entry =
        db::new_credential_entry(store.credentials(), accounts::refresh_token_entry_name(provider, email));
    if (!entry) return make_err(SyncError::database("keyring init: " + entry.error().message));
    auto written = entry->write(*answer->refresh_token);
    // Returns before the cache is touched, so an access token is not cached when its rotated
    // refresh token could not be saved.
    if (!written) return make_err(SyncError::database("keyring store: " + written.error().message));
    current_refresh = *answer->refresh_token;
  }

  // Has to come before the return below, which moves the access token out of `answer`.
  store.cache(provider, email, {answer->access_token, expires_at});
  return AccountTokens{std::move(answer->access_token), std::move(current_refresh), std::string(provider),
                       std::string(email), expires_at};
}

// The returned function shares ownership of the store and keeps it alive. It answers false for a
// listed account and true after calling add_account, which repeats the check under its lock
// because accounts() gave only a copy.
accounts::OAuthCompleteHandler::AddToPoller add_to_token_store(std::shared_ptr<KeychainTokenStore> store) {
  return [store = std::move(store)](const db::AccountRef& account) {
    for (const auto& [email, provider] : store->accounts()) {
      if (email == account.email && provider == account.provider) return false;
    }
    store->add_account(account.email, account.provider);
    return true;
  };
}

}  // namespace dorv::sync
