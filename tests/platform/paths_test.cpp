#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

using namespace dorv::platform;
namespace fs = std::filesystem;

TEST(DataDir, ResolutionRules) {
  EXPECT_EQ(resolve_data_dir_from("/x/data", "/home/u"), fs::path("/x/data/io.dorv.desktop"));
  EXPECT_EQ(resolve_data_dir_from(nullptr, "/home/u"), fs::path("/home/u/.local/share/io.dorv.desktop"));
  EXPECT_EQ(resolve_data_dir_from("", "/home/u"), fs::path("/home/u/.local/share/io.dorv.desktop"));
  EXPECT_EQ(resolve_data_dir_from("relative/data", "/home/u"), fs::path("/home/u/.local/share/io.dorv.desktop"));
  EXPECT_EQ(resolve_data_dir_from(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(resolve_data_dir_from("rel", "also-rel"), std::nullopt);
}

TEST(DataDir, CreatesMissingParentsPrivately) {
  dorv::testing::TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b" / "io.dorv.desktop";
  ASSERT_TRUE(create_private_dir(dir).ok());
  for (const fs::path& p : {tmp.path() / "a", tmp.path() / "a" / "b", dir}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(create_private_dir(dir).ok());  // existing: no error

  const fs::path file = tmp.path() / "file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  auto blocked = create_private_dir(file / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory");
}
