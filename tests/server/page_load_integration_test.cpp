// The page loads from the real program in headless Chromium: /app is the page's document (status 404
// by design: the page's own router reads the path) and every file it asks for answers 200.

#include <signal.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/child_process.h"
#include "support/temp_dir.h"

namespace dorv::server {
namespace {

namespace fs = std::filesystem;

TEST(PageInChromium, AppLoadsAndEveryAssetAnswers200) {
  const fs::path source = DORV_SOURCE_DIR;
  const fs::path modules = source / "apps" / "win";
  if (!fs::exists(modules / "node_modules" / "playwright-core") || !fs::exists("/usr/bin/chromium"))
    GTEST_SKIP() << "playwright-core (apps/win/node_modules) or /usr/bin/chromium is not installed";

  // The built page when there is one, else a small page with a script, a style and an icon.
  testing::TempDir work;
  const fs::path built = source / "apps" / "win" / "dist";
  if (fs::exists(built / "index.html")) {
    fs::create_directory_symlink(built, work.path() / "dist");
  } else {
    fs::create_directories(work.path() / "dist" / "assets");
    std::ofstream(work.path() / "dist" / "index.html")
        << "<!doctype html><link rel=stylesheet href=/assets/app.css><link rel=icon href=/favicon.ico>"
           "<div id=root></div><script type=module src=/assets/app.js></script>";
    std::ofstream(work.path() / "dist" / "assets" / "app.js")
        << "document.getElementById('root').append(document.createElement('p'));";
    std::ofstream(work.path() / "dist" / "assets" / "app.css") << "p{color:#10b981}";
    std::ofstream(work.path() / "dist" / "favicon.ico") << "ico";
  }

  testing::ChildProcess dorv({std::string(DORV_BINARY_DIR) + "/dorv", "--headless"},
                             {"XDG_DATA_HOME=" + (work.path() / "data").string(), "DORV_LOG=dorv_desktop_lib=info"},
                             work.path());
  ASSERT_TRUE(dorv.wait_for_stderr("Localhost server running on 127.0.0.1:")) << dorv.err();
  std::smatch m;
  const std::string err = dorv.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("Localhost server running on 127\\.0\\.0\\.1:(\\d+)")));
  const std::string app = "http://127.0.0.1:" + m[1].str() + "/app";

  testing::ChildProcess node({"node", (source / "tests" / "server" / "page_load.mjs").string(), modules.string(), app});
  auto st = node.wait(std::chrono::seconds(60));
  ASSERT_TRUE(st.has_value() && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << node.err();
  const auto report = nlohmann::json::parse(node.out());

  EXPECT_EQ(report["documentStatus"], 404);  // /app is no file: index.html with 404
  EXPECT_GT(report["rootChildren"].get<int>(), 0) << "the page's script did not run";
  EXPECT_TRUE(report["failed"].empty()) << report["failed"].dump();
  int assets = 0;
  for (const auto& r : report["responses"]) {
    if (r["url"] == app) continue;
    ++assets;
    EXPECT_EQ(r["status"], 200) << r["url"];
  }
  EXPECT_GT(assets, 0);
  dorv.signal(SIGTERM);
  dorv.wait();
}

}  // namespace
}  // namespace dorv::server
