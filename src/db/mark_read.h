#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace dorv::db {

class DbState;

// Marks every stored message that is unread and not deleted as read, in one statement (the schema's
// triggers keep the threads' unread counts and the search index current). Answers how many messages
// changed. Errors: "DB lock: {}", "mark all read failed: {}" with SQLite's text.
// Threads: any; holds the DbState lock for the one statement.
Result<std::int64_t, std::string> mark_all_read(DbState& db);

}  // namespace dorv::db
