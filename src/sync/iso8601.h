#pragma once

#include <cstdint>
#include <string_view>

namespace dorv::sync {

// Reads a Microsoft Graph date text such as "2024-01-15T10:30:00Z" as Unix milliseconds (UTC).
// Never fails: a text shorter than 19 bytes, or one that does not split into a date of three "-" pieces
// and a time of at least three ":" pieces around exactly one "T", gives 0. A piece that is not a signed
// decimal integer takes its default (year 2026, month 1, day 1, hour/minute/second 0). Fractions of a
// second are dropped and an offset such as "+01:00" is not applied (the seconds piece then fails and
// counts as 0). Out-of-range fields are not limited: they simply add up.
std::int64_t parse_iso8601_ms(std::string_view text);

}  // namespace dorv::sync
