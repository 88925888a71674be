#pragma once

#include <string_view>

namespace dorv::platform {
class Shell;
}

namespace dorv::accounts {

// Registered as shared state by the desktop host when no Secret Service answers on the session bus
// (none runs and none can be started), before the set-up step reads the keyring.
struct SecretServiceMissing {};

inline constexpr std::string_view kNoKeyringNotice =
    "Sign-ins cannot be kept: no keyring service (Secret Service) is running, so Dorv will ask you to sign in "
    "at every start. Install or start GNOME Keyring or KWallet to stay signed in.";

// When the keyring cannot be read at start: with SecretServiceMissing registered, shows kNoKeyringNotice
// once (this start), logs a warning and answers true; otherwise answers false and the caller asks for
// the keyring to be unlocked instead.
bool explain_missing_keyring(platform::Shell& shell);

}  // namespace dorv::accounts
