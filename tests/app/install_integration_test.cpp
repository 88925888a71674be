// `make install` into a private prefix (scripts/install, which the make target runs), then the installed
// program started headless: the versioned layout the updater expects, the launcher on the PATH, the
// desktop entry and icons, and the installed page served.

#include <gtest/gtest.h>

#include <regex>

#include "commands/mod.h"
#include "server/child_process.h"
#include "support/temp_dir.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

TEST(Install, VersionedLayoutWhoseLauncherRunsTheInstalledProgramAndPage) {
  const fs::path source = DORV_SOURCE_DIR;
  if (!fs::exists(source / "apps" / "win" / "dist" / "index.html")) GTEST_SKIP() << "the page is not built (make page)";
  testing::TempDir prefix, work;
  const std::string version(commands::kAppVersion);
  testing::ChildProcess install({(source / "scripts" / "install").string(), prefix.path().string(), DORV_BINARY_DIR,
                                 version});
  auto st = install.wait(std::chrono::seconds(120));
  ASSERT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << install.err();

  const fs::path root = prefix.path() / "lib" / "dorv";
  const fs::path release = root / "versions" / version;
  EXPECT_TRUE(fs::is_regular_file(release / "bin" / "dorv"));
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions") / version);
  EXPECT_EQ(fs::canonical(prefix.path() / "bin" / "dorv"), fs::canonical(release / "bin" / "dorv"));
  const std::string entry = testing::read_file(prefix.path() / "share" / "applications" / "io.dorv.desktop.desktop");
  EXPECT_NE(entry.find("Exec=" + (prefix.path() / "bin" / "dorv").string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/dorv;"), std::string::npos) << entry;
  for (const char* size : {"16x16", "48x48", "256x256"})
    EXPECT_TRUE(fs::exists(prefix.path() / "share" / "icons" / "hicolor" / size / "apps" / "io.dorv.desktop.png"))
        << size;

  // The launcher starts the installed release, which serves its own copy of the page.
  testing::ChildProcess dorv({(prefix.path() / "bin" / "dorv").string(), "--headless"},
                             {"XDG_DATA_HOME=" + (work.path() / "data").string(), "DORV_LOG=dorv_desktop_lib=info"},
                             work.path());
  ASSERT_TRUE(dorv.wait_for_stderr("Localhost server running on 127.0.0.1:")) << dorv.err();
  const std::string err = dorv.err();
  EXPECT_NE(err.find("Frontend dist: " + (release / "share" / "dorv" / "dist").string()), std::string::npos) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("Localhost server running on 127\\.0\\.0\\.1:(\\d+)")));
  auto reply = testing::curl({"http://127.0.0.1:" + m[1].str() + "/app"});
  EXPECT_EQ(reply.body, testing::read_file(release / "share" / "dorv" / "dist" / "index.html"));
  dorv.signal(SIGTERM);
  auto ended = dorv.wait();
  EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << dorv.err();

  // A second install of the same version replaces the release in place and keeps the layout.
  testing::ChildProcess again({(source / "scripts" / "install").string(), prefix.path().string(), DORV_BINARY_DIR,
                               version});
  st = again.wait(std::chrono::seconds(120));
  ASSERT_TRUE(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << again.err();
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions") / version);
  std::vector<fs::path> leftovers;
  for (const auto& e : fs::directory_iterator(root / "versions")) leftovers.push_back(e.path().filename());
  EXPECT_EQ(leftovers, std::vector<fs::path>{version});
}

}  // namespace
}  // namespace dorv
