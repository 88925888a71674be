/*
 * Parses JSON strictly into a DOM and reads typed values out of it, reporting failures as text
 * instead of throwing for bad input. The parser drives a SAX builder that grows the tree in place
 * and stops at the first refusal. Readers then check the type and range of single values, while a
 * record view finds members by name in either an object or a positional array. Callers run the
 * record's check before looking members up, and prefix a reader's error with the member it came
 * from.
 */
#include "platform/json_reader.h"

#include <algorithm>
#include <utility>

namespace dorv::platform {
namespace {

using nlohmann::json;

// Builds the value like nlohmann's own DOM parser, but refuses a member key seen before in the same
// object and nesting beyond the limit; the first refusal stops the parse (returning false).
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  // The parent object is the innermost open container. Its earlier members are already placed when
  // the next key arrives, so {"a":1,"a":2} is refused at the second "a", before its value is read.
  bool key(string_t& k) override {
    json& obj = *stack_.back();
    if (obj.contains(k)) return refuse("duplicate member `" + k + "`");
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // nlohmann's text starts with "[json.exception.parse_error.101] parse error at line 1, column 2: ".
    std::string what = ex.what();
    // Cuts the library's prefix at the first ": ", since the byte position is reported here
    // instead. A text without that separator is kept whole.
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    error_ = "invalid JSON at byte " + std::to_string(position) + ": " + what;
    return false;
  }

  // Set by the first refusal or by a syntax error; empty after a parse that succeeded.
  std::optional<std::string> error_;
  json result_;

 private:
  bool refuse(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  // Places a finished value into its parent (or as the result) and answers a pointer to where it went.
  json* place(json v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return &result_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // Creates the member as null and then fills it. The key is used up here, so a nested object
    // may overwrite `pending_key_`: in {"a":{"b":1}} the inner object is already placed under "a"
    // when "b" arrives.
    json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json container) {
    // The size counts the containers already open, so with a limit of 2 "[[1]]" passes and a third
    // '[' is refused. A limit of 0 still admits a lone scalar.
    if (stack_.size() >= max_depth_) return refuse("JSON nested deeper than " + std::to_string(max_depth_) + " levels");
    // The empty container goes into the tree first and is filled through this pointer, which is
    // why closing it only pops the stack.
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  // The pointers lead into `result_`. They stay valid because only the innermost container grows,
  // and a reallocation there moves just children that are already closed.
  std::vector<json*> stack_;  // the open containers, innermost last
  std::string pending_key_;
};

std::string range_text(const std::string& name, const std::string& min, const std::string& max) {
  return name + " (" + min + " to " + max + ")";
}

}  // namespace

Result<nlohmann::json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
  StrictBuilder builder(max_depth);
  // The final `true` makes the parser refuse text after the value, such as "1 2".
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!ok || builder.error_) return make_err(builder.error_.value_or("invalid JSON"));
  // A member is not moved implicitly on return; without std::move the whole tree would be copied.
  return std::move(builder.result_);
}

// Numbers and booleans are quoted with their value, but strings, arrays and objects are named by
// kind only, so their contents stay out of error texts.
std::string describe_json(const nlohmann::json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

std::string json_type_error(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

Result<std::string, std::string> read_json_string(const nlohmann::json& v) {
  if (!v.is_string()) return make_err(json_type_error(v, "a string"));
  return v.get<std::string>();
}

Result<bool, std::string> read_json_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) return make_err(json_type_error(v, "a boolean"));
  return v.get<bool>();
}

// The first refused element ends the read, and its zero-based index leads the error; no partial
// result is returned.
Result<std::vector<std::uint8_t>, std::string> read_json_bytes(const nlohmann::json& v) {
  if (!v.is_array()) return make_err(json_type_error(v, "a byte string (an array of integers 0 to 255)"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto b = read_json_integer<std::uint8_t>(v[i]);
    if (!b) return make_err("byte string element " + std::to_string(i) + ": " + b.error());
    out.push_back(b.value());
  }
  return out;
}

namespace detail {

// Needs min <= 0 <= max, because the unsigned branch compares with `max` alone. A float is a type
// error even when whole: 1.0 is refused.
Result<std::int64_t, std::string> read_json_signed(const nlohmann::json& v, std::int64_t min, std::int64_t max,
                                                   const std::string& name) {
  // Tested first because is_number_integer() is true for unsigned values too. Reading 2^63 as
  // signed before the range check would turn it negative and could let it pass.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max))
      return make_err("invalid value: " + describe_json(v) + ", expected " +
                      range_text(name, std::to_string(min), std::to_string(max)));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < min || i > max)
      return make_err("invalid value: " + describe_json(v) + ", expected " +
                      range_text(name, std::to_string(min), std::to_string(max)));
    return i;
  }
  return make_err(json_type_error(v, name));
}

// A signed value is tested for >= 0 before its cast; otherwise -1 would become
// 18446744073709551615 and pass when `max` is that large.
Result<std::uint64_t, std::string> read_json_unsigned(const nlohmann::json& v, std::uint64_t max,
                                                      const std::string& name) {
  if (!v.is_number_integer()) return make_err(json_type_error(v, name));  // also true for number_unsigned
  // A parser stores non-negative integers as unsigned, but a value built in code may be signed.
  bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= max
                                         : v.get<std::int64_t>() >= 0 &&
                                               static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
  if (!in_range)
    return make_err("invalid value: " + describe_json(v) + ", expected " + range_text(name, "0", std::to_string(max)));
  return v.get<std::uint64_t>();
}

}  // namespace detail

JsonRecord::JsonRecord(const nlohmann::json& value, std::string_view record,
                       std::initializer_list<std::string_view> members)
    : value_(value), record_(record), members_(members) {}

// The array form must have exactly one element per listed member. The object form passes whatever
// it contains; an absent member shows up later as nullptr from find().
Result<void, std::string> JsonRecord::check() const {
  if (value_.is_object()) return {};
  if (value_.is_array()) {
    if (value_.size() != members_.size())
      return make_err("invalid length " + std::to_string(value_.size()) + ", expected " + std::string(record_) +
                      " with " + std::to_string(members_.size()) + " elements");
    return {};
  }
  return make_err(json_type_error(value_, record_));
}

// In an array the position of `key` in the member list picks the element: with members {"id",
// "name"}, "name" in [7, "x"] is element 1. A member that is present but null gives a pointer to a
// null value, not nullptr.
const nlohmann::json* JsonRecord::find(std::string_view key) const {
  if (value_.is_object()) {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }
  if (value_.is_array()) {
    auto pos = std::find(members_.begin(), members_.end(), key);
    auto index = static_cast<std::size_t>(pos - members_.begin());
    // The size test keeps a short array from being read past its end when check() has not passed.
    if (pos != members_.end() && index < value_.size()) return &value_[index];
  }
  return nullptr;
}

std::string JsonRecord::missing(std::string_view key) const {
  return "missing member `" + std::string(key) + "` of " + std::string(record_);
}

// Wrapping again at each outer record builds a path that reads from the outermost member inwards,
// with the original cause last.
std::string JsonRecord::wrap(std::string_view key, const std::string& cause) const {
  return "member `" + std::string(key) + "` of " + std::string(record_) + ": " + cause;
}

}  // namespace dorv::platform
