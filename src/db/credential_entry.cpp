/*
 * Passes each read, write and delete to the store under a fixed service name and the handle's user
 * name. The name is checked once, when the factory builds the handle, so the calls themselves do
 * not check it again.
 */
#include "db/credential_entry.h"

namespace dorv::db {

Result<std::string, platform::CredentialError> CredentialEntry::read() const {
  return store_->read(platform::kCredentialService, user_);
}

Result<void, platform::CredentialError> CredentialEntry::write(std::string_view secret) const {
  return store_->write(platform::kCredentialService, user_, secret);
}

Result<void, platform::CredentialError> CredentialEntry::remove() const {
  return store_->remove(platform::kCredentialService, user_);
}

Result<CredentialEntry, platform::CredentialError> new_credential_entry(platform::CredentialStore& store,
                                                                       std::string_view user) {
  if (user.empty()) return make_err(platform::CredentialError::store("empty user name"));
  // The name is copied, so the caller's view may end; the store is kept by address only.
  return CredentialEntry(store, std::string(user));
}

}  // namespace dorv::db
