#pragma once

#include <optional>
#include <string>

namespace dorv::platform {

// Whether a Secret Service (gnome-keyring, KWallet...) can answer on the session bus: the name
// org.freedesktop.secrets has an owner, or the bus can start one on demand (an activatable name).
// `bus_address` names the bus; nullopt means the session bus of this process. False when the bus
// cannot be reached at all. Threads: any; blocks for a round trip or two.
bool secret_service_reachable(const std::optional<std::string>& bus_address = std::nullopt);

}  // namespace dorv::platform
