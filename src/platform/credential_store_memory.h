#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace dorv::platform {

// A CredentialStore that keeps its entries in this object, for tests and for runs without a keyring.
// It can be told to fail an operation with a store error, to exercise the callers' failure paths.
// Threads: any; one mutex guards everything.
class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Op { Read, Write, Remove };

  Result<std::string, CredentialError> read(std::string_view service, std::string_view user) override;
  Result<void, CredentialError> write(std::string_view service, std::string_view user,
                                      std::string_view secret) override;
  Result<void, CredentialError> remove(std::string_view service, std::string_view user) override;

  // From now on `op` answers CredentialError::store(text); std::nullopt makes it work again.
  void fail(Op op, std::optional<std::string> text);
  // Number of entries held (tests check that nothing was written).
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;  // guarded by mu_
  std::optional<std::string> fail_read_;                                // guarded by mu_
  std::optional<std::string> fail_write_;                               // guarded by mu_
  std::optional<std::string> fail_remove_;                              // guarded by mu_
};

}  // namespace dorv::platform
