/*
 * Checks version order over neighbouring pairs of a sorted list, and that malformed text is
 * refused.
 */
#include "platform/semver.h"

#include <gtest/gtest.h>

using dorv::platform::SemVer;

TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next.
  const char* ascending[] = {"0.1.9",        "0.1.50-alpha",   "0.1.50-alpha.1", "0.1.50-alpha.beta",
                             "0.1.50-beta",  "0.1.50-beta.2",  "0.1.50-beta.11", "0.1.50-rc.1",
                             "0.1.50",       "0.2.0",          "1.0.0",          "10.0.0"};
  // Comparing neighbours covers each rule once. For example beta.2 comes before beta.11 because
  // the numbers compare as numbers; as text they would swap.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = SemVer::parse(ascending[i]);
    auto higher = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata does not count in a comparison, and a leading v is accepted.
  EXPECT_EQ(*SemVer::parse("0.1.50+build.7"), *SemVer::parse("v0.1.50"));
}

TEST(SemVer, RefusesMalformedText) {
  // The last case has twenty digits and is larger than a 64-bit number can hold.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "a.b.c", "-1.2.3", "1.2.-3",
                          "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << '"' << bad << '"';
  }
}
