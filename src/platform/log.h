#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The process logger. Every line has a target (a module path under "dorv_desktop_lib", e.g.
// "dorv_desktop_lib::sync::background") and a level. The filter comes from DORV_LOG: comma-separated
// directives "target=level" or a bare "level" (prefix match on targets, the longest match wins);
// without it only errors are written. DORV_LOG_STYLE = auto | always | never controls colour.
// Never pass a secret (keys, tokens, codes, message contents) to a log call.
// Threads: any.
namespace dorv::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// Reads DORV_LOG and DORV_LOG_STYLE; safe to call more than once (the last call wins).
void init_from_env();
// Replaces the filter with `directives` (same syntax as DORV_LOG). Tests use it.
void set_filter(std::string_view directives);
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
