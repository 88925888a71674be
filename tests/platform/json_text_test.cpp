#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using dorv::platform::append_json_int;
using dorv::platform::append_json_string;

std::string written(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// How the bridge writes the same string as a JSON value.
std::string dumped(const std::string& text) {
  return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonText, StringEscapesTable) {
  using namespace std::string_literals;
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\x01\x1f\x0b\x7f", "\"\\u0001\\u001f\\u000b\x7f\""},
      {"crème ✓ 😀 \u2028", "\"crème ✓ 😀 \u2028\""},
      {"\x80", "\"\xEF\xBF\xBD\""},                             // a stray continuation byte
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                           // cut short at the end
      {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},                       // cut short before an ASCII byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},             // overlong: two bytes replaced one by one
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
      {"\xF0\x9F\x98\xC3\xA9", "\"\xEF\xBF\xBD\xC3\xA9\""},     // a valid character right after a cut one
      {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.text), c.expected) << dumped(c.text);
    EXPECT_EQ(written(c.text), dumped(c.text)) << c.expected;
  }
}

// Every string of up to four bytes drawn from bytes at the edges of the escaping and UTF-8 ranges is
// written exactly as the bridge dumps it.
TEST(JsonText, AgreesWithTheBridgeOnShortByteStrings) {
  const unsigned char edges[] = {0x00, 0x0a, 0x1f, 0x20, 0x22, 0x5c, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::size_t checked = 0;
  std::string text;
  auto check_all = [&](auto& self, int depth) -> void {
    ASSERT_EQ(written(text), dumped(text)) << ::testing::PrintToString(text);
    ++checked;
    if (depth == 4) return;
    for (unsigned char b : edges) {
      text.push_back(static_cast<char>(b));
      self(self, depth + 1);
      text.pop_back();
    }
  };
  check_all(check_all, 0);
  EXPECT_EQ(checked, 1u + 25 + 25 * 25 + 25 * 25 * 25 + 25 * 25 * 25 * 25);
}

// Plain text is passed over eight bytes at a time: every byte value, in every place of a longer text.
TEST(JsonText, AgreesWithTheBridgeOnEachByteInLongerText) {
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text = "abcdefghijklmnopq";
      text[at] = static_cast<char>(b);
      ASSERT_EQ(written(text), dumped(text)) << "byte " << b << " at " << at;
    }
  }
}

TEST(JsonText, Integers) {
  for (const std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1705999940000},
                               std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    std::string out = "x";
    append_json_int(out, v);
    EXPECT_EQ(out, "x" + nlohmann::ordered_json(v).dump());
  }
}

}  // namespace
