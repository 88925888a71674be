/*
 * Checks that random bytes come from the system and that a failing source leads to the fallback or
 * to an error. The sources are passed in as functions, so a test can force a failure.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

using namespace dorv::platform;
using dorv::Result;

TEST(RandomBytes, FillsFromTheSystemAndDiffersBetweenCalls) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte results are equal with a chance of 1 in 2 to the 256th.
  EXPECT_NE(*a, *b);
  std::array<std::uint8_t, 64> buf{};
  ASSERT_TRUE(detail::urandom_source(buf).ok());
  EXPECT_TRUE(std::any_of(buf.begin(), buf.end(), [](std::uint8_t x) { return x != 0; }));
}

TEST(RandomBytes, FallsBackThenFailsRatherThanAnsweringZeros) {
  auto failing = [](std::span<std::uint8_t> out) -> Result<void, std::string> {
    std::fill(out.begin(), out.end(), 0x5a);  // a source that wrote part of its output, then failed
    return dorv::make_err(std::string("source down"));
  };
  auto constant = [](std::span<std::uint8_t> out) -> Result<void, std::string> {
    std::fill(out.begin(), out.end(), 7);
    return {};
  };
  std::array<std::uint8_t, 8> buf{};
  ASSERT_TRUE(detail::random_bytes_from(buf, failing, constant).ok());
  // The 7 shows that the fallback overwrote the 0x5a bytes left by the failed source.
  EXPECT_EQ(buf[0], 7);

  auto both = detail::random_bytes_from(buf, failing, failing);
  ASSERT_FALSE(both.ok());
  // Both messages are kept, in the order the sources were tried.
  EXPECT_EQ(both.error(), "source down; source down");
}
