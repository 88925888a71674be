#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The page keeps its drafts, settings and sessions in browser storage, which is per origin, port
// included: the loopback server therefore tries the port it bound last time first.
namespace dorv::server {

// The port stored in `{data_dir}/loopback-port`: one decimal number from 1 to 65535, an optional
// line feed after it. Anything else (or no file) is none.
std::optional<std::uint16_t> read_last_port(const std::filesystem::path& data_dir);

// Stores `port` there (written beside and renamed over, mode 0600); failures are ignored: the next
// start then simply begins with the default port.
void remember_port(const std::filesystem::path& data_dir, std::uint16_t port);

}  // namespace dorv::server
