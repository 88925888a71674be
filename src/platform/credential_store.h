#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorv::platform {

// Outcome of a credential-store operation that did not succeed. "No entry" is its own kind so callers
// can tell "nothing stored" from a store that cannot be reached.
struct CredentialError {
  enum class Kind { NoEntry, Store };
  Kind kind = Kind::Store;
  std::string message;  // display text; never contains the secret

  static CredentialError no_entry() {
    return {Kind::NoEntry, "No matching entry found in secure storage"};
  }
  static CredentialError store(std::string text) { return {Kind::Store, std::move(text)}; }
  bool is_no_entry() const { return kind == Kind::NoEntry; }
};

// Named secret texts addressed by service and user name, persistent across runs.
// Writing replaces any existing secret of the same name.
// Threads: implementations are safe to call from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::string, CredentialError> read(std::string_view service, std::string_view user) = 0;
  virtual Result<void, CredentialError> write(std::string_view service, std::string_view user,
                                              std::string_view secret) = 0;
  // Deleting an absent entry answers NoEntry.
  virtual Result<void, CredentialError> remove(std::string_view service, std::string_view user) = 0;
  // Whether the entry is there but locked, so that reading it would ask the user to unlock the store
  // first. Asks nothing of the user itself: for waiting on an unlock without prompting again and again.
  // Stores that never lock answer false.
  virtual Result<bool, CredentialError> locked(std::string_view /*service*/, std::string_view /*user*/) {
    return false;
  }
};

// The service name under which every entry of this program is stored.
inline constexpr std::string_view kCredentialService = "io.dorv.desktop";

}  // namespace dorv::platform
