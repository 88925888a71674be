/*
 * Pins the application's built-in configuration: identity, content security policy, package data
 * and plugin settings, all read from app_context(). The expected texts are written out in full
 * except for the API host, which comes from api_host() so that the policy and the update endpoint
 * follow the same value. The updater key is decoded and checked for layout only.
 */
#include "config/app_config.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace dorv::config {
namespace {

// EVP_DecodeBlock turns every 4 characters into 3 bytes and counts padding as zero bytes, so the
// tail is cut by hand. The key's 152 characters give 114 bytes, and its single = brings that to
// 113. Malformed input returns an empty string.
std::string base64_decode(const std::string& text) {
  // As long as the input, which is more than the three quarters that decoding needs.
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

TEST(AppConfig, IdentityAndPolicy) {
  auto ctx = app_context();
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  const AppConfig& c = ctx->config;
  EXPECT_EQ(c.product_name, "Dorv");
  EXPECT_EQ(c.version, "0.1.50");
  EXPECT_EQ(c.identifier, "io.dorv.desktop");
  EXPECT_TRUE(c.windows.empty());
  // The URL type gives the normalised form, with a slash as the path.
  EXPECT_EQ(c.dev_server_url.buffer(), "http://localhost:5173/");
  EXPECT_EQ(c.page_build_dir, "../../apps/win/dist");
  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; frame-src 'self' blob:; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https:; font-src 'self' https://fonts.gstatic.com; "
            "connect-src 'self' http://127.0.0.1:* https://" +
                std::string(api_host()) +
                " https://oauth2.googleapis.com https://login.microsoftonline.com https://api.login.yahoo.com "
                "https://gmail.googleapis.com https://graph.microsoft.com https://www.googleapis.com "
                "https://people.googleapis.com http://localhost:*");
  EXPECT_FALSE(c.content_security_policy.ends_with(";"));

  EXPECT_EQ(ctx->package_info.name, "Dorv");
  EXPECT_EQ(ctx->package_info.package_name, "dorv-desktop");
  EXPECT_EQ(ctx->package_info.description, "Dorv secure email desktop app");
  // Versions compare by number, not as text: 50 is above 9, although the character 5 sorts before
  // 9.
  EXPECT_GT(ctx->package_info.version, *platform::SemVer::parse("0.1.9"));
}

TEST(AppConfig, PluginSettings) {
  auto ctx = app_context();
  ASSERT_TRUE(ctx.ok());
  const auto& p = ctx->config.plugin_settings;
  EXPECT_EQ(p["deep-link"], nlohmann::json::parse(R"({"desktop":{"schemes":["dorv"]}})"));
  EXPECT_EQ(p["updater"]["endpoints"],
            nlohmann::json::array({"https://" + std::string(api_host()) + "/desktop/update/{{target}}/{{current_version}}"}));

  // The key: base64 of a minisign public-key file: the comment line naming the 16-digit key id, then
  // the base64 of 42 key bytes (56 characters), each line ended by a line feed.
  const std::string key = p["updater"]["pubkey"];
  EXPECT_EQ(key.size(), 152u);
  const std::string file = base64_decode(key);
  ASSERT_EQ(file.size(), 113u);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  // The fixed text is 39 characters and the key id 16, so the line feed sits at index 55.
  EXPECT_EQ(file.find('\n'), 55u);
  // Takes off the 56 bytes of the first line with its line feed, and the final line feed.
  EXPECT_EQ(file.size() - 56 - 1, 56u);
  EXPECT_EQ(file.back(), '\n');
}

}  // namespace
}  // namespace dorv::config
