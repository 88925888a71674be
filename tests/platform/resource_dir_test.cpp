/*
 * Adds the candidate folders from the lowest priority to the highest and checks that the answer
 * moves each time. Earlier folders stay in place, so the order of the steps is what proves the
 * priority.
 */
#include "platform/resource_dir.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dorv::platform {
namespace {

namespace fs = std::filesystem;

TEST(ResourceDir, BesideTheExecutableThenDevelopmentThenInstalledLayout) {
  testing::TempDir root;
  const fs::path exe_dir = root.path() / "build";
  fs::create_directories(exe_dir);
  EXPECT_EQ(find_resource_dir(exe_dir), std::nullopt);
  EXPECT_EQ(find_resource_dir(fs::path()), std::nullopt);

  fs::create_directories(root.path() / "share" / "dorv" / "dist");  // bin/dorv of an install
  // The answer is the folder that holds dist, not dist itself.
  EXPECT_EQ(find_resource_dir(exe_dir), root.path() / "share" / "dorv");
  fs::create_directories(root.path() / "apps" / "win" / "dist");    // the program in the build folder
  EXPECT_EQ(find_resource_dir(exe_dir), root.path() / "apps" / "win");
  fs::create_directories(exe_dir / "dist");                           // beside the executable
  EXPECT_EQ(find_resource_dir(exe_dir), exe_dir);
}

}  // namespace
}  // namespace dorv::platform
