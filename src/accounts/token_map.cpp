/*
 * Holds the connected accounts' access tokens in a vector searched by provider and address, and
 * hands out one refresh mutex per account. The vectors are touched only under their object's
 * mutex, and callers get copies or shared pointers, so nothing they hold points into guarded
 * storage.
 */
#include "accounts/token_map.h"

#include <algorithm>

namespace dorv::accounts {

std::string token_key(std::string_view provider, std::string_view email) {
  std::string key;
  key.reserve(provider.size() + 1 + email.size());
  key.append(provider).append(":").append(email);
  return key;
}

void TokenMap::insert(TokenEntry entry) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const TokenEntry& e) {
    return e.provider == entry.provider && e.email == entry.email;
  });
  // Replacing in place keeps the account's position in the list.
  if (it != entries_.end()) {
    *it = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
}

std::optional<TokenEntry> TokenMap::find(std::string_view provider, std::string_view email) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e.provider == provider && e.email == email) return e;
  return std::nullopt;
}

void TokenMap::erase(std::string_view provider, std::string_view email) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const TokenEntry& e) { return e.provider == provider && e.email == email; });
}

std::vector<std::pair<std::string, std::string>> TokenMap::accounts() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.emplace_back(e.provider, e.email);
  return out;
}

// mu_ covers just the look-up; the caller locks the returned mutex afterwards, so a slow refresh
// of one account does not block another. Entries are never removed, so later calls for the same
// account get the same mutex.
std::shared_ptr<std::mutex> RefreshLocks::for_account(std::string_view provider, std::string_view email) {
  std::string key = token_key(provider, email);
  std::lock_guard lock(mu_);
  for (auto& [k, m] : locks_)
    if (k == key) return m;
  locks_.emplace_back(std::move(key), std::make_shared<std::mutex>());
  return locks_.back().second;
}

}  // namespace dorv::accounts
