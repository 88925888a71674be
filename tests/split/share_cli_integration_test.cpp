// Cross-checks the native share format against the page's own implementation, byte for byte.
//
// The page exposes its implementation to this test through a small Node program,
// apps/win/scripts/share-cli.{mjs,js,cjs}: it reads ONE JSON request on stdin and writes ONE JSON
// answer on stdout (byte strings are arrays of integers 0..255):
//   {"op":"pad","plaintext":B,"n":N}                           -> {"padded":B}
//   {"op":"split","plaintext":B,"n":N,"k":K}                   -> {"shares":[B],"hmac_key":B,"hmac_signature":B}
//   {"op":"reconstruct","shares":[B],"indices":[I],"n":N,"k":K,"hmacKey":B,"hmacSignature":B}
//                                                              -> {"plaintext":B}
//   {"op":"hmac","key":B,"data":B}                             -> {"tag":B}
//   {"op":"tlv_encode","fields":[{"field_type":T,"value":B}]}  -> {"data":B}
//   {"op":"tlv_decode","data":B}                               -> {"fields":[{"field_type":T,"value":B}]}
// Any failure answers {"error":"<text>"}. Without the program the test is skipped.
#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "split/crypto_core.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace dorv::split {
namespace {

using nlohmann::json;

std::filesystem::path find_cli() {
  for (const char* name : {"share-cli.mjs", "share-cli.js", "share-cli.cjs"}) {
    auto path = std::filesystem::path(DORV_SOURCE_DIR) / "apps/win/scripts" / name;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

class ShareCli : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = find_cli();
    if (cli_.empty())
      GTEST_SKIP() << "apps/win/scripts/share-cli.{mjs,js,cjs} is not there yet: no cross-check with the page";
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    // The program builds itself on first use, with a Vite that refuses a second build of the same project
    // at the same time: the first call runs under a lock shared by every test program, so one builds and
    // the others wait for its result. Missing page dependencies are the program's own error.
    json probe;
    {
      const auto lock_path = std::filesystem::path(DORV_BINARY_DIR) / "share-cli-build.lock";
      platform::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(lock.valid()) << lock_path;
      ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0) << lock_path;
      probe = call({{"op", "pad"}, {"plaintext", split::Bytes{}}, {"n", 3}});
    }
    if (probe.contains("error") &&
        probe["error"].get<std::string>().find("page dependencies are not installed") != std::string::npos)
      GTEST_SKIP() << probe["error"].get<std::string>() << " (scripts/bootstrap installs them)";
    ASSERT_TRUE(probe.contains("padded")) << probe.dump();
  }

  json call(const json& request) {
    const auto in = dir_.path() / "in.json";
    const auto out = dir_.path() / "out.json";
    std::ofstream(in) << request.dump();
    const std::string cmd = "node '" + cli_.string() + "' < '" + in.string() + "' > '" + out.string() + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(status == 0 || status == 2 * 256) << cmd;  // 2: the program answered an error
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
  }

  std::filesystem::path cli_;
  testing::TempDir dir_;
};

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST_F(ShareCli, PaddingTagAndTlvAreByteIdentical) {
  std::mt19937 rng(5);
  for (std::uint32_t n : {2u, 3u, 4u, 8u, 13u, 251u}) {
    for (std::size_t len : {0u, 1u, 2u, 12u, 250u, 251u}) {
      const Bytes msg = random_bytes(rng, len);
      auto answer = call({{"op", "pad"}, {"plaintext", msg}, {"n", n}});
      EXPECT_EQ(answer.at("padded").get<split::Bytes>(), split::pad_message(msg, split::block_prime(n))) << n << "/" << len;
    }
  }
  const Bytes key = random_bytes(rng, 70), data = random_bytes(rng, 100);
  const Tag tag = hmac_sha256(key, data);
  EXPECT_EQ(call({{"op", "hmac"}, {"key", key}, {"data", data}}).at("tag").get<split::Bytes>(), split::Bytes(tag.begin(), tag.end()));

  const std::vector<split::TlvField> fields{{1, random_bytes(rng, 3)}, {0xff, {}}, {12, random_bytes(rng, 300)}};
  json jfields = json::array();
  for (const auto& f : fields) jfields.push_back({{"field_type", f.field_type}, {"value", f.value}});
  EXPECT_EQ(call({{"op", "tlv_encode"}, {"fields", jfields}}).at("data").get<split::Bytes>(), split::tlv_encode(fields));
  auto decoded = call({{"op", "tlv_decode"}, {"data", split::tlv_encode(fields)}});
  ASSERT_EQ(decoded.at("fields").size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(decoded["fields"][i].at("field_type").get<int>(), fields[i].field_type);
    EXPECT_EQ(decoded["fields"][i].at("value").get<split::Bytes>(), fields[i].value);
  }
}

// Given the same random rows and tag key, both sides write the same shares, byte for byte.
TEST_F(ShareCli, DeterministicSplitIsByteIdentical) {
  std::mt19937 rng(8);
  const std::pair<std::uint32_t, std::uint32_t> schemes[] = {{2, 2}, {3, 2}, {4, 3}, {5, 3}, {8, 5}, {13, 7}};
  for (auto [n, k] : schemes) {
    const Bytes msg = random_bytes(rng, rng() % 300);
    const std::size_t length = split::pad_message(msg, split::block_prime(n)).size();
    const Bytes key = random_bytes(rng, 32);
    std::vector<split::Bytes> rows;
    split::Bytes script = key;
    for (std::uint32_t i = 0; i + 1 < k; ++i) {
      rows.push_back(random_bytes(rng, length));
      script.insert(script.end(), rows.back().begin(), rows.back().end());
    }
    std::size_t pos = 0;
    split::RandomSource scripted = [&](std::span<std::uint8_t> out) -> Result<void, std::string> {
      for (auto& b : out) b = script.at(pos++);
      return {};
    };
    auto mine = split::split_message(msg, n, k, scripted);
    ASSERT_TRUE(mine.ok()) << mine.error();
    auto theirs = call({{"op", "split"}, {"plaintext", msg}, {"n", n}, {"k", k}, {"rows", rows}, {"hmacKey", key}});
    ASSERT_TRUE(theirs.contains("shares")) << theirs.dump();
    EXPECT_EQ(theirs["shares"].get<std::vector<split::Bytes>>(), mine->shares) << n << "/" << k;
    EXPECT_EQ(theirs["hmac_signature"].get<split::Bytes>(), mine->hmac_signature) << n << "/" << k;
  }
}

TEST_F(ShareCli, SharesOfEitherSideRebuildOnTheOther) {
  std::mt19937 rng(6);
  const std::pair<std::uint32_t, std::uint32_t> schemes[] = {{2, 2}, {3, 2}, {5, 3}, {8, 5}, {13, 13}};
  for (auto [n, k] : schemes) {
    const Bytes msg = random_bytes(rng, 1 + rng() % 200);
    std::vector<std::uint32_t> pick(n);
    for (std::uint32_t i = 0; i < n; ++i) pick[i] = i;
    std::shuffle(pick.begin(), pick.end(), rng);
    pick.resize(k);

    // Page splits, native rebuilds.
    auto theirs = call({{"op", "split"}, {"plaintext", msg}, {"n", n}, {"k", k}});
    std::vector<split::Bytes> shares;
    for (auto s : pick) shares.push_back(theirs.at("shares")[s].get<split::Bytes>());
    auto mine = split::reconstruct_shares(shares, pick, n, k, theirs.at("hmac_key").get<split::Bytes>(),
                                   theirs.at("hmac_signature").get<split::Bytes>());
    ASSERT_TRUE(mine.ok()) << n << "/" << k << ": " << mine.error();
    EXPECT_EQ(*mine, msg);

    // Native splits, page rebuilds.
    auto split = split::split_message(msg, n, k, split::system_random_source());
    ASSERT_TRUE(split.ok());
    json picked = json::array();
    for (auto s : pick) picked.push_back(split->shares[s]);
    auto rebuilt = call({{"op", "reconstruct"}, {"shares", picked}, {"indices", pick}, {"n", n}, {"k", k},
                         {"hmacKey", split->hmac_key}, {"hmacSignature", split->hmac_signature}});
    ASSERT_TRUE(rebuilt.contains("plaintext")) << rebuilt.dump();
    EXPECT_EQ(rebuilt["plaintext"].get<split::Bytes>(), msg);
  }
}

}  // namespace
}  // namespace dorv::split
