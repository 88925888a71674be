#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "commands/invocation.h"
#include "config/app_config.h"
#include "platform/shell.h"

// What the program's start (app/run.h) needs of the side that owns the event loop: the desktop window,
// the headless loop or a test loop. The start lives above this layer; it hands its handlers down.
namespace dorv::desktop {

// The shell's plug-ins, in the order they are added (and initialised).
enum class Plugin { Sql, Notification, Updater, Shell, DeepLink, SingleInstance };
inline constexpr Plugin kPluginOrder[] = {Plugin::Sql,   Plugin::Notification, Plugin::Updater,
                                          Plugin::Shell, Plugin::DeepLink,     Plugin::SingleInstance};

// One event of the shell's event loop, as `on_run_event` sees it.
struct RunEvent {
  enum class Kind { ExitRequested, Exit };
  Kind kind = Kind::Exit;
  std::optional<int> code;             // ExitRequested: the exit code, when the request carries one
  std::function<void()> prevent_exit;  // ExitRequested: refuses this exit
};

// What `run` registers with the shell.
struct ShellHandlers {
  // Every command the page invokes (commands::route_invocation): answered exactly once.
  std::function<void(commands::Invocation)> invoke;
  // Called once on the main thread when the event loop is ready; a failure ends the process as a
  // fatal error ("Failed to setup app: ...") before this returns.
  std::function<void()> setup;
  std::function<void(const RunEvent&)> on_run_event;
};

// The event-loop side of a shell: the desktop window (GTK), the headless loop, or a test loop.
// `run` uses one host for the whole process. Threads: main thread, except where noted.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual platform::Shell& shell() = 0;
  // Adds a plug-in; it reads its settings from the context's `plugin_settings` when the loop starts.
  virtual void add_plugin(Plugin plugin) = 0;
  // The folder holding the page's `dist`, by the rule of find_resource_dir (platform/resource_dir.h) for both
  // hosts; nullopt when none holds it.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  // Runs the event loop on the calling thread until the application exits and answers the exit code:
  // calls `handlers.setup` once when ready, then passes every exit request and the final exit to
  // `handlers.on_run_event`. An exit request whose prevent_exit was called does not end the loop.
  virtual int run_event_loop(const config::AppContext& context, ShellHandlers handlers) = 0;
};

using ShellFactory = std::function<std::unique_ptr<ShellHost>()>;

}  // namespace dorv::desktop
