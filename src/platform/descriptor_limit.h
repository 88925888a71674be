#pragma once

#include <cstdint>

namespace dorv::platform {

// Raises this process's soft limit on open descriptors to its hard limit and answers the soft limit
// in force afterwards. Desktop sessions often start programs with a soft limit of 1,024 while
// allowing far more; the loopback server's connection cap is derived from the result.
// Threads: call once at start, before threads open descriptors.
std::uint64_t raise_descriptor_limit();

}  // namespace dorv::platform
