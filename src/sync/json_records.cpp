/*
 * Reads typed values out of a parsed JSON tree, returning errors as text; parsing and scalar
 * checks are delegated to the platform reader. A caller parses, checks for an object, picks
 * members, then converts them.
 */
#include "sync/json_records.h"

#include "platform/json_reader.h"

namespace dorv::sync::json_records {

Result<json, Error> parse(std::string_view text) {
  return platform::parse_json_strict(text);
}

Error type_error(const json& found, std::string_view expected) { return platform::json_type_error(found, expected); }

Result<void, Error> expect_object(const json& value, std::string_view record) {
  if (!value.is_object()) return make_err(type_error(value, "struct " + std::string(record)));
  return {};
}

const json* optional_member(const json& object, std::string_view key) {
  // find on a non-object gives end(), so without expect_object first a wrong type would look like
  // an absent key.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into `object`, so it is valid only while that value lives unchanged.
  return &*it;
}

Result<const json*, Error> required_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return make_err("missing field `" + std::string(key) + "`");
  return &*it;
}

Result<std::string, Error> read_string(const json& value) { return platform::read_json_string(value); }

Result<std::uint64_t, Error> read_u64(const json& value) { return platform::read_json_integer<std::uint64_t>(value); }

Result<std::vector<std::string>, Error> read_strings(const json& value) {
  return read_list<std::string>(value, read_string);
}

}  // namespace dorv::sync::json_records
