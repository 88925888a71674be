#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

// Crash markers, safe mode and the crash report.
//
// Two files in the data directory tell how the previous run ended: `.launching` (a start is under
// way) and `.crashed` (the previous run failed). When either is found at start, that one run is a
// safe-mode run (no background poller). A fatal error appends a report to `crash.log` and writes
// `.crashed`; a native crash signal writes `.crashed` only.
namespace dorv::app::crash {

inline constexpr std::string_view kLogTarget = "dorv_desktop_lib::crash";
// The exit code of a process that ended with a fatal error.
inline constexpr int kFatalExitCode = 101;

// Shared state: the data directory and the outcome of the marker check.
struct CrashState {
  std::filesystem::path data_dir;
  bool safe_mode = false;
};

// $XDG_DATA_HOME/io.dorv.desktop, else ~/.local/share/io.dorv.desktop, else the relative
// io.dorv.desktop under the current directory when neither can be resolved.
std::filesystem::path resolve_data_dir();

// Creates `data_dir` (mode 0700), examines and rewrites the markers, stores the outcome in the
// process-wide safe-mode flag and answers it. Never fails: file errors are ignored.
// Threads: main thread, before any other thread of the program exists.
CrashState check_crash_markers(const std::filesystem::path& data_dir);
CrashState check_crash_markers();

// The process-wide safe-mode flag, false until check_crash_markers stored its outcome.
bool safe_mode();

// Removes `.launching` and `.crashed`; every failure is ignored.
void remove_crash_markers(const std::filesystem::path& data_dir);

struct SourceLocation {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

// One fatal error: its text message, if any, and where it happened, if known.
struct FatalError {
  std::optional<std::string> message;
  std::optional<SourceLocation> location;
};

// RFC 3339 in UTC with "+00:00": no fraction for whole seconds, else 3, 6 or 9 digits.
std::string format_rfc3339(std::chrono::system_clock::time_point t);

// "[time] PANIC: panicked at F:L:C:\nmessage\nLocation: Some(Location { ... })\n\n".
std::string format_crash_report(std::chrono::system_clock::time_point t, const FatalError& error);

// Logs the report, appends it to crash.log and writes `.crashed` = "panic". Never fails.
void write_crash_report(const std::filesystem::path& data_dir, const FatalError& error);

// Makes write_crash_report (with its own copy of `data_dir`) the process's fatal-error hook, in place
// of the default one (which only prints to the standard error stream), and arms the handler of
// SIGSEGV, SIGABRT and SIGBUS, which writes `.crashed` = "panic" before the default action runs.
void install_fatal_error_hook(std::filesystem::path data_dir);

// Routes uncaught exceptions (std::terminate) through the fatal-error path. Called once at start.
void install_terminate_handler();

// Runs the current fatal-error hook and ends the process with exit code 101.
// Threads: any; the hook runs on the calling thread.
[[noreturn]] void fatal_error(std::string message, std::source_location where = std::source_location::current());
[[noreturn]] void fatal_error(const FatalError& error);

}  // namespace dorv::app::crash
