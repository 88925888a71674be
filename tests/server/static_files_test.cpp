/*
 * Checks how a raw URL path becomes a path under a served folder, and how a file name's extension
 * selects its media type. The first test builds a real folder tree with links and runs a table of
 * raw paths through confine_path; the second passes bare names to media_type_for and needs no
 * files.
 */
#include "server/static_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dorv::server {
namespace {

namespace fs = std::filesystem;

TEST(ConfinePath, RefusesEveryWayOut) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "dist";
  fs::create_directories(root / "assets");
  fs::create_directories(tmp.path() / "outside");
  fs::create_directory_symlink(tmp.path() / "outside", root / "escape");
  // None of the files named in the table is created, so an accepted path need not exist.
  fs::create_symlink(root / "assets", root / "inside");
  struct Case {
    std::string raw;
    std::optional<fs::path> expected;  // relative to root; nullopt: refused
  } cases[] = {
      {"/", fs::path{}},
      {"/assets/app.js", fs::path("assets") / "app.js"},
      {"//assets/./app.js", fs::path("assets") / "app.js"},
      {"/a%20b.txt", fs::path("a b.txt")},
      {"/assets%2fapp.js", fs::path("assets") / "app.js"},  // a decoded "/" separates like any other
      {"/inside/app.js", fs::path("inside") / "app.js"},     // a link that stays inside is fine
      {"/..", std::nullopt},
      {"/assets/../../x", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/%2E%2E%2Fx", std::nullopt},
      {"/assets/..%5c..%5cx", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%2", std::nullopt},
      {"/escape/secret", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = confine_path(root, c.raw);
    // An empty expected path means root itself. It is compared apart because root / "" would add a
    // trailing separator and no longer equal root.
    if (c.expected)
      EXPECT_EQ(got, c.expected->empty() ? root : root / *c.expected) << c.raw;
    else
      EXPECT_FALSE(got.has_value()) << c.raw << " -> " << got->string();
  }
  // A root that does not exist refuses even a harmless path.
  EXPECT_FALSE(confine_path(tmp.path() / "missing", "/index.html").has_value());
}

TEST(MediaType, ByExtension) {
  EXPECT_EQ(media_type_for("index.html"), "text/html");
  EXPECT_EQ(media_type_for("a/b.JS"), "text/javascript");
  EXPECT_EQ(media_type_for("x.woff2"), "font/woff2");
  EXPECT_EQ(media_type_for("x.unknown"), "application/octet-stream");
  EXPECT_EQ(media_type_for("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace dorv::server
