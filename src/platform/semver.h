#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::platform {

// A semantic version "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]" (semver.org 2.0). Ordering follows its
// precedence rules: numbers compare numerically (0.1.50 > 0.1.9), a pre-release sorts before its
// release, build metadata is ignored.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;

  // Strict parse: no leading zeros in numbers, no empty identifiers, nothing but the grammar's
  // characters. A leading "v" is accepted, since release tags often carry one.
  static std::optional<SemVer> parse(std::string_view text);

  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace dorv::platform
