#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/runtime.h"

// The dorv: link handler of this user. A sign-in that returns through a dorv: link needs one, and a
// program run from its build folder or unpacked by hand has none, so at start the program registers
// itself, as desktop programs with sign-in callbacks do, but only when no handler exists: another
// program's registration is never overwritten. Uses the desktop's own tool (xdg-mime, xdg-utils).
namespace dorv::desktop::gtk {

inline constexpr const char* kDesktopEntryName = "io.dorv.desktop.desktop";
inline constexpr const char* kLinkMimeType = "x-scheme-handler/dorv";

// The Exec value of a desktop entry that starts `executable` with the link: "{program} %u", the
// program quoted and escaped as desktop entries require when it holds reserved
// characters, '%' doubled. nullopt for a path holding control characters (no entry can carry it).
std::optional<std::string> desktop_exec_line(const std::filesystem::path& executable);

// The desktop entry text for `executable` (Name, Exec, Icon io.dorv.desktop, MimeType x-scheme-handler/dorv).
std::optional<std::string> desktop_entry_text(const std::filesystem::path& executable);

enum class LinkHandlerOutcome { AlreadyHandled, Registered };

// When `xdg-mime query default x-scheme-handler/dorv` names no handler: writes the desktop entry for
// `executable` to {XDG data home}/applications/io.dorv.desktop.desktop, the hicolor icons to
// {XDG data home}/icons/hicolor (drawn, when missing), and registers the entry with
// `xdg-mime default`. Answers AlreadyHandled (the handler's name is logged) or Registered.
// Errors: "xdg-mime is not available: {}", "cannot write the desktop entry: {}",
// "xdg-mime default failed: {}", "the program's path cannot go into a desktop entry".
// Each xdg-mime run is waited for at most 10 s and never after `cancel` fires; then it is killed and
// the error's cause reads "no answer within 10 s" or "stopped: the program is quitting".
// Threads: any; blocks on the two xdg-mime runs (run it off the main thread).
Result<LinkHandlerOutcome, std::string> register_link_handler_if_missing(const std::filesystem::path& executable,
                                                                         const platform::CancellationToken& cancel);

}  // namespace dorv::desktop::gtk
