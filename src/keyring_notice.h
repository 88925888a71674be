#pragma once

#include <functional>
#include <string_view>

namespace dorv::platform {
class Shell;
}

namespace dorv {

inline constexpr std::string_view kNoKeyringNotice =
    "Sign-ins cannot be kept: no keyring service (Secret Service) is running, so Dorv will ask you to sign in "
    "at every start. Install or start GNOME Keyring or KWallet to stay signed in.";

// At start, on the blocking pool: when `secret_service_reachable` answers false, logs a warning and
// shows kNoKeyringNotice once (every start without a keyring would otherwise silently be a first
// launch). Nothing when a Secret Service answers.
void announce_missing_keyring(platform::Shell& shell, std::function<bool()> secret_service_reachable);

}  // namespace dorv
