#pragma once

#include "commands/invocation.h"

namespace dorv::db {
class DbState;
}

namespace dorv::commands {

// Array of BackfillStatus, one per account. Runs on the command thread.
CommandResult get_backfill_status(db::DbState& db);

}  // namespace dorv::commands
