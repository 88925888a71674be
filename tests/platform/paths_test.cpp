/*
 * Checks how the data folder is chosen and how it is kept private to its owner. The choice is
 * tested with plain strings in place of the environment. The other tests work on real folders in a
 * temporary one and read the permission bits back with stat.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

using namespace dorv::platform;
namespace fs = std::filesystem;

TEST(DataDir, ResolutionRules) {
  EXPECT_EQ(resolve_data_dir_from("/x/data", "/home/u"), fs::path("/x/data/io.dorv.desktop"));
  EXPECT_EQ(resolve_data_dir_from(nullptr, "/home/u"), fs::path("/home/u/.local/share/io.dorv.desktop"));
  EXPECT_EQ(resolve_data_dir_from("", "/home/u"), fs::path("/home/u/.local/share/io.dorv.desktop"));
  // A relative value counts as unset, just like null or empty text, so the home folder decides.
  // When that is unusable too, there is no answer.
  EXPECT_EQ(resolve_data_dir_from("relative/data", "/home/u"), fs::path("/home/u/.local/share/io.dorv.desktop"));
  EXPECT_EQ(resolve_data_dir_from(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(resolve_data_dir_from("rel", "also-rel"), std::nullopt);
}

TEST(DataDir, CreatesMissingParentsPrivately) {
  dorv::testing::TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b" / "io.dorv.desktop";
  ASSERT_TRUE(create_private_dir(dir).ok());
  // The parents made on the way get mode 0700 as well, not just the last folder. The mask 0777
  // drops the file type bits from the mode.
  for (const fs::path& p : {tmp.path() / "a", tmp.path() / "a" / "b", dir}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(create_private_dir(dir).ok());  // existing: no error

  const fs::path file = tmp.path() / "file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  // A regular file stands where a parent folder is needed.
  auto blocked = create_private_dir(file / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST(DataDir, MakeDirPrivateTable) {
  dorv::testing::TempDir tmp;
  const fs::path wide = tmp.path() / "wide", narrow = tmp.path() / "narrow", link = tmp.path() / "link";
  fs::create_directory(wide);
  ::chmod(wide.c_str(), 0755);
  fs::create_directory(narrow);
  ::chmod(narrow.c_str(), 0700);
  fs::create_directory_symlink(wide, link);
  // This has to run while the target still has mode 0755: the stat below shows that the call
  // through the link left it unchanged.
  EXPECT_EQ(make_dir_private(link), DirPrivacy::NotOurs);  // never followed
  struct stat st {};
  ::stat(wide.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(make_dir_private(wide), DirPrivacy::Tightened);
  ::stat(wide.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(make_dir_private(narrow), DirPrivacy::Private);
  EXPECT_EQ(make_dir_private(tmp.path() / "absent"), DirPrivacy::Missing);

  // Giving a folder to another user needs root, so other runs leave this part out.
  if (::geteuid() == 0) {  // another user's folder is reported, not changed
    const fs::path foreign = tmp.path() / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(make_dir_private(foreign), DirPrivacy::NotOurs);
    ::stat(foreign.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
}
