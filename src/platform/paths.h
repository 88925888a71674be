#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorv::platform {

// The program's identifier: the name of its data directory (and of its credential-store service).
inline constexpr std::string_view kAppIdentifier = "io.dorv.desktop";

// The per-user data directory, where the database, the attachment cache and the crash markers live:
// $XDG_DATA_HOME/io.dorv.desktop when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/io.dorv.desktop (HOME from the environment, else the password database).
// Touches nothing on disk. Answers std::nullopt when no base folder can be resolved.
std::optional<std::filesystem::path> resolve_data_dir();

// The same rule on given values (null = unset); resolve_data_dir() feeds it the environment.
std::optional<std::filesystem::path> resolve_data_dir_from(const char* xdg_data_home, const char* home);

// Creates `dir` and its missing parents; each directory created here gets mode 0700 (only the user may
// look inside). An existing directory is no error and its mode is left alone.
// Error: the I/O error's text, e.g. "Permission denied".
Result<void, std::string> create_private_dir(const std::filesystem::path& dir);

}  // namespace dorv::platform
