#pragma once

#include <cstdint>

namespace dorv::testing {

// The first of `count` consecutive loopback ports that nobody holds right now, picked at random below the
// kernel's ephemeral range, so tests that need a fixed range of ports (rather than port 0) do not meet
// those of another test program running at the same time, nor ports the kernel hands out for outgoing
// connections. Each port was bound and released again; the caller binds it soon after. Throws when no
// free range turns up within a few hundred tries.
std::uint16_t free_port_range(std::uint16_t count);

}  // namespace dorv::testing
