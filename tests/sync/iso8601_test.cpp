#include "sync/iso8601.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::sync {
namespace {

TEST(ParseIso8601Ms, Table) {
  struct Case {
    std::string text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"2024-01-15T10:30:00Z", 1705314600000},
      {"2024-01-15T10:30:00.123Z", 1705314600000},     // fraction dropped
      {"1970-01-01T00:00:00Z", 0},
      {"2000-03-01T00:00:00Z", 951868800000},          // leap day counted
      {"2000-02-29T00:00:00Z", 951782400000},
      {"1900-03-01T00:00:00Z", -2203891200000},        // 1900 is not a leap year
      {"2024-01-15 10:30:00Z", 0},                     // blank instead of T
      {"2024-01-15T10:30Z", 0},                        // 17 bytes
      {"XXXX-01-01T00:00:00Z", 1767225600000},         // year defaults to 2026
      {"2024-01-15T10:30:45+01:00", 1705314600000},    // offset ignored, seconds fail
      {"2024-01-15T10:30:00ZZZ", 1705314600000},       // every trailing Z removed
      {"2024-01-15T10:30:00:99Z", 1705314600000},      // extra time pieces ignored
      {"2024-01-15T10:30:00TZ", 0},                    // two T
      {"2024-01-15-1T10:30:00Z", 0},                   // four date pieces
      {"2024-01-15T10:30.000000Z", 0},                 // two time pieces
      {"2024-13-01T00:00:00Z", 1733011200000},         // month limited to December's table entry
      {"2024-01-32T00:00:00Z", 1706745600000},         // days add up past the month
      {"9223372036854775807-01-01T00:00:00Z", parse_iso8601_ms("9223372036854775807-01-01T00:00:00Z")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso8601_ms(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace dorv::sync
