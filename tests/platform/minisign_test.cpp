#include "platform/minisign.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using dorv::platform::MinisignPublicKey;
using dorv::platform::MinisignSignature;
using dorv::platform::minisign_verify_file;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// Replaces line `index` of a minisign file's text.
std::string with_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Key pairs and signatures made by the real minisign command-line tool.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    run("minisign -G -W -p " + path("a.pub") + " -s " + path("a.key"));
    run("minisign -G -W -p " + path("b.pub") + " -s " + path("b.key"));
    write_file(dir_.path() / "package.tar.gz", std::string(300'000, 'p') + "end");
    run("minisign -S -s " + path("a.key") + " -m " + path("package.tar.gz") + " -x " + path("ed.minisig") +
        " -t 'dorv 0.2.0'");
    run("minisign -S -l -s " + path("a.key") + " -m " + path("package.tar.gz") + " -x " + path("legacy.minisig") +
        " -t 'dorv 0.2.0'");
  }
  std::string path(const char* name) const { return (dir_.path() / name).string(); }
  MinisignPublicKey key(const char* name) const {
    auto k = MinisignPublicKey::parse(read_file(dir_.path() / name));
    EXPECT_TRUE(k.ok());
    return k.ok() ? k.value() : MinisignPublicKey{};
  }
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
  ASSERT_EQ(unbase64(ed.substr(ed.find('\n') + 1, 100)).substr(0, 2), "ED");
  ASSERT_EQ(unbase64(legacy.substr(legacy.find('\n') + 1, 100)).substr(0, 2), "Ed");

  for (const std::string& key_text : {pub, base64(pub), pub.substr(pub.find('\n') + 1)}) {
    auto k = MinisignPublicKey::parse(key_text);
    ASSERT_TRUE(k.ok()) << key_text;
    for (const std::string& sig_text : {ed, legacy, base64(ed)}) {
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
  b_with_a_id.key_id = a.key_id;

  std::string sig_line = ed.substr(ed.find('\n') + 1);
  sig_line = sig_line.substr(0, sig_line.find('\n'));
  std::string raw = unbase64(sig_line);
  std::string other_id = raw;
  other_id[2] = static_cast<char>(other_id[2] ^ 0x01);

  struct Case {
    const char* label;
    MinisignPublicKey key;
    std::string signature;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"edited trusted comment", a, with_line(ed, 2, "trusted comment: dorv 9.9.9"),
       "Trusted comment signature verification failed"},
      {"another key", b, ed, "Signature key id "},
      {"another key claiming our id", b_with_a_id, ed, "Signature verification failed"},
      {"another key, legacy", b_with_a_id, legacy, "Signature verification failed"},
      {"wrong key id", a, with_line(ed, 1, base64(other_id)), "Signature key id "},
      {"truncated signature", a, ed.substr(0, ed.size() / 2), "Invalid signature"},
      {"truncated signature line", a, with_line(ed, 1, sig_line.substr(0, 60)), "Invalid signature"},
      {"unknown algorithm", a, with_line(ed, 1, base64("Xx" + raw.substr(2))), "Unsupported signature algorithm"},
  };
  for (const auto& c : cases) {
    auto r = verify(c.key, c.signature);
    ASSERT_FALSE(r.ok()) << c.label;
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
  for (const char* bad : {"", "not base64 at all", "untrusted comment: x\n", "RWQ=",
                          "untrusted comment: x\nRWQf6LRC\n"}) {
    auto k = MinisignPublicKey::parse(bad);
    ASSERT_FALSE(k.ok()) << bad;
    EXPECT_EQ(k.error(), "Invalid public key");
  }
}
