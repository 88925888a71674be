#include "sync/json_pull.h"

#include <gtest/gtest.h>

#include "platform/json_reader.h"

namespace dorv::sync {
namespace {

// Every value read as a skipped member of an object, as an unknown key of a provider answer is.
bool pull_accepts(std::string_view text) {
  JsonPull in(text);
  return in.skip_value() && in.end();
}

// The one-pass reader refuses exactly what the general strict parser refuses: the same texts, judged by both.
TEST(JsonPull, AcceptsWhatTheStrictParserAccepts) {
  const std::string cases[] = {
      // numbers
      "0", "-0", "12", "-12", "1.5", "1e5", "1E+5", "1.5e-3", "18446744073709551616", "01", "-", "1.", ".5", "1e",
      "1e+", "+1", "0x10", "1.e3", "--1",
      // literals
      "true", "false", "null", "tru", "nul", "True", "nulll",
      // strings and escapes
      R"("")", R"("plain")", R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u20ac")", R"("\ud83d\ude00")", R"("\ud800")",
      R"("\udc00")", R"("\ud800\u0041")", R"("\u12")", R"("\x41")", R"("\uZZZZ")", "\"unterminated", "\"a\x01b\"",
      "\"caf\xc3\xa9\"", "\"\xe2\x82\xac\"", "\"\xf0\x9f\x98\x80\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"", "\"\xc3\"", "\"\xe2\x82\"", "\"\x80\"", "\"\xff\"",
      // structure
      "[]", "{}", "[1,2,[3,{}]]", R"({"a":1,"b":[true,null]})", "[1,]", "[,1]", R"({"a":1,})", R"({"a" 1})",
      "{1:2}", R"({"a":1 "b":2})", "[1 2]", " \t\r\n[ 1 , 2 ]\n ", "", "   ", "[", "{", R"({"a":)", "]",
      // members given twice, at any depth, escaped or not
      R"({"a":1,"a":2})", R"({"b":{"c":1,"c":2}})", R"([{"c":1},{"c":2}])", R"({"a":1,"\u0061":2})",
      R"({"a":{"x":1},"b":{"x":1}})",
      // what follows the value, and a leading byte order mark
      "1 2", "{} x", "\xEF\xBB\xBF{}", "{}\xEF\xBB\xBF",
  };
  for (const std::string& text : cases)
    EXPECT_EQ(pull_accepts(text), platform::parse_json_strict(text).ok()) << text;
}

// Long strings are scanned several bytes at a time: a special byte at any place of one is still seen, and
// the text read is the strict parser's.
TEST(JsonPull, ReadsASpecialByteAtAnyPlaceOfALongString) {
  const std::string specials[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\xc3\xa9", "\x01", "\x1f", "\xff", "\""};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string inner(17, 'a');
      inner.insert(at, special);
      const std::string text = "\"" + inner + "\"";
      auto strict = platform::parse_json_strict(text);
      JsonPull in(text);
      std::string value;
      const bool pulled = in.string(value) && in.end();
      ASSERT_EQ(pulled, strict.ok()) << text;
      if (pulled) {
        EXPECT_EQ(value, strict.value().get<std::string>()) << text;
      }
    }
  }
}

TEST(JsonPull, NestingLimitIsTheStrictParsers) {
  for (std::size_t depth : {JsonPull::kMaxDepth, JsonPull::kMaxDepth + 1}) {
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(pull_accepts(text), platform::parse_json_strict(text).ok()) << depth;
    EXPECT_EQ(pull_accepts(text), depth == JsonPull::kMaxDepth);
  }
  const std::string too_deep(200, '[');
  JsonPull deep(too_deep);
  EXPECT_FALSE(deep.skip_value());
  EXPECT_EQ(deep.error(), "JSON nested deeper than 128 levels");
}

TEST(JsonPull, ReadsTypedValuesAndNamesMismatches) {
  struct Case {
    std::string text;
    bool ok;
    std::string value_or_error;
  };
  const Case strings[] = {
      {R"("a\u00e9\n")", true, "a\xc3\xa9\n"},
      {"null", false, "invalid type: null, expected a string"},
      {"5", false, "invalid type: integer `5`, expected a string"},
      {"-2.5e1", false, "invalid type: floating point `-2.5e1`, expected a string"},
      {"[1]", false, "invalid type: an array, expected a string"},
      {R"({"k":"secret"})", false, "invalid type: an object, expected a string"},
      {"true", false, "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : strings) {
    JsonPull in(c.text);
    std::string out;
    EXPECT_EQ(in.string(out), c.ok) << c.text;
    EXPECT_EQ(c.ok ? out : in.error(), c.value_or_error) << c.text;
  }

  const Case numbers[] = {
      {"0", true, "0"},
      {"-0", true, "0"},
      {"18446744073709551615", true, "18446744073709551615"},
      {"18446744073709551616", false,
       "invalid value: integer `18446744073709551616`, expected an unsigned 64-bit integer (0 to 18446744073709551615)"},
      {"-1", false, "invalid value: integer `-1`, expected an unsigned 64-bit integer (0 to 18446744073709551615)"},
      {"5.0", false, "invalid type: floating point `5.0`, expected an unsigned 64-bit integer"},
      {R"("5")", false, "invalid type: a string, expected an unsigned 64-bit integer"},
  };
  for (const auto& c : numbers) {
    JsonPull in(c.text);
    std::optional<std::uint64_t> out;
    EXPECT_EQ(in.optional_u64(out), c.ok) << c.text;
    EXPECT_EQ(c.ok ? std::to_string(out.value_or(7)) : in.error(), c.value_or_error) << c.text;
  }
  JsonPull absent("null");
  std::optional<std::uint64_t> none = 3;
  EXPECT_TRUE(absent.optional_u64(none) && absent.end());
  EXPECT_FALSE(none.has_value());
}

// The walk stops at the first failure: what the callback reads after it changes nothing.
TEST(JsonPull, FirstFailureStopsTheWalk) {
  JsonPull in(R"({"a":"x","a":"y","b":"z"})");
  std::string seen;
  EXPECT_FALSE(in.object("struct R", [&](std::string_view key) {
    seen += key;
    std::string v;
    return in.string(v);
  }));
  EXPECT_EQ(seen, "a");
  EXPECT_EQ(in.error(), "duplicate member `a`");
  std::string out;
  EXPECT_FALSE(in.string(out));
  EXPECT_EQ(in.error(), "duplicate member `a`");
}

}  // namespace
}  // namespace dorv::sync
