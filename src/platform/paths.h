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

// The data directory the program uses: resolve_data_dir(), or, when no base folder can be resolved,
// the folder io.dorv.desktop under the current directory.
std::filesystem::path data_dir_or_current();

// The same rule on given values (null = unset); resolve_data_dir() feeds it the environment.
std::optional<std::filesystem::path> resolve_data_dir_from(const char* xdg_data_home, const char* home);

// Creates `dir` and its missing parents; each directory created here gets mode 0700 (only the user may
// look inside). An existing directory is no error and its mode is left alone (see secure_data_dir).
// Error: the I/O error's text, e.g. "Permission denied".
Result<void, std::string> create_private_dir(const std::filesystem::path& dir);

// What make_dir_private found at a path.
enum class DirPrivacy {
  Private,    // a directory of ours that only we may enter (mode 0700 or narrower)
  Tightened,  // a directory of ours that was wider: it is 0700 now
  NotOurs,    // another user's directory, or not a directory at all (a link, a file): left alone
  Missing,    // nothing there, or it could not be read
};

// Narrows an existing directory of ours to mode 0700, never following a link.
DirPrivacy make_dir_private(const std::filesystem::path& dir);

// The data folder at start: creates `data_dir` and `data_dir/webview` (the webview's storage, whose
// keys WebKitGTK keeps unwrapped on disk) with mode 0700 when missing, narrows them to 0700 when they
// are ours and wider, and logs a warning when one is not ours. Never fails: the start goes on.
void secure_data_dir(const std::filesystem::path& data_dir);

}  // namespace dorv::platform
