/*
 * Entries live in an ordered map keyed by the pair of service and user, so two users of one
 * service never collide. Each operation takes the mutex first, then looks at its own failure text,
 * and only then touches the map; fail sets or clears those texts under the same mutex. Since
 * locked is not overridden, it keeps the base answer of false.
 */
#include "platform/credential_store_memory.h"

namespace dorv::platform {

Result<std::string, CredentialError> MemoryCredentialStore::read(std::string_view service, std::string_view user) {
  std::lock_guard lock(mu_);
  if (fail_read_) return make_err(CredentialError::store(*fail_read_));
  auto it = entries_.find({std::string(service), std::string(user)});
  if (it == entries_.end()) return make_err(CredentialError::no_entry());
  return it->second;
}

Result<void, CredentialError> MemoryCredentialStore::write(std::string_view service, std::string_view user,
                                                           std::string_view secret) {
  std::lock_guard lock(mu_);
  if (fail_write_) return make_err(CredentialError::store(*fail_write_));
  entries_[{std::string(service), std::string(user)}] = std::string(secret);
  return {};
}

Result<void, CredentialError> MemoryCredentialStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(mu_);
  // An armed failure returns before the erase, so the entry is still there once the operation
  // works again.
  if (fail_remove_) return make_err(CredentialError::store(*fail_remove_));
  if (entries_.erase({std::string(service), std::string(user)}) == 0) return make_err(CredentialError::no_entry());
  return {};
}

void MemoryCredentialStore::fail(Op op, std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  switch (op) {
    case Op::Read: fail_read_ = std::move(text); break;
    case Op::Write: fail_write_ = std::move(text); break;
    case Op::Remove: fail_remove_ = std::move(text); break;
  }
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace dorv::platform
