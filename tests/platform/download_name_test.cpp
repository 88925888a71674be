/*
 * Passes suggested file names to clean_download_name and checks what comes back, first against a
 * table of exact results, then with names too long for kMaxDownloadNameBytes.
 */
#include "platform/download_name.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv::platform {
namespace {

struct Case {
  std::string suggested;
  std::string expected;
};

TEST(CleanDownloadName, KeepsOnlyAPlainName) {
  // Directory parts go at either kind of slash, leading dots and outer blanks are dropped, and a
  // name with nothing left becomes "download". Bytes that are not valid UTF-8 turn into one
  // underscore each.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"Q3 report (final).xlsx", "Q3 report (final).xlsx"},
      {"../../.bashrc", "bashrc"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"   ", "download"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dir/", "download"},
      {"a\nb\r.txt", "a_b_.txt"},
      {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
      {"what?<x>:\"y\"|*.txt", "what__x___y___.txt"},
      {"  trailing dots... ", "trailing dots"},
      {"Grüße – 日本.txt", "Grüße – 日本.txt"},
      {"bad\xff\xfe.txt", "bad__.txt"},
      {"over\xc0\xaflong", "over__long"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.suggested), c.expected) << c.suggested;
}

TEST(CleanDownloadName, LongNamesKeepTheirExtensionAndWholeCharacters) {
  // 304 bytes: the cut has to come out of the run of a's, not the extension.
  const std::string long_name = std::string(300, 'a') + ".pdf";
  const std::string cleaned = clean_download_name(long_name);
  EXPECT_EQ(cleaned.size(), kMaxDownloadNameBytes);
  EXPECT_TRUE(cleaned.ends_with("aaa.pdf"));

  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "日";  // 3 bytes each
  const std::string cut = clean_download_name(wide);
  // Not an equality, since a limit that is no multiple of 3 leaves a byte or two unused.
  EXPECT_LE(cut.size(), kMaxDownloadNameBytes);
  EXPECT_EQ(cut.size() % 3, 0u) << "never half a character";
}

}  // namespace
}  // namespace dorv::platform
