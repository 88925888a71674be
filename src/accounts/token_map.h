#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "platform/result.h"

namespace dorv::accounts {

// One account's live access token. The refresh token is never held in memory; it lives only in the
// credential store entry "oauth-{provider}-{email}".
struct TokenEntry {
  std::string access_token;  // empty for an entry seeded at start-up
  std::string email;
  std::string provider;
  std::int64_t expires_at_ms = 0;  // Unix ms; 0 for an entry seeded at start-up
};

// The key of an account in the token map: provider, ':' and address, exactly as given.
std::string token_key(std::string_view provider, std::string_view email);

// The OAuth commands' shared state: one HTTP client for every API server call and the access tokens of
// the connected accounts. Entries keep their insertion order (the order get_connected_providers lists).
// Threads: any; one mutex guards the entries and is held for one look-up, copy or update only.
class TokenMap {
 public:
  explicit TokenMap(std::shared_ptr<platform::HttpClient> http) : http_(std::move(http)) {}

  platform::HttpClient& http() const { return *http_; }

  // Inserts or replaces the entry of (entry.provider, entry.email).
  void insert(TokenEntry entry);
  std::optional<TokenEntry> find(std::string_view provider, std::string_view email) const;
  void erase(std::string_view provider, std::string_view email);
  // (provider, email) of every entry, in insertion order.
  std::vector<std::pair<std::string, std::string>> accounts() const;

 private:
  std::shared_ptr<platform::HttpClient> http_;
  mutable std::mutex mu_;
  std::vector<TokenEntry> entries_;  // guarded by mu_
};

// One lock per account, shared by every code path that refreshes that account's access token (the
// poller's token step and the refresh command), so a rotated refresh token is never overwritten by an
// older one written by a racing refresh. Registered once as shared state.
// Threads: any.
class RefreshLocks {
 public:
  std::shared_ptr<std::mutex> for_account(std::string_view provider, std::string_view email);

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<std::mutex>>> locks_;  // guarded by mu_
};

}  // namespace dorv::accounts
