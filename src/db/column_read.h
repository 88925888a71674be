#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"
#include "platform/result.h"

// Strict column readers shared by the store's commands, on top of Statement's own, plus the clock
// they stamp rows with.
namespace dorv::db {

// A signed 32-bit integer column: an integer value in range, else an error naming the column.
Result<std::int32_t, std::string> get_i32(const Statement& stmt, int col);
// A flag: a signed 32-bit integer, true when not 0.
Result<bool, std::string> get_flag(const Statement& stmt, int col);
// A number read as double: a real value, or an integer converted.
Result<double, std::string> get_double(const Statement& stmt, int col);

// The system clock in Unix milliseconds (0 before 1970).
std::int64_t now_unix_ms();

}  // namespace dorv::db
