// The asset table generator against real peers: every stored stream decoded by the brotli program,
// every script hash computed again by openssl.

#include <gtest/gtest.h>
#include <sys/random.h>

#include <cstdio>
#include <regex>
#include <set>

#include "config/asset_table_fixture.h"
#include "support/temp_dir.h"

namespace dorv::config {
namespace {

using dorv::testing::slurp;
using dorv::testing::spit;

// Returns what the command wrote to standard output. The exit status is dropped, so a missing tool
// shows up as wrong or empty output in the comparison that follows.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Forms a CSP hash source: the quoted sha256- prefix and the base64 of the raw digest. The -A flag
// keeps the base64 on one line.
std::string openssl_source(const std::filesystem::path& file) {
  std::string b64 = run("openssl dgst -sha256 -binary '" + file.string() + "' | openssl base64 -A");
  return "'sha256-" + b64 + "'";
}

// Holds one plain style element, one script loaded by src, one inline script and one empty script,
// so each kind can be told apart in the hash list.
const char* kIndex = R"(<!doctype html>
<html><head><title>Dorv</title><style>body{color:#10B981}</style>
<script type="module" src="/assets/app.js"></script></head>
<body><div id="root"></div><script>window.started = true;</script><script></script></body></html>
)";
// Covers the harder markup: an upper-case style tag with an attribute, a script inside an HTML
// comment that must be ignored, and two inline scripts with different quotes.
const char* kLanding = R"(<html><head><STYLE media="all">h1{margin:0}</STYLE></head><body>
<!-- <script>not a script</script> -->
<script>console.log("a")</script><p>x</p><script type="text/javascript">console.log('b')</script></body></html>
)";

class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dist_ = tmp_.path() / "dist";
    spit(dist_ / "index.html", kIndex);
    spit(dist_ / "landing.html", kLanding);
    // CRLF line ends on purpose: the hash test relies on them.
    spit(dist_ / "assets/app.js", "export const a = 1;\r\nconsole.log(a);\r\n");
    spit(dist_ / "assets/other.js", std::string(5000, 'x') + "\n");
    // Random bytes do not compress, which tests the size bound for stored streams.
    std::string noise(200000, '\0');
    // getrandom() may return fewer bytes than asked for, so the loop continues from where it
    // stopped.
    for (size_t got = 0; got < noise.size();) got += ::getrandom(noise.data() + got, noise.size() - got, 0);
    spit(dist_ / "photo-legal.png", noise);
    // The same bytes under a second path, to exercise the sharing of streams.
    spit(dist_ / "images/photo-legal.png", noise);
    spit(dist_ / "empty.txt", "");
    // Spaces in both folder and file name, for the shell quoting and the percent-decoding test.
    spit(dist_ / "brand assets/dorv lockup.svg", "<svg/>");
    built_ = dorv::testing::build_asset_table(dist_, tmp_.path() / "out");
    // A failed assertion in SetUp() skips the test body, so the tests can use built_ without
    // checking it.
    ASSERT_TRUE(built_);
  }

  dorv::testing::TempDir tmp_;
  std::filesystem::path dist_;
  std::unique_ptr<dorv::testing::BuiltAssetTable> built_;
};

TEST_F(AssetTableTest, EveryStreamDecodesWithTheBrotliProgramToTheFile) {
  const auto& table = *built_->table;
  auto entries = table.entries();
  ASSERT_EQ(entries.size(), 8u);
  // Collects the start address of each stream: eight entries with one identical pair leave seven
  // addresses.
  std::set<const std::uint8_t*> distinct;
  for (const auto& [key, stored] : entries) {
    distinct.insert(stored.data());
    // Holds even for empty.txt, since a brotli stream of no data still needs a header.
    ASSERT_FALSE(stored.empty()) << key;
    // Window bits 22: the stream header's first four bits read 1 then 5 (22 - 17).
    EXPECT_EQ(stored[0] & 0x0F, 0x0B) << key;
    auto stream = tmp_.path() / "stream.br";
    spit(stream, std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
    std::string decoded = run("brotli -d -c '" + stream.string() + "'");
    // The generator changes HTML, so those pages are compared only with what get() returns.
    // substr(1) drops the key's leading slash; otherwise the path join would treat it as absolute.
    std::string expected = std::string(key).ends_with(".html") ? "" : slurp(dist_ / std::string(key).substr(1));
    if (!std::string(key).ends_with(".html")) EXPECT_EQ(decoded, expected) << key;
    auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(decoded, std::string(got->begin(), got->end())) << key;
  }
  // Identical files share one stream.
  EXPECT_EQ(distinct.size(), 7u);
  EXPECT_EQ(table.stored("/photo-legal.png")->data(), table.stored("/images/photo-legal.png")->data());
  // Incompressible data grows by a few bytes only.
  EXPECT_LT(table.stored("/photo-legal.png")->size(), 200000u + 64u);
  // get() needs the full key with its leading slash. Falling back from a route to the index page
  // happens in serve_asset().
  EXPECT_FALSE(table.get("/app"));
  EXPECT_FALSE(table.get("/docs"));
  EXPECT_FALSE(table.get("index.html"));
  EXPECT_TRUE(table.get("/brand assets/dorv lockup.svg"));
}

TEST_F(AssetTableTest, HtmlStylesCarryTheNoncePlaceholderAndTheRestIsKept) {
  auto index = built_->table->get("/index.html");
  ASSERT_TRUE(index);
  std::string doc(index->begin(), index->end());
  std::string expected = kIndex;
  // Replaces the 7 characters of the tag. Comparing the whole document then shows that nothing
  // else changed.
  expected.replace(expected.find("<style>"), 7, "<style nonce=\"__DORV_STYLE_NONCE__\">");
  EXPECT_EQ(doc, expected);
  auto landing = built_->table->get("/landing.html");
  std::string l(landing->begin(), landing->end());
  // The nonce goes straight after the tag name, and the tag's case and its own attribute stay.
  EXPECT_NE(l.find("<STYLE nonce=\"__DORV_STYLE_NONCE__\" media=\"all\">"), std::string::npos);
}

TEST_F(AssetTableTest, ScriptHashesEqualOpenssl) {
  // Script files are hashed with CRLF pairs turned into LF.
  auto lf = tmp_.path() / "app-lf.js";
  // The same script as app.js with LF line ends, so openssl hashes the bytes the generator should
  // have hashed.
  spit(lf, "export const a = 1;\nconsole.log(a);\n");
  std::vector<std::string> files = {openssl_source(lf), openssl_source(dist_ / "assets/other.js")};
  // Shows that the line-end conversion matters: the file as stored on disk has a different hash.
  EXPECT_NE(files[0], openssl_source(dist_ / "assets/app.js"));
  // Writes the text without a final line feed, because a browser hashes exactly what stands
  // between the tags.
  auto inline_source = [&](const char* text) {
    auto f = tmp_.path() / "inline.js";
    spit(f, text);
    return openssl_source(f);
  };
  auto index = files;
  index.push_back(inline_source("window.started = true;"));  // the empty script element has no entry
  auto landing = files;
  // Script files come first, then inline scripts in document order. The commented-out script adds
  // no hash.
  landing.push_back(inline_source(R"(console.log("a"))"));
  landing.push_back(inline_source("console.log('b')"));
  EXPECT_EQ(built_->table->script_hashes("/index.html"), index);
  EXPECT_EQ(built_->table->script_hashes("/landing.html"), landing);
  // A key that is not a page gets the script files alone.
  EXPECT_EQ(built_->table->script_hashes("/assets/app.js"), files);
}

TEST_F(AssetTableTest, SchemeResolvesPathsAndSendsThePolicyWithFreshNonces) {
  const auto& table = *built_->table;
  // Client-side routes, the root, an empty path and a name without its extension must all end at
  // the index page.
  for (const char* path : {"/app", "/app/settings", "/docs", "/", "", "/index.html", "/index"}) {
    auto r = serve_asset(table, path);
    ASSERT_TRUE(r.ok()) << path;
    std::string body(r->body.begin(), r->body.end());
    EXPECT_NE(body.find("<div id=\"root\">"), std::string::npos) << path;
    ASSERT_TRUE(r->content_security_policy) << path;
    std::smatch m;
    // Digits in the attribute prove that the placeholder was replaced at serving time.
    ASSERT_TRUE(std::regex_search(body, m, std::regex(R"re(<style nonce="(\d+)">)re"))) << body;
    const std::string& policy = *r->content_security_policy;
    // The policy must carry the very nonce found in the body, or the browser would refuse the
    // style element.
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + m[1].str() + "';"), std::string::npos)
        << policy;
    for (const auto& h : table.script_hashes("/index.html")) EXPECT_NE(policy.find(h), std::string::npos);
    EXPECT_TRUE(policy.starts_with("default-src 'self'; frame-src 'self' blob:; script-src 'self' 'sha256-"));
    EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
  }
  auto first = serve_asset(table, "/app");
  auto second = serve_asset(table, "/app");
  EXPECT_NE(first->content_security_policy, second->content_security_policy);  // new nonce each time

  auto js = serve_asset(table, "/assets/app.js");
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(js->content_type, "text/javascript");
  // Only pages carry a policy; a script response has none.
  EXPECT_FALSE(js->content_security_policy);
  // The served script keeps its CRLF bytes: the conversion applies to hashing, not to the content.
  EXPECT_EQ(std::string(js->body.begin(), js->body.end()), slurp(dist_ / "assets/app.js"));
  EXPECT_TRUE(serve_asset(table, "/brand%20assets/dorv%20lockup.svg").ok());
}

TEST(AssetTableEmpty, NothingToServe) {
  dorv::testing::TempDir tmp;
  // A missing input folder is not a failure for the generator: it succeeds with an empty table.
  auto built = dorv::testing::build_asset_table(tmp.path() / "missing", tmp.path() / "out");
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->table->entries().empty());
  auto r = serve_asset(*built->table, "/app");
  ASSERT_FALSE(r.ok());
  // With no index page to fall back on, the error names the requested path without its leading
  // slash.
  EXPECT_EQ(r.error(), "asset not found: app");
}

}  // namespace
}  // namespace dorv::config
