/*
 * Checks strict JSON reading in three steps: parsing a text, reading one value as an integer of
 * fixed width, and reading the members of an object through JsonRecord. Failures come back as
 * results with an error text, not as exceptions. The integer and record tests build their values
 * with the library's own parser, so they do not depend on parse_json_strict.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <string>

using dorv::platform::parse_json_strict;
using dorv::platform::read_json_integer;
using nlohmann::json;

TEST(JsonReader, DuplicateMembersAreRefusedAtAnyDepth) {
  // In the second text the repeated c sits in an object inside an array inside another object, so
  // names have to be tracked separately for each open object.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"a":1,"a":2})", "duplicate member `a`"},
      {R"({"x":{"b":[1,{"c":1,"c":1}]}})", "duplicate member `c`"},
      {R"([{"k":1},{"k":2,"k":3}])", "duplicate member `k`"},
  };
  for (const auto& [text, error] : refused) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // The same key in sibling objects is no duplicate; values come back as parsed.
  auto ok = parse_json_strict(R"({"a":{"k":1},"b":{"k":2},"c":[{"k":3},{"k":4}],"n":-5,"f":5.0,"s":"é"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value()["c"][1]["k"], 4);
  // 5.0 stays a float although it is whole, which is the difference the integer reader goes by.
  EXPECT_TRUE(ok.value()["f"].is_number_float());
  EXPECT_EQ(ok.value()["s"], "é");
}

TEST(JsonReader, NestingIsLimited) {
  // A depth of 3 gives "[[[]]]": each opening bracket is one level.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_strict(nested(128)).ok());
  auto deep = parse_json_strict(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "JSON nested deeper than 128 levels");
  EXPECT_FALSE(parse_json_strict(nested(100000)).ok());  // no recursion: a huge depth is refused, not a crash
  // The second argument replaces the limit: two nested objects are one level too many for 1.
  EXPECT_FALSE(parse_json_strict(R"({"a":{"b":1}})", 1).ok());
}

TEST(JsonReader, SyntaxErrorsAndTrailingContent) {
  // In order: empty, unfinished, trailing text, trailing comma, leading zero, lone surrogate, not
  // a JSON value, and a byte that is not UTF-8.
  for (const char* text : {"", "{", R"({"a":1} x)", "[1,]", "01", R"({"a":"\ud800"})", "NaN", "\"\xff\""}) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    // rfind() from position 0 tests for a prefix; the byte number itself is left open.
    EXPECT_EQ(r.error().rfind("invalid JSON at byte ", 0), 0u) << r.error();
  }
}

TEST(JsonReader, StrictIntegers) {
  struct Case {
    const char* text;
    bool u8, u32, u64, i32, i64;
  };
  // The rows sit at the ends of the ranges: 4294967295 fits u32 but not i32, and one more fits
  // only the 64-bit types. Notation counts too, so 5.0 and 1e2 are refused although they are
  // whole, while -0 is accepted as zero even for unsigned types.
  const Case cases[] = {
      {"0", true, true, true, true, true},
      {"255", true, true, true, true, true},
      {"256", false, true, true, true, true},
      {"-1", false, false, false, true, true},
      {"-0", true, true, true, true, true},
      {"5.0", false, false, false, false, false},
      {"1e2", false, false, false, false, false},
      {"1.5", false, false, false, false, false},
      {"4294967295", false, true, true, false, true},
      {"4294967296", false, false, true, false, true},
      {"2147483647", false, true, true, true, true},
      {"-2147483649", false, false, false, false, true},
      {"9223372036854775807", false, false, true, false, true},
      {"9223372036854775808", false, false, true, false, false},
      {"18446744073709551615", false, false, true, false, false},
      {"18446744073709551616", false, false, false, false, false},
      {"-9223372036854775808", false, false, false, false, true},
      {"\"7\"", false, false, false, false, false},
      {"true", false, false, false, false, false},
      {"null", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    json v = json::parse(c.text);
    EXPECT_EQ(read_json_integer<std::uint8_t>(v).ok(), c.u8) << c.text;
    EXPECT_EQ(read_json_integer<std::uint32_t>(v).ok(), c.u32) << c.text;
    EXPECT_EQ(read_json_integer<std::uint64_t>(v).ok(), c.u64) << c.text;
    EXPECT_EQ(read_json_integer<std::int32_t>(v).ok(), c.i32) << c.text;
    EXPECT_EQ(read_json_integer<std::int64_t>(v).ok(), c.i64) << c.text;
  }
  EXPECT_EQ(read_json_integer<std::int64_t>(json::parse("-9223372036854775808")).value(), INT64_MIN);
  // A detour through double would round this value up to 2^64, so equality shows that it is read
  // exactly.
  EXPECT_EQ(read_json_integer<std::uint64_t>(json::parse("18446744073709551615")).value(), UINT64_MAX);
  // Values built in code (signed storage) are held to the same ranges as parsed ones.
  EXPECT_FALSE(read_json_integer<std::uint8_t>(json(256)).ok());
  // A plain cast would turn -1 into 4294967295 and 256 into 0 for one byte.
  EXPECT_FALSE(read_json_integer<std::uint32_t>(json(-1)).ok());
}

TEST(JsonReader, RecordMembers) {
  json v = json::parse(R"({"name":"n","count":3,"note":null})");
  // flag is listed but absent from the object, and check() still passes; only required() turns its
  // absence into an error.
  dorv::platform::JsonRecord r(v, "Thing", {"name", "count", "note", "flag"});
  ASSERT_TRUE(r.check().ok());
  EXPECT_EQ(r.required("name", dorv::platform::read_json_string).value(), "n");
  // A null member and a missing one both read as no value.
  EXPECT_EQ(r.optional("note", dorv::platform::read_json_string).value(), std::nullopt);
  EXPECT_EQ(r.optional("flag", dorv::platform::read_json_bool).value(), std::nullopt);
  EXPECT_EQ(r.required("flag", dorv::platform::read_json_bool).error(), "missing member `flag` of Thing");
  EXPECT_EQ(r.required("count", dorv::platform::read_json_string).error(),
            "member `count` of Thing: invalid type: integer `3`, expected a string");
}
