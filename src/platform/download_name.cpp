/*
 * Builds the name in one pass over the last path part, copying valid characters and putting an
 * underscore for each bad byte or reserved character, then trims and shortens it. Trimming comes
 * before the length limit, so the extension is looked for in a name without trailing dots or
 * blanks.
 */
#include "platform/download_name.h"

#include <algorithm>
#include <cstdint>

namespace dorv::platform {
namespace {

constexpr std::string_view kFallback = "download";
constexpr std::string_view kReserved = "<>:\"|?*";

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<std::uint8_t>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 2 && b < 0xC2) return 0;  // overlong
  return n;
}

// The longest prefix of `s` of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // s[end] is the first byte cut off; while it is a continuation byte, the cut would split a
  // character, so it moves back.
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

bool trimmed_char(char c) { return c == ' ' || c == '.' || c == '\t'; }

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string name;
  name.reserve(suggested.size());
  for (std::size_t i = 0; i < suggested.size();) {
    const std::size_t n = utf8_sequence(suggested, i);
    if (n == 0) {
      name += '_';
      ++i;
      continue;
    }
    const char c = suggested[i];
    if (n == 1 && (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F || kReserved.find(c) != std::string_view::npos)) {
      name += '_';
    } else {
      name.append(suggested.substr(i, n));
    }
    i += n;
  }

  const auto first = std::find_if_not(name.begin(), name.end(), trimmed_char);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), trimmed_char).base();
  // For a name like "..." first is the end and last the beginning, so the comparison guards
  // against a reversed range.
  name = first < last ? std::string(first, last) : std::string();
  if (name.empty()) return std::string(kFallback);

  if (name.size() > kMaxDownloadNameBytes) {
    const auto dot = name.rfind('.');
    // The 16 bytes include the dot. A 300-byte name ending in ".pdf" keeps 196 bytes plus those 4;
    // a longer ending is cut like the rest.
    const std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    name = std::string(utf8_prefix(name, kMaxDownloadNameBytes - ext.size())) + ext;
  }
  return name;
}

}  // namespace dorv::platform
