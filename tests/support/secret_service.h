#pragma once

#include <cstdlib>

namespace dorv::testing {

// Whether scripts/with-keyring started an unlocked Secret Service on this run's session bus. Tests that talk
// to the real keyring skip without it, with kNoSecretService as the reason.
inline bool secret_service_ready() { return std::getenv("DORV_TEST_SECRET_SERVICE") != nullptr; }

inline constexpr const char* kNoSecretService =
    "needs an unlocked Secret Service: run under dbus-run-session -- scripts/with-keyring";

}  // namespace dorv::testing
