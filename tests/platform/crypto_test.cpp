/*
 * Runs SHA-256, HMAC-SHA-256, PBKDF2 and the constant-time comparison on fixed inputs. The digest
 * tests turn the result bytes into hex, so a mismatch prints readable text, and compare it with
 * published vectors. The comparison test works on byte vectors directly. The tests share no state
 * and can run in any order.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hex.h"

using namespace dorv::platform;
using Bytes = std::vector<std::uint8_t>;

namespace {
std::string hex(std::span<const std::uint8_t> b) { return hex_encode(b); }
}  // namespace

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 4231, section 4 (test case 5 tests truncation, which we never do).
TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    Bytes key;
    Bytes data;
    std::string mac;
  };
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // The key of the fourth case is the 25 bytes 0x01 to 0x19, so the loop counts from 1 and not
  // from 0.
  Bytes key25;
  for (int i = 1; i <= 25; ++i) key25.push_back(static_cast<std::uint8_t>(i));
  // A 131-byte key is longer than the 64-byte SHA-256 block, so HMAC first hashes it down to 32
  // bytes; the shorter keys are padded with zeros instead.
  const Case cases[] = {
      {Bytes(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key25, Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
            "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // The printed number counts within this table: with the RFC's case 5 left out, entries 5 and 6
  // are cases 6 and 7 there.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(hex(hmac_sha256(cases[i].key, cases[i].data)), cases[i].mac) << "test case " << i + 1;
}

// RFC 7914, section 11: PBKDF2-HMAC-SHA-256.
TEST(Pbkdf2HmacSha256, Rfc7914Vectors) {
  // 64 bytes of output take two 32-byte blocks, so the joining of blocks is covered even with a
  // single round.
  EXPECT_EQ(hex(pbkdf2_hmac_sha256(as_bytes("passwd"), as_bytes("salt"), 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(hex(pbkdf2_hmac_sha256(as_bytes("Password"), as_bytes("NaCl"), 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const Bytes a{1, 2, 3};
  EXPECT_TRUE(constant_time_equal(a, Bytes{1, 2, 3}));
  EXPECT_FALSE(constant_time_equal(a, Bytes{1, 2, 4}));
  // A prefix of a: only the length tells the two apart.
  EXPECT_FALSE(constant_time_equal(a, Bytes{1, 2}));
  EXPECT_TRUE(constant_time_equal(Bytes{}, Bytes{}));
  EXPECT_FALSE(constant_time_equal(Bytes{}, Bytes{0}));
}
