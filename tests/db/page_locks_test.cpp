// SQLCipher's memory security as built here: a page stays locked while any allocation on it lives and is
// unlocked when the last one is freed; the wipe of freed memory and used buffers sets every byte it is
// given and none beside.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern "C" int dorv_lock_pages(const void* addr, std::size_t len);
extern "C" int dorv_unlock_pages(const void* addr, std::size_t len);
extern "C" void* sqlcipher_memset(void* v, unsigned char value, std::uint64_t len);

namespace {

// Locked kilobytes of this process.
long locked_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(PageLocks, APageStaysLockedUntilItsLastAllocationIsFreed) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* region = ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  auto* base = static_cast<char*>(region);
  const long before = locked_kb();
  if (dorv_lock_pages(base, 16) != 0) {
    ::munmap(region, 3 * page);
    GTEST_SKIP() << "this process may not lock memory";
  }
  const long one_page = page / 1024;
  EXPECT_EQ(locked_kb() - before, one_page);
  ASSERT_EQ(dorv_lock_pages(base + 64, 32), 0);            // a second allocation on the same page
  ASSERT_EQ(dorv_lock_pages(base + page - 8, 16), 0);      // one that spans the first two pages
  EXPECT_EQ(locked_kb() - before, 2 * one_page);

  ASSERT_EQ(dorv_unlock_pages(base, 16), 0);
  EXPECT_EQ(locked_kb() - before, 2 * one_page) << "freeing one allocation unlocked a page still in use";
  ASSERT_EQ(dorv_unlock_pages(base + page - 8, 16), 0);
  EXPECT_EQ(locked_kb() - before, one_page);
  ASSERT_EQ(dorv_unlock_pages(base + 64, 32), 0);
  EXPECT_EQ(locked_kb() - before, 0);
  EXPECT_EQ(dorv_unlock_pages(base + 2 * page, 8), 0);  // never locked: nothing happens
  ::munmap(region, 3 * page);
}

TEST(MemoryWipe, SetsEveryByteOfTheRangeAndNoneBeside) {
  for (const std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{4096}, std::size_t{100'003}}) {
    for (const unsigned char value : {0x00, 0x5a}) {
      std::vector<unsigned char> buffer(len + 32, 0xa5);
      EXPECT_EQ(sqlcipher_memset(buffer.data() + 16, value, len), buffer.data() + 16);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        const bool inside = i >= 16 && i < 16 + len;
        ASSERT_EQ(buffer[i], inside ? value : 0xa5) << "length " << len << ", byte " << i;
      }
    }
  }
  EXPECT_EQ(sqlcipher_memset(nullptr, 0, 8), nullptr);
}

}  // namespace
