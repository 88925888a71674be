#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace dorv::db {

// The text stored under `key` in sync_kv, or std::nullopt when there is no row. Every failure (no
// sync_kv table, a failing statement, a value that is not text) also answers std::nullopt: callers
// treat an unreadable value as an absent one.
// Threads: the caller holds the DbState lock.
std::optional<std::string> read_kv_value(Connection& conn, std::string_view key);

}  // namespace dorv::db
