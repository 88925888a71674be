#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

// Strict reading of JSON from outside (provider records, command arguments): duplicate members and
// deep nesting refused, integers only when written as integers and in range, and every mismatch
// described in one plain text ("invalid type: floating point `5.0`, expected an unsigned 32-bit
// integer"). The texts never quote the content of a string, which may be a secret.
// Threads: every function is pure and safe on any thread.
namespace dorv::platform {

inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses `text` as exactly one JSON value. Refuses: a syntax error or trailing content ("invalid
// JSON at byte {n}: {what}"), an object member given twice ("duplicate member `{key}`"), and arrays
// or objects nested deeper than `max_depth` ("JSON nested deeper than {max_depth} levels").
Result<nlohmann::json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// Names what a value is, for error texts: "integer `-1`", "floating point `1.5`", "boolean `true`",
// "null", "a string", "an array", "an object".
std::string describe_json(const nlohmann::json& value);

// "invalid type: {describe_json(found)}, expected {expected}".
std::string json_type_error(const nlohmann::json& found, std::string_view expected);

// Readers of one value. Each accepts exactly its JSON type; the error is the mismatch text above.
Result<std::string, std::string> read_json_string(const nlohmann::json& value);
Result<bool, std::string> read_json_bool(const nlohmann::json& value);
// A JSON array of integers 0 to 255 (never a text or base64).
Result<std::vector<std::uint8_t>, std::string> read_json_bytes(const nlohmann::json& value);

// A JSON integer within the range of Int. A number written with a fraction or an exponent (even
// 5.0) is refused as a floating point; a value outside the range as "invalid value: integer `{v}`,
// expected {name} ({min} to {max})".
template <class Int>
Result<Int, std::string> read_json_integer(const nlohmann::json& value);

// The human name of an integer type in error texts, e.g. "an unsigned 32-bit integer".
template <class Int>
std::string integer_type_name() {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  return std::string(std::is_signed_v<Int> ? "a signed " : "an unsigned ") + std::to_string(sizeof(Int) * 8) +
         "-bit integer";
}

namespace detail {
Result<std::int64_t, std::string> read_json_signed(const nlohmann::json& value, std::int64_t min, std::int64_t max,
                                                   const std::string& name);
Result<std::uint64_t, std::string> read_json_unsigned(const nlohmann::json& value, std::uint64_t max,
                                                      const std::string& name);
}  // namespace detail

template <class Int>
Result<Int, std::string> read_json_integer(const nlohmann::json& value) {
  if constexpr (std::is_signed_v<Int>) {
    auto r = detail::read_json_signed(value, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(),
                                      integer_type_name<Int>());
    if (!r) return make_err(std::move(r).error());
    return static_cast<Int>(r.value());
  } else {
    auto r = detail::read_json_unsigned(value, std::numeric_limits<Int>::max(), integer_type_name<Int>());
    if (!r) return make_err(std::move(r).error());
    return static_cast<Int>(r.value());
  }
}

// Reads the members of one record that may come as a JSON object (members by key; unknown keys are
// ignored) or as a JSON array of its values in the record's member order. Errors:
//   not an object or array: "invalid type: {found}, expected {record}"
//   array of another length: "invalid length {n}, expected {record} with {m} elements"
//   missing required member: "missing member `{key}` of {record}"
//   member of the wrong type: "member `{key}` of {record}: {mismatch text}"
// Duplicate members cannot be seen here (a parsed json keeps one); parse_json_strict refuses them.
class JsonRecord {
 public:
  // `members` lists every member key in the record's order (it decides the array form's positions).
  // `record` names the record in error texts (e.g. "ContactUpsertPayload"). Both must outlive this.
  JsonRecord(const nlohmann::json& value, std::string_view record, std::initializer_list<std::string_view> members);

  // Checks the shape (object, or array of the right length); call before reading members.
  Result<void, std::string> check() const;

  // The member `key`, or nullptr when the object lacks it. `key` must be one of `members`.
  const nlohmann::json* find(std::string_view key) const;

  // A required member read with `reader` (one of the read_json_* functions, or any function from
  // const json& to Result<T, std::string>).
  template <class Reader>
  auto required(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const nlohmann::json&>())) {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return make_err(missing(key));
    auto r = reader(*v);
    if (!r) return make_err(wrap(key, r.error()));
    return r;
  }

  // An optional member: absent or null is nullopt; anything else is read as for required().
  template <class Reader>
  auto optional(std::string_view key, Reader reader) const
      -> Result<std::optional<std::decay_t<decltype(reader(std::declval<const nlohmann::json&>()).value())>>,
                std::string> {
    using T = std::decay_t<decltype(reader(std::declval<const nlohmann::json&>()).value())>;
    const nlohmann::json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = reader(*v);
    if (!r) return make_err(wrap(key, r.error()));
    return std::optional<T>{std::move(r).value()};
  }

 private:
  std::string missing(std::string_view key) const;
  std::string wrap(std::string_view key, const std::string& cause) const;

  const nlohmann::json& value_;
  std::string_view record_;
  std::vector<std::string_view> members_;
};

}  // namespace dorv::platform
