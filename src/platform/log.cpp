/*
 * Keeps one process-wide logger: a filter, a colour choice and an optional sink, all behind a
 * reader-writer lock, with a second lock around output. The filter text is parsed into directives
 * ordered so that a linear scan can stop at the first match. A log call first asks enabled(),
 * which scans them under the shared lock, and only then formats its message and passes it to
 * write(). write() copies the settings it needs, builds the whole line without holding a lock,
 * then hands it to the sink or stderr.
 */
#include "platform/log.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace dorv::log {
namespace {

// 0 stands for "off": below every level.
using Threshold = int;
constexpr Threshold kOff = 0;

struct Directive {
  std::string target;  // empty: the bare default
  Threshold level;
};

// Directives sorted by target length, longest first, so the first match is the most specific one.
struct Filter {
  std::vector<Directive> directives;
};

enum class Style { Auto, Always, Never };

// The one process logger's configuration. Reads take the shared lock, so logging from many threads
// does not serialise on the filter; writes of lines serialise on write_mu.
struct Logger {
  std::shared_mutex config_mu;
  // Before init_from_env() runs, this single bare directive lets errors through and nothing else.
  Filter filter{{{"", static_cast<Threshold>(Level::Error)}}};  // guarded by config_mu
  Style style = Style::Auto;                                     // guarded by config_mu
  std::function<void(std::string_view)> sink;                    // guarded by config_mu
  // Held while the sink runs, and not recursive: a sink that logs through write() would block on
  // itself.
  std::mutex write_mu;
};

// A function-local static is built on first use, and the language makes that thread-safe, so
// logging works even from other static initialisers.
Logger& logger() {
  static Logger instance;
  return instance;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "off" gives an engaged optional holding 0, while an unknown word gives nullopt; callers must
// test for presence, not for a nonzero value.
std::optional<Threshold> parse_level(std::string_view text) {
  std::string l = lower(text);
  if (l == "off") return kOff;
  if (l == "error") return static_cast<Threshold>(Level::Error);
  if (l == "warn") return static_cast<Threshold>(Level::Warn);
  if (l == "info") return static_cast<Threshold>(Level::Info);
  if (l == "debug") return static_cast<Threshold>(Level::Debug);
  if (l == "trace") return static_cast<Threshold>(Level::Trace);
  return std::nullopt;
}

// Letters, digits, underscore and colon only, so "my-app=info" ends up among the ignored
// directives.
bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
  });
}

// Parses DORV_LOG's syntax. The texts of ignored directives are collected for one warning.
Filter parse_filter(std::string_view text, std::vector<std::string>& ignored) {
  Filter f;
  constexpr std::size_t kMaxDirectives = 256;  // the variable comes from outside: bound the work
  std::size_t count = 0;
  while (!text.empty() && count < kMaxDirectives) {
    std::size_t comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    // Without a comma the part above took all the remaining text, and emptying `text` ends the
    // loop.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;
    ++count;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Level names are tried before targets: "info" sets the default level, while "net" is a
      // target opened up to Trace.
      if (auto level = parse_level(part)) {
        f.directives.push_back({"", *level});
      } else if (valid_target(part)) {
        f.directives.push_back({std::string(part), static_cast<Threshold>(Level::Trace)});
      } else {
        ignored.emplace_back(part);
      }
      continue;
    }
    std::string_view target = trim(part.substr(0, eq));
    auto level = parse_level(trim(part.substr(eq + 1)));
    if (!level || !valid_target(target)) {
      ignored.emplace_back(part);
      continue;
    }
    f.directives.push_back({std::string(target), *level});
  }
  // An empty text, or one with nothing readable in it, falls back to errors only.
  if (f.directives.empty()) f.directives.push_back({"", static_cast<Threshold>(Level::Error)});
  // Longest target first; among equal targets the later directive wins (stable sort keeps order, so
  // drop earlier duplicates).
  std::vector<Directive> unique;
  // Walking backwards keeps the last of equal targets: "a=info,a=debug" leaves only a=debug.
  for (auto it = f.directives.rbegin(); it != f.directives.rend(); ++it)
    if (std::none_of(unique.begin(), unique.end(), [&](const Directive& d) { return d.target == it->target; }))
      unique.push_back(*it);
  // "app=warn,info,app::net=debug" becomes app::net (8), app (3), then the bare default (0), which
  // must come last because it matches everything. Different targets of equal length cannot both
  // begin the same name, so their order does not matter.
  std::stable_sort(unique.begin(), unique.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  f.directives = std::move(unique);
  return f;
}

Style parse_style(std::string_view text) {
  std::string s = lower(trim(text));
  if (s == "always") return Style::Always;
  if (s == "never") return Style::Never;
  return Style::Auto;
}

// Names are padded to five characters so that the targets line up.
const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[36m";
  }
  return "";
}

std::string utc_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part within the second: 1234567 ms gives 567. It comes from the same
  // `now` as the seconds, so the two belong together.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // The reentrant form fills a local struct; write() calls this without a lock, so gmtime's shared
  // buffer would be a race.
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void apply_filter(std::string_view text) {
  std::vector<std::string> ignored;
  Filter f = parse_filter(text, ignored);
  {
    // Parsing is already finished, so readers are held up only for the move.
    std::unique_lock lock(logger().config_mu);
    logger().filter = std::move(f);
  }
  // Printed straight to stderr, so the warning appears whatever the filter or sink says.
  if (!ignored.empty()) {
    std::string list;
    for (const auto& d : ignored) list += (list.empty() ? "" : ", ") + d;
    std::fprintf(stderr, "warning: DORV_LOG: ignored directive(s) that could not be read: %s\n", list.c_str());
  }
}

}  // namespace

void init_from_env() {
  const char* filter = std::getenv("DORV_LOG");
  apply_filter(filter != nullptr ? filter : "");
  const char* style = std::getenv("DORV_LOG_STYLE");
  set_style(style != nullptr ? style : "auto");
}

void set_filter(std::string_view directives) { apply_filter(directives); }

void set_style(std::string_view style) {
  std::unique_lock lock(logger().config_mu);
  logger().style = parse_style(style);
}

void set_sink(std::function<void(std::string_view line)> sink) {
  std::unique_lock lock(logger().config_mu);
  logger().sink = std::move(sink);
}

bool enabled(Level level, std::string_view target) {
  std::shared_lock lock(logger().config_mu);
  // The first match settles it, even when it refuses: with "net=off,info", target "net::x" stops
  // at net=off, and Error (1) is not <= 0. The empty target matches every name, and a name shorter
  // than a directive's target cannot equal it.
  for (const auto& d : logger().filter.directives)
    if (target.substr(0, d.target.size()) == d.target) return static_cast<Threshold>(level) <= d.level;
  return false;
}

// Does not consult the filter; the level helpers call enabled() first, and a direct caller gets
// its line written regardless.
void write(Level level, std::string_view target, std::string_view message) {
  Style style;
  std::function<void(std::string_view)> sink;
  {
    std::shared_lock lock(logger().config_mu);
    style = logger().style;
    // Copied so the sink runs without config_mu and may itself call set_sink(). A line already
    // past this point still goes to the old sink.
    sink = logger().sink;
  }
  // Auto never colours a captured line, but Always adds the escape codes for a sink too.
  bool colour = style == Style::Always || (style == Style::Auto && sink == nullptr && ::isatty(STDERR_FILENO) == 1);
  std::string line = "[" + utc_now() + " ";
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += " ";
  line.append(target);
  line += "] ";
  line.append(message);

  std::lock_guard lock(logger().write_mu);
  if (sink) {
    sink(line);
    return;
  }
  // The newline joins the buffer so that the line goes out in a single fwrite.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace dorv::log
