#include "sync/mime_utils.h"

#include <gtest/gtest.h>

#include <random>

#include "sync/html_to_text_reference.h"

namespace dorv::sync {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(HtmlToText, Table) {
  const Case cases[] = {
      {"<p>Hello</p><p>World</p>", "Hello World"},
      {"<b>Hi</b>there", "Hi there"},
      {"a&lt;b &amp;&amp; c&gt;d", "a<b && c>d"},
      {"&copy; 2024", "&copy; 2024"},
      {"&#65;&#x42;&#x62;", "ABb"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#+65;", "A"},
      {"&#x+41;", "A"},
      {"&#++65;", "&#++65;"},
      {"&#X41;", "&#X41;"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      {"&#xFFFFFFF;", "&#xFFFFFFF;"},  // beyond U+10FFFF
      {"Tom &amp Jerry", "Tom &amp Jerry"},
      {"&abcdefghijk; x", "&abcdefghijk; x"},
      {"&abcdefghi; x", "&abcdefghi; x"},
      {"<script>var x = 1;</script>text", "var x = 1; text"},
      {"one\r\n\r\ntwo", "one two"},
      {"&nbsp;a&nbsp;&nbsp;b&nbsp;", "a b"},
      {"&&amp;", "&"},
      {"<a href=x?a=1&amp;b=2>link</a>", "link"},
      {"", ""},
      {" <br> \n <div></div>\t", ""},
      {"a&#10;&#xA0;&#x2003;b", "a b"},  // decoded white space collapses too
      {"caf\xc3\xa9 \xe2\x80\x83 na\xc3\xafve", "caf\xc3\xa9 na\xc3\xafve"},
      {"x&#0;y", std::string("x\0y", 3)},
      {"a;b", "a;b"},
      {"<a;b>c", "c"},
      {"&lt<b>x", "&ltbx"},  // the open reference collects characters inside the tag
      {"&lt", "&lt"},
      {"a > b", "a b"},  // a stray ">" is dropped like a tag end
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},  // invalid UTF-8 reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.in), c.out) << "input: " << c.in;
}

TEST(HtmlToText, ClosingTagAfterWhiteSpaceAddsNoSecondBlank) {
  EXPECT_EQ(html_to_text("a <b>x</b> y"), "a x y");
  EXPECT_EQ(html_to_text("<p>a</p>\n<p>b</p>"), "a b");
}

// The fused single scan against a plain two-pass transcription of the rules, on inputs dense in markup,
// references, white space of several kinds and broken UTF-8.
TEST(HtmlToText, AgreesWithTheTwoPassRulesOnGeneratedInputs) {
  const std::string pieces[] = {"<", ">", "&", ";", "#", "x", "X", "+", "a", "B", "1", "9", "f", " ", "\n", "\r\n",
                                "\t", "lt", "amp", "nbsp", "quot", "apos", "gt", "\xc2\xa0", "\xe2\x80\x83",
                                "\xc3\xa9", "\xff", "\xe2\x82", "\xf0\x9f\x98\x80", "&#x", "&#", "D800", "10FFFF"};
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    std::size_t len = rng() % 24;
    for (std::size_t k = 0; k < len; ++k) input += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(html_to_text(input), testing::reference_html_to_text(input)) << "input: " << input;
  }
}

TEST(Base64Url, DecodesOnlyStrictUnpaddedText) {
  // Both forms of the decoder, which must agree.
  auto text = [](std::string_view s) -> std::optional<std::string> {
    auto bytes = base64url_decode(s);
    std::string direct = "old content";
    const bool decoded = base64url_decode_to(s, direct);
    EXPECT_EQ(decoded, bytes.has_value()) << s;
    if (!bytes) return std::nullopt;
    EXPECT_EQ(direct, std::string(bytes->begin(), bytes->end())) << s;
    return std::string(bytes->begin(), bytes->end());
  };
  EXPECT_EQ(text(""), "");
  EXPECT_EQ(text("aGk"), "hi");
  EXPECT_EQ(text("aGVsbG8gd29ybGQ"), "hello world");
  EXPECT_EQ(text("-_8"), "\xfb\xff");
  EXPECT_EQ(text("YQ"), "a");
  EXPECT_EQ(text("YWJj"), "abc");
  EXPECT_EQ(text("YR"), std::nullopt);     // non-zero unused bits, two-character tail
  EXPECT_EQ(text("aGk="), std::nullopt);   // padding
  EXPECT_EQ(text("aGl"), std::nullopt);    // non-zero unused bits
  EXPECT_EQ(text("aGVsb"), std::nullopt);  // 4n+1 characters
  EXPECT_EQ(text("a+/k"), std::nullopt);   // standard alphabet
  EXPECT_EQ(text("aG k"), std::nullopt);
}

TEST(Utf8, StrictValidation) {
  EXPECT_TRUE(is_valid_utf8("plain caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
}

}  // namespace
}  // namespace dorv::sync
