/*
 * Turns date-time text such as 2024-03-01T00:00:00Z into Unix milliseconds by cutting it at T,
 * then at dashes and colons, reading the pieces as integers and counting days arithmetically. Text
 * of the wrong shape gives 0, the same value as the epoch itself, while a piece that is not a
 * number takes a default.
 */
#include "sync/iso8601.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace dorv::sync {
namespace {

// Empty pieces are kept, so n separators give n + 1 pieces. The pieces are views into the caller's
// text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// An optional "+" or "-", then digits only; overflow fails.
std::optional<std::int64_t> read_i64(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  // Read the magnitude as unsigned so that the most negative value still fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // The magnitude of INT64_MIN has no positive int64 counterpart to negate, so it is returned
    // directly.
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

bool is_leap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

std::int64_t parse_iso8601_ms(std::string_view text) {
  if (text.size() < 19) return 0;
  auto halves = split(text, 'T');
  if (halves.size() != 2) return 0;
  auto date = split(halves[0], '-');
  if (date.size() != 3) return 0;
  std::string_view time = halves[1];
  while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  auto clock = split(time, ':');
  if (clock.size() < 3) return 0;

  const std::int64_t year = read_i64(date[0]).value_or(2026);
  const std::int64_t month = read_i64(date[1]).value_or(1);
  const std::int64_t day = read_i64(date[2]).value_or(1);
  const std::int64_t hour = read_i64(clock[0]).value_or(0);
  const std::int64_t minute = read_i64(clock[1]).value_or(0);
  // The fraction is dropped, not rounded: 07.999 reads as 7.
  std::string_view seconds_piece = clock[2].substr(0, clock[2].find('.'));
  const std::int64_t second = read_i64(seconds_piece).value_or(0);

  static constexpr std::array<std::int64_t, 12> kDaysBefore = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // The clamp keeps the table index in range: month 0 counts as January, 13 as December.
  std::int64_t m = month - 1;
  if (m < 0) m = 0;
  if (m > 11) m = 11;
  // Computed in 128 bits and cut to 64: absurd inputs give some value, never undefined behaviour.
  __extension__ typedef __int128 I;
  __extension__ typedef unsigned __int128 U;
  I y = year;
  // The three divisions count leap days in earlier years. For 2024-03-01: 59 + 1 + 738760 + 13 - 1
  // + 1 - 719050 = 19783 days.
  I days = I(kDaysBefore[static_cast<std::size_t>(m)]) + day + 365 * y + (y - 1969) / 4 - (y - 1901) / 100 +
           (y - 1601) / 400 - 719050;
  // The sum is one day high unless this year's leap day has passed; 1970-01-01 sums to 1 and
  // becomes 0.
  if (!(month >= 3 && is_leap(year))) days -= 1;
  I ms = (days * 86400 + I(hour) * 3600 + I(minute) * 60 + second) * 1000;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<U>(ms)));
}

}  // namespace dorv::sync
