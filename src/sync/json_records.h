#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

// Small strict readers for the provider records of the synchroniser: a key given twice, a required key
// missing or a value of the wrong type makes the whole record unreadable; an absent or null optional key
// is absent; unknown keys are ignored. Texts never quote string contents (tokens, message text).
namespace dorv::sync::json_records {

using nlohmann::json;
using Error = std::string;

// "invalid type: {what was found}, expected {expected}".
Error type_error(const json& found, std::string_view expected);

// One JSON value from outside: duplicate members ("duplicate member `{key}`"), nesting beyond 128 levels
// and trailing text are refused.
Result<json, Error> parse(std::string_view text);

// Members of one object. `record` names it in the type error of a non-object.
Result<void, Error> expect_object(const json& value, std::string_view record);
// nullptr when absent or null.
const json* optional_member(const json& object, std::string_view key);
// "missing field `{key}`" when absent. A null value is passed on (the reader refuses it by type).
Result<const json*, Error> required_member(const json& object, std::string_view key);

Result<std::string, Error> read_string(const json& value);
Result<std::uint64_t, Error> read_u64(const json& value);
Result<std::vector<std::string>, Error> read_strings(const json& value);

// An array read element by element with `reader`.
template <class T, class Reader>
Result<std::vector<T>, Error> read_list(const json& value, Reader reader) {
  if (!value.is_array()) return make_err(type_error(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto r = reader(item);
    if (!r) return make_err(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace dorv::sync::json_records

// Declares `var` with the value of a Result-returning expression, or returns its error.
#define DORV_READ(var, expr)                                 \
  auto var##_r = (expr);                                     \
  if (!var##_r) return make_err(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()
