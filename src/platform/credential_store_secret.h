#pragma once

#include <string_view>

#include "platform/credential_store.h"

namespace dorv::platform {

inline constexpr std::string_view kLockedKeyringText = "Secret Service: the keyring is locked";

// The desktop's Secret Service (gnome-keyring, KWallet...) through libsecret. Each entry is one item in
// the default collection with the attributes `service` and `username`, so
//   secret-tool lookup service io.dorv.desktop username primary-email
// reads what this store wrote, and items written that way are read here. A lookup that finds no item is
// NoEntry; a D-Bus or service error is a Store error carrying libsecret's message, and an item that is
// there but locked (its unlock prompt dismissed or impossible) is the Store error kLockedKeyringText.
// Secrets and names must not contain NUL characters (refused as a Store error).
// Threads: any (libsecret's synchronous calls run their own main context).
class SecretServiceCredentialStore final : public CredentialStore {
 public:
  Result<std::string, CredentialError> read(std::string_view service, std::string_view user) override;
  Result<void, CredentialError> write(std::string_view service, std::string_view user,
                                      std::string_view secret) override;
  Result<void, CredentialError> remove(std::string_view service, std::string_view user) override;
  Result<bool, CredentialError> locked(std::string_view service, std::string_view user) override;
};

}  // namespace dorv::platform
