/*
 * Fixes the text form of bytes in both directions. Encoding gives two lowercase digits for each
 * byte; decoding takes either case and returns the bytes or an exact error text. A round trip over
 * all 256 byte values ties the two together.
 */
#include "platform/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dorv::platform::hex_decode;
using dorv::platform::hex_encode;
using Bytes = std::vector<std::uint8_t>;

TEST(HexEncode, LowercaseTwoDigitsPerByte) {
  EXPECT_EQ(hex_encode(Bytes{}), "");
  // 171 is 10 * 16 + 11, hence "ab", and the zero byte keeps both its digits.
  EXPECT_EQ(hex_encode(Bytes{0, 171}), "00ab");
  EXPECT_EQ(hex_encode(Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xff}), "0123456789abcdefff");
}

TEST(HexDecode, AcceptsBothCasesAndRoundTrips) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"00ab", {0, 171}},
      {"00AB", {0, 171}},
      {"aBcD", {0xab, 0xcd}},
      {"ff00", {0xff, 0x00}},
  };
  for (const auto& c : cases) {
    auto decoded = hex_decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*hex_decode(hex_encode(all)), all);
}

// Length and position count bytes, not characters: "0é" is three bytes and therefore odd.
TEST(HexDecode, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Positions start at zero, so the blank in "00 1" is at 2. Literals such as "\x01" "0" are split
  // to keep the escape from taking in the digit after it. The byte 0xC3 read as Latin-1 is U+00C3,
  // which UTF-8 writes as C3 83.
  const Case cases[] = {
      {"abc", "Odd number of digits"},
      {"a", "Odd number of digits"},
      {"zz1", "Odd number of digits"},  // length is checked before the digits
      {"0g", "Invalid character 'g' at position 1"},
      {"g0", "Invalid character 'g' at position 0"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0x12", "Invalid character 'x' at position 1"},
      {"12-4", "Invalid character '-' at position 2"},
      {"ab\ncd", "Odd number of digits"},
      {"ab\n0", "Invalid character '\\n' at position 2"},
      {"'0", "Invalid character '\\'' at position 0"},
      {std::string("\0" "0", 2), "Invalid character '\\0' at position 0"},
      {"\x01" "0", "Invalid character '\\u{1}' at position 0"},
      {"0\xc3\xa9", "Odd number of digits"},
      {"00\xc3\xa9", "Invalid character '\xc3\x83' at position 2"},  // a non-ASCII byte reads as Latin-1
  };
  for (const auto& c : cases) {
    auto decoded = hex_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error);
  }
}
