#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "config/app_config.h"
#include "desktop/shell_host.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "server/mod.h"
#include "services/updater.h"

// The program's start: `run` prepares the process (logger, crash markers, shared objects), assembles
// the shell and hands the main thread to its event loop; `setup_app` wires the running application
// once the loop is ready; `on_run_event` decides what happens when the shell wants to exit.
namespace dorv::app {

inline constexpr std::string_view kLogTarget = "dorv_desktop_lib";
// The steps of a start, with their times (bench/startup reads them at debug level).
inline constexpr std::string_view kStartupTarget = "dorv_desktop_lib::startup";

// Test seams of a start; the program itself uses the defaults.
struct RunOptions {
  server::ServerOptions server;                                // port search of the loopback server
  std::chrono::milliseconds server_start_deadline{5000};        // how long set-up waits for the server
  std::function<void()> before_setup;                           // runs on the main thread before set-up
  std::function<void(platform::Shell&)> after_setup;            // runs after a successful set-up
  // Where the managed model server's runtime lives; empty: its usual folder.
  std::filesystem::path ollama_install_dir;
};

// The program's start and whole life on the main thread; answers the exit code of the event loop.
// Fatal errors end the process with exit code 101.
int run(const desktop::ShellFactory& make_host, const RunOptions& options = {});

// What `run` hands to the set-up step.
struct SetupInputs {
  std::shared_ptr<server::ServerShutdownSlot> shutdown_slot;
  platform::CancellationToken cancel;
  std::shared_ptr<platform::SyncTrigger> sync_trigger_accounts;
  std::shared_ptr<platform::SyncTrigger> sync_trigger_poller;
};

// Wires the running application: fatal-error hook, page folder, loopback server and its state, the
// update check, the managed model server's auto-start, and last the crash markers cleared. Errors: "Localhost server failed to start: {}",
// "Localhost server startup timed out: {}". Threads: main thread.
Result<void, std::string> setup_app(desktop::ShellHost& host, const SetupInputs& inputs, const RunOptions& options = {});

// Step 11: the start-up update check as a long task (its 10-second and 6-hour waits hold a thread of
// their own); it ends when the run time's shutdown token is cancelled. Nothing without UpdaterConfig.
void start_update_check(platform::Shell& shell, const services::UpdateCheckWaits& waits = {});

// Step 12: when the model server's executable exists, its auto-start as a long task whose readiness
// wait ends on the run time's shutdown token. Nothing without OllamaState or the executable.
void start_ollama_when_installed(platform::Shell& shell);

// `dist` in the resource folder when it exists there, else the relative path `dist`.
std::filesystem::path resolve_page_dir(desktop::ShellHost& host);

// Refuses exit requests without a code; on the final exit kills the managed model server (only when
// its lock is free at that moment) and signals the loopback server to stop. Waits for neither.
void on_run_event(platform::Shell& shell, const desktop::RunEvent& event, server::ServerShutdownSlot& slot);

}  // namespace dorv::app
