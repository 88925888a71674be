/*
 * Narrows SQLite column values to the C++ types callers need, passing on Statement's error text
 * unchanged and writing its own only for values refused here.
 */
#include "db/column_read.h"

#include <chrono>
#include <limits>
#include <variant>

#include <fmt/format.h>

namespace dorv::db {

Result<std::int32_t, std::string> get_i32(const Statement& stmt, int col) {
  auto value = stmt.get_int(col);
  if (!value) return make_err(std::move(value).error());
  // Compared in 64 bits before the cast: 2147483648 is refused, where the cast alone would give
  // -2147483648.
  if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
    return make_err(fmt::format("Integral value out of range at index: {}, value: {}", col, *value));
  return static_cast<std::int32_t>(*value);
}

Result<bool, std::string> get_flag(const Statement& stmt, int col) {
  // The range check comes first, so 4294967296 is an error, not true.
  auto value = get_i32(stmt, col);
  if (!value) return make_err(std::move(value).error());
  return *value != 0;
}

Result<double, std::string> get_double(const Statement& stmt, int col) {
  const SqlValue value = stmt.get_value(col);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  // Integers beyond 2^53 in magnitude may be rounded.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return make_err(fmt::format("Invalid column type at index: {}: expected a number", col));
}

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Truncates: 1999.6 ms becomes 1999.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace dorv::db
