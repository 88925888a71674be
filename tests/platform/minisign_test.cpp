/*
 * Runs key parsing and file verification against key pairs and signatures made by the command-line
 * tool. The fixture makes two key pairs and signs one package with the first of them, in the
 * prehashed and in the legacy form. The tests pass key text and signature text through the parsers
 * and then into the file check, altering one input at a time. The package stays at one fixed path
 * that the verify helper reads, so the step that rewrites it comes after the checks that need it
 * intact.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_io.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using dorv::platform::MinisignPublicKey;
using dorv::platform::MinisignSignature;
using dorv::platform::minisign_verify_file;

namespace {

using dorv::testing::base64_decode;
using dorv::testing::base64_encode;
using dorv::testing::line_of;
using dorv::testing::read_file;
using dorv::testing::replace_line;
using dorv::testing::write_file;

// Key pairs and signatures made by the real minisign command-line tool.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv::testing::minisign_keypair(dir_.path(), "a");
    dorv::testing::minisign_keypair(dir_.path(), "b");
    // The package is 300,003 bytes long and ends in "end", so a later test can change its very
    // last byte and keep the length.
    write_file(dir_.path() / "package.tar.gz", std::string(300'000, 'p') + "end");
    dorv::testing::minisign_sign(dir_.path() / "a.key", dir_.path() / "package.tar.gz", dir_.path() / "ed.minisig",
                                 "dorv 0.2.0");
    dorv::testing::minisign_sign(dir_.path() / "a.key", dir_.path() / "package.tar.gz",
                                 dir_.path() / "legacy.minisig", "dorv 0.2.0", /*legacy=*/true);
  }
  // A gtest ASSERT cannot be used in a function that returns a value. A parse failure is therefore
  // recorded with EXPECT and the test goes on with an empty key.
  MinisignPublicKey key(const char* name) const {
    auto k = MinisignPublicKey::parse(read_file(dir_.path() / name));
    EXPECT_TRUE(k.ok());
    return k.ok() ? k.value() : MinisignPublicKey{};
  }
  // A parse error and a verification error come back through the same Result, so a caller compares
  // one message whichever step refused.
  dorv::Result<void, std::string> verify(const MinisignPublicKey& k, const std::string& sig_text) const {
    auto sig = MinisignSignature::parse(sig_text);
    if (!sig.ok()) return dorv::make_err(sig.error());
    return minisign_verify_file(k, sig.value(), dir_.path() / "package.tar.gz");
  }

  dorv::testing::TempDir dir_;
};

}  // namespace

TEST_F(Minisign, VerifiesPrehashedAndLegacySignaturesInEveryKeyForm) {
  std::string pub = read_file(dir_.path() / "a.pub");
  std::string ed = read_file(dir_.path() / "ed.minisig");
  std::string legacy = read_file(dir_.path() / "legacy.minisig");
  // Line numbers count from 0, so 1 is the signature line. Its first two decoded bytes tell the
  // two kinds apart; without this check the loops below could test one kind twice.
  ASSERT_EQ(base64_decode(line_of(ed, 1)).substr(0, 2), "ED");
  ASSERT_EQ(base64_decode(line_of(legacy, 1)).substr(0, 2), "Ed");

  // The three key forms are the whole .pub file, that file encoded once more as base64, and the
  // bare key line after its comment line.
  for (const std::string& key_text : {pub, base64_encode(pub), pub.substr(pub.find('\n') + 1)}) {
    auto k = MinisignPublicKey::parse(key_text);
    ASSERT_TRUE(k.ok()) << key_text;
    for (const std::string& sig_text : {ed, legacy, base64_encode(ed)}) {
      auto r = verify(k.value(), sig_text);
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    }
  }
}

TEST_F(Minisign, RefusesEveryForgery) {
  std::string ed = read_file(dir_.path() / "ed.minisig");
  std::string legacy = read_file(dir_.path() / "legacy.minisig");
  MinisignPublicKey a = key("a.pub");
  MinisignPublicKey b = key("b.pub");
  MinisignPublicKey b_with_a_id = b;
  // With the first key's id copied in, this key gets past the id comparison, so the signature
  // check itself has to refuse it.
  b_with_a_id.key_id = a.key_id;

  std::string sig_line = line_of(ed, 1);
  std::string raw = base64_decode(sig_line);
  std::string other_id = raw;
  // Bytes 0 and 1 name the algorithm and the key id starts at byte 2. Flipping one bit there
  // changes the id and leaves the rest as it was.
  other_id[2] = static_cast<char>(other_id[2] ^ 0x01);

  struct Case {
    const char* label;
    MinisignPublicKey key;
    std::string signature;
    std::string expected_prefix;
  };
  // The expected text shows which check refused. The shortened line keeps 60 base64 characters,
  // which is 45 bytes, where a full one needs 74: 2 for the algorithm, 8 for the key id and 64 for
  // the signature.
  const std::vector<Case> cases = {
      {"edited trusted comment", a, replace_line(ed, 2, "trusted comment: dorv 9.9.9"),
       "Trusted comment signature verification failed"},
      {"another key", b, ed, "Signature key id "},
      {"another key claiming our id", b_with_a_id, ed, "Signature verification failed"},
      {"another key, legacy", b_with_a_id, legacy, "Signature verification failed"},
      {"wrong key id", a, replace_line(ed, 1, base64_encode(other_id)), "Signature key id "},
      {"truncated signature", a, ed.substr(0, ed.size() / 2), "Invalid signature"},
      {"truncated signature line", a, replace_line(ed, 1, sig_line.substr(0, 60)), "Invalid signature"},
      {"unknown algorithm", a, replace_line(ed, 1, base64_encode("Xx" + raw.substr(2))), "Unsupported signature algorithm"},
  };
  for (const auto& c : cases) {
    auto r = verify(c.key, c.signature);
    ASSERT_FALSE(r.ok()) << c.label;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().rfind(c.expected_prefix, 0), 0u) << c.label << ": " << r.error();
  }

  // A tampered package under both signature kinds.
  write_file(dir_.path() / "package.tar.gz", std::string(300'000, 'p') + "enD");
  for (const std::string& sig : {ed, legacy}) {
    auto r = verify(a, sig);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Signature verification failed");
  }
}

TEST(MinisignKey, RefusesMalformedKeys) {
  // The cases run from empty text to a comment line with no key and to key text that is too short.
  // They share one message, so a caller cannot tell them apart.
  for (const char* bad : {"", "not base64 at all", "untrusted comment: x\n", "RWQ=",
                          "untrusted comment: x\nRWQf6LRC\n"}) {
    auto k = MinisignPublicKey::parse(bad);
    ASSERT_FALSE(k.ok()) << bad;
    EXPECT_EQ(k.error(), "Invalid public key");
  }
}
