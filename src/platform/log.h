#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The process logger. Every line has a target (a module path under "dorv_desktop_lib", e.g.
// "dorv_desktop_lib::sync::background") and a level. The filter comes from DORV_LOG: comma-separated
// directives, each "target=level", a bare "level" (the default for every target) or a bare "target"
// (every level of it). A directive's target matches every target that begins with it; the longest
// matching directive decides. A target that no directive matches is written only up to the bare
// level, or not at all when there is none. Levels: off, error, warn, info, debug, trace (any case).
// Without DORV_LOG, or with it empty, only errors are written. A directive that cannot be read is
// ignored with one warning on stderr.
// DORV_LOG_STYLE = auto (colour when stderr is a terminal) | always | never; anything else is auto.
// Lines go to stderr as "[<UTC time> <LEVEL> <target>] <message>".
// Never pass a secret (keys, tokens, codes, message contents) to a log call.
// Threads: any; a line is written whole.
namespace dorv::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// Reads DORV_LOG and DORV_LOG_STYLE; safe to call more than once (the last call wins).
void init_from_env();
// Replaces the filter with `directives` (same syntax as DORV_LOG). Tests use it.
void set_filter(std::string_view directives);
// Replaces the colour choice with `style` (same values as DORV_LOG_STYLE).
void set_style(std::string_view style);
// Sends every written line (without its newline) to `sink` instead of stderr; an empty function
// restores stderr. Tests capture log lines with it.
void set_sink(std::function<void(std::string_view line)> sink);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace dorv::log
