/*
 * Tells from two marker files whether the previous run ended badly, and records fatal errors for
 * the next start to find. A start examines the old markers, then leaves `.launching` in place
 * until remove_crash_markers deletes it. Explicit failures and uncaught exceptions meet in
 * fatal_error, which runs the installed hook, or prints to stderr if there is none, and exits.
 * Native signals bypass that path and use a handler that relies on a path buffer filled
 * beforehand.
 */
#include "app/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/debug_text.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dorv::app::crash {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_safe_mode{false};

// The installed hook's data directory; null while the default hook applies. Set once, never freed,
// so a hook running on another thread never sees it go away.
std::atomic<const fs::path*> g_hook_dir{nullptr};

// Paths for the signal handler, prepared in advance: the handler may only make async-signal-safe calls.
char g_crashed_path[4096];
std::atomic<bool> g_signal_armed{false};

// Best effort: if the file cannot be opened the stream is in a failed state and the write does
// nothing, without throwing.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}


std::string describe(const FatalError& error) {
  std::string d = "panicked";
  if (error.location) d += fmt::format(" at {}:{}:{}", error.location->file, error.location->line, error.location->column);
  if (error.message) d += ":\n" + *error.message;
  return d;
}

void default_hook(const FatalError& error) {
  std::string text = "dorv: " + describe(error) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Runs in a process whose heap or locks may be broken, so it sticks to plain system calls and
// builds no strings. Restoring the default action and raising the signal again lets the process
// still die of the original signal.
extern "C" void on_crash_signal(int sig) {
  int fd = ::open(g_crashed_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, "panic", 5);
    (void)ignored;
    ::close(fd);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void arm_crash_signals(const fs::path& data_dir) {
  std::string path = (data_dir / ".crashed").string();
  // A path that does not fit with its terminating NUL leaves the signals at their previous
  // handling.
  if (path.size() >= sizeof g_crashed_path) return;
  // The buffer must be complete before sigaction, since a signal may arrive as soon as the handler
  // is in place.
  std::memcpy(g_crashed_path, path.c_str(), path.size() + 1);
  struct sigaction sa {};
  sa.sa_handler = on_crash_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND makes a second fault of the same kind inside the handler fatal at once;
  // SA_NODEFER leaves the signal unblocked, so the handler's own raise takes effect immediately.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) ::sigaction(sig, &sa, nullptr);
  g_signal_armed = true;
}

}  // namespace

fs::path resolve_data_dir() { return platform::data_dir_or_current(); }

CrashState check_crash_markers(const fs::path& data_dir) {
  // Comes first because writing a marker does not create a missing directory.
  platform::secure_data_dir(data_dir);
  // The error_code overloads do not throw; a failed exists counts as "not there".
  std::error_code ec;
  const fs::path launching = data_dir / ".launching";
  const fs::path crashed = data_dir / ".crashed";
  bool safe = false;
  // Checked before `.crashed`, so if both are present the crash marker's content is replaced by
  // "incomplete_launch".
  if (fs::exists(launching, ec)) {
    log::warn(kLogTarget, "Detected incomplete previous launch, entering safe mode");
    write_file(crashed, "incomplete_launch");
    fs::remove(launching, ec);
    safe = true;
  } else if (fs::exists(crashed, ec)) {
    log::warn(kLogTarget, "Previous crash detected, entering safe mode");
    safe = true;
  }
  // Written only after the check, or every start would take its own marker for an unfinished
  // earlier launch. An existing `.crashed` stays until remove_crash_markers runs.
  write_file(launching, "");
  g_safe_mode.store(safe);
  return CrashState{data_dir, safe};
}

CrashState check_crash_markers() { return check_crash_markers(resolve_data_dir()); }

bool safe_mode() { return g_safe_mode.load(); }

void remove_crash_markers(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(data_dir / ".launching", ec);
  fs::remove(data_dir / ".crashed", ec);
}

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns_total / 1'000'000'000;
  auto nanos = ns_total % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: half a second before the
  // epoch gives 0 s and -500,000,000 ns, corrected to -1 s and 500,000,000 ns, which prints as
  // 23:59:59.500.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Picks the shortest form that loses nothing: 250,000,000 ns prints .250, while 250,000 ns
  // prints .000250.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

std::string format_crash_report(std::chrono::system_clock::time_point t, const FatalError& error) {
  std::string location = "None";
  if (error.location)
    location = fmt::format("Some(Location {{ file: {}, line: {}, column: {} }})", platform::debug_quoted(error.location->file),
                           error.location->line, error.location->column);
  return "[" + format_rfc3339(t) + "] PANIC: " + describe(error) + "\nLocation: " + location + "\n\n";
}

void write_crash_report(const fs::path& data_dir, const FatalError& error) {
  const std::string report = format_crash_report(std::chrono::system_clock::now(), error);
  log::error(kLogTarget, "{}", report);
  // Each report gets its own append handle, so reports of several threads never interleave mid-file.
  int fd = ::open((data_dir / "crash.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop continues from where it stopped. An
    // interrupted call is repeated; another failure drops the rest of the report.
    while (done < report.size()) {
      ssize_t n = ::write(fd, report.data() + done, report.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  // Written even when crash.log could not be opened, because the next start looks at this marker
  // and not at the log.
  write_file(data_dir / ".crashed", "panic");
}

void install_fatal_error_hook(fs::path data_dir) {
  // Must precede the next line, which moves data_dir away.
  arm_crash_signals(data_dir);
  g_hook_dir.store(new fs::path(std::move(data_dir)));  // lives for the rest of the process
}

[[noreturn]] void fatal_error(const FatalError& error) {
  // Per thread, so a second thread that fails meanwhile still runs the hook for its own error. It
  // is never reset, as this function does not return.
  thread_local bool in_hook = false;  // a failure inside the hook itself must not recurse
  if (!in_hook) {
    in_hook = true;
    if (const fs::path* dir = g_hook_dir.load())
      write_crash_report(*dir, error);
    else
      default_hook(error);
  }
  // _Exit runs no static destructors or atexit handlers and need not flush streams, so stderr is
  // flushed by hand.
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

// The default for `where` is evaluated at the call, so it names the caller's position.
[[noreturn]] void fatal_error(std::string message, std::source_location where) {
  fatal_error(FatalError{std::move(message), SourceLocation{where.file_name(), where.line(), where.column()}});
}

void install_terminate_handler() {
  std::set_terminate([] {
    FatalError error;
    // Null when terminate was called with no exception in flight; the report then has no message.
    // Rethrowing is how the type is found, and one not derived from std::exception also leaves the
    // message empty. The throw position is unknown, so the location reads "None".
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        error.message = e.what();
      } catch (...) {
      }
    }
    fatal_error(error);
  });
}

}  // namespace dorv::app::crash
