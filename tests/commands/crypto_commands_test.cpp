/*
 * Exercises the crypto commands through their JSON answers, pinning member order and the plain
 * number arrays that stand for bytes. Pieces of one answer are converted back to byte vectors and
 * handed to the counterpart command, so a round trip covers the conversion as well.
 */
#include <gtest/gtest.h>

#include "commands/crypto.h"

namespace dorv::commands {
namespace {

TEST(CryptoCommands, SplitResultShapeAndRoundTrip) {
  auto split = split_message({104, 105}, 3, 2);
  ASSERT_TRUE(split.ok());
  std::vector<std::string> keys;
  for (const auto& [k, v] : split->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"shares", "hmac_key", "hmac_signature"}));
  const auto shares = split->at("shares").get<std::vector<std::vector<std::uint8_t>>>();
  ASSERT_EQ(shares.size(), 3u);
  // Shares are numbered by their zero-based place in the split's array, and two of the three
  // suffice because k is 2.
  auto back = reconstruct_message({shares[1], shares[2]}, {1, 2}, 3, 2, split->at("hmac_key").get<std::vector<std::uint8_t>>(),
                                  split->at("hmac_signature").get<std::vector<std::uint8_t>>());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->dump(), "[104,105]");
  auto refused = split_message({1}, 3, 4);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "k must be in [2, n], got k=4, n=3");
}

TEST(CryptoCommands, HmacAndTlvAnswerByteArrays) {
  auto tag = compute_hmac({}, {});
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag->size(), 32u);
  EXPECT_EQ(*verify_hmac({}, {}, tag->get<std::vector<std::uint8_t>>()), true);
  // One byte longer than a tag: a wrong length answers false, not an error.
  EXPECT_EQ(*verify_hmac({}, {}, std::vector<std::uint8_t>(33, 0)), false);
  auto wire = tlv_encode({TlvField{1, {0x68, 0x69}}});
  ASSERT_TRUE(wire.ok());
  // Type 1 takes one byte, length 2 four big-endian bytes, then the value follows.
  EXPECT_EQ(wire->dump(), "[1,0,0,0,2,104,105]");
  auto fields = tlv_decode({1, 0, 0, 0, 2, 104, 105});
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ(fields->dump(), R"([{"field_type":1,"value":[104,105]}])");
  EXPECT_EQ(tlv_decode({1, 0, 0}).error(), "Truncated TLV header");
}

}  // namespace
}  // namespace dorv::commands
