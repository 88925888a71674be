#pragma once

#include <string>

#include "commands/invocation.h"

namespace dorv::db {
class DbState;
}

// Sync settings and the connected accounts list. Run on the command thread.
namespace dorv::commands {

// The sync switches as one object.
CommandResult get_sync_settings(db::DbState& db);
// Sets one switch of the fixed list to on or off; answers null.
CommandResult update_sync_setting(db::DbState& db, std::string key, bool value);
// Array of account objects.
CommandResult get_connected_accounts(db::DbState& db);

}  // namespace dorv::commands
