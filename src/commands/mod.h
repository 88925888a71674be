#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/invocation.h"

namespace dorv::platform {
class Shell;
}

// The command dispatcher: the one handler of the page's fifty-one commands.
//
// How a shell uses it: for every call of the page it calls route_invocation() (never handle_invoke()
// directly). route_invocation keeps a copy of the call's resolver and the name, hands the invocation to
// handle_invoke, and when that answers false (unknown name) rejects the call with
// "Command {name} not found". Every call is thus answered exactly once.
//
// Threads: route_invocation/handle_invoke may be called from any thread and return at once.
// Synchronous commands run one after another on the shell's one command thread, in the order they were
// handed in (started on first use, kept in the shell's state registry). Asynchronous commands run as
// tasks on the run time's blocking pool, concurrently with each other; those that may wait long (a
// sign-in waiting for the browser, a download, the model server's readiness or its lock) each run on a
// thread of their own (Runtime::spawn_long) and end when the run time's shutdown token is cancelled, so
// neither a short command nor Quit ever waits for them. The resolver is therefore called from the
// command thread or a run-time thread; the shell marshals the answer to the page itself.
namespace dorv::commands {

// The application version, as get_app_version answers it.
inline constexpr std::string_view kAppVersion = "0.1.50";

enum class CommandMode { Sync, Async };

// The mode of command `name` (exact, case-sensitive), or nullopt when no command has that name.
// Allocates nothing.
std::optional<CommandMode> find_command_mode(std::string_view name);

// "Command {name} not found".
std::string command_not_found_text(std::string_view name);

// Takes one call of the page. Answers true when `invocation.command` is one of the fifty-one commands: the
// call is then queued (sync) or spawned (async) and will be answered once. Answers false for any other
// name, compared byte for byte; the invocation is then dropped unanswered.
// A body that throws (a programming error) is answered with "command {name} failed unexpectedly".
bool handle_invoke(platform::Shell& shell, Invocation invocation);

// What the shell calls for each call of the page: handle_invoke, plus the not-found rejection.
void route_invocation(platform::Shell& shell, Invocation invocation);

// Stops the shell's command thread: queued commands are dropped unanswered, the command running now
// is waited for, later synchronous calls are dropped too. For the shell's shutdown, before it destroys
// what the commands use. Safe to call when no command thread was started, and more than once.
void stop_command_thread(platform::Shell& shell);

}  // namespace dorv::commands
