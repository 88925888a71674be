#pragma once

#include "commands/invocation.h"

namespace dorv::platform {
class Shell;
}

namespace dorv::commands {

// "Delete account" for this computer: services::forget_local_data on the program's data directory.
// Always answers a value, {complete, left}: `complete` is true only when nothing remains, and `left`
// lists what could not be removed, one text each.
CommandResult forget_local_data(platform::Shell& app);

}  // namespace dorv::commands
