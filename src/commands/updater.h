#pragma once

#include "commands/invocation.h"

namespace dorv::platform {
class Shell;
}

// The update check and installation. Both asynchronous: each runs as a task on the run time.
namespace dorv::commands {

// Answers {"available": bool, "version": text or null, "notes": text or null}, in that order.
CommandResult check_for_update(platform::Shell& app);
// Installs the available update, emitting "update:progress"; answers null.
CommandResult install_update(platform::Shell& app);

}  // namespace dorv::commands
