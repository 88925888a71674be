#pragma once

#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "platform/result.h"

namespace dorv::db {

// One named secret of this program in the credential store: service "io.dorv.desktop" and a user name.
// A borrowed handle: the store must outlive it. Holding one touches nothing stored.
// Threads: any (as the store).
class CredentialEntry {
 public:
  // The stored secret, or CredentialError NoEntry when nothing is stored under the name.
  Result<std::string, platform::CredentialError> read() const;
  // Creates or replaces the secret.
  Result<void, platform::CredentialError> write(std::string_view secret) const;
  // Deletes the entry; an absent entry answers NoEntry.
  Result<void, platform::CredentialError> remove() const;
  const std::string& user() const { return user_; }

 private:
  friend Result<CredentialEntry, platform::CredentialError> new_credential_entry(platform::CredentialStore&,
                                                                                 std::string_view);
  CredentialEntry(platform::CredentialStore& store, std::string user) : store_(&store), user_(std::move(user)) {}
  platform::CredentialStore* store_;
  std::string user_;
};

// The handle of the entry named `user` under this program's service. An empty user name is refused with
// a store error ("empty user name"); nothing else can fail here.
Result<CredentialEntry, platform::CredentialError> new_credential_entry(platform::CredentialStore& store,
                                                                       std::string_view user);

}  // namespace dorv::db
