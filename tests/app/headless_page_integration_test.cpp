// `dorv --headless` started from the build folder, in a working folder without a page of its own,
// serves the page the window would show (the development layout of the one page-folder rule).

#include <gtest/gtest.h>

#include <regex>

#include "server/child_process.h"
#include "support/temp_dir.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessPage, FromTheBuildFolderServesThePageOfTheDevelopmentLayout) {
  const fs::path page = fs::path(DORV_SOURCE_DIR) / "apps" / "win" / "dist";
  if (!fs::exists(page / "index.html")) GTEST_SKIP() << "the page is not built (make page)";
  testing::TempDir work;
  testing::ChildProcess dorv({std::string(DORV_BINARY_DIR) + "/dorv", "--headless"},
                             {"XDG_DATA_HOME=" + (work.path() / "data").string(), "DORV_LOG=dorv_desktop_lib=info"},
                             work.path());
  ASSERT_TRUE(dorv.wait_for_stderr("Localhost server running on 127.0.0.1:")) << dorv.err();
  const std::string err = dorv.err();
  EXPECT_NE(err.find("Frontend dist: " + page.string()), std::string::npos) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("Localhost server running on 127\\.0\\.0\\.1:(\\d+)")));
  auto reply = testing::curl({"http://127.0.0.1:" + m[1].str() + "/app"});
  EXPECT_EQ(reply.status, 404);  // /app is no file: the page's index.html with 404
  EXPECT_EQ(reply.body, testing::read_file(page / "index.html"));
  dorv.signal(SIGTERM);
  dorv.wait();
}

}  // namespace
}  // namespace dorv
