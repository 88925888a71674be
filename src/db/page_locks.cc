// Counted page locks for SQLCipher's memory security (built into the sqlcipher library, not dorv_core).
//
// With memory security on, SQLCipher locks the pages of every allocation it makes (mlock) and unlocks them
// (munlock) when the allocation is wiped and freed. Those calls do not nest: freeing one allocation
// unlocked pages that other live allocations still used, and every call is a system call that splits or
// merges the heap's mappings, which made them the largest cost of writing mail to the store. SQLCipher is
// built to call the two functions below instead: a page is locked when the first allocation on it arrives
// and unlocked when the last one leaves, so a page stays locked while anything lives on it, and the
// system is asked only on those two changes.
//
// The table is process-wide by nature (it mirrors the process's locked pages, as the allocator mirrors its
// heap) and guarded by one mutex.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct PageLocks {
  std::mutex mu;
  std::unordered_map<std::uintptr_t, std::uint32_t> users;  // page number -> live allocations on it
  std::vector<std::uintptr_t> changed;                      // scratch: pages to hand to the system
};

PageLocks& page_locks() {
  static PageLocks* locks = new PageLocks;  // never destroyed: allocations are freed until the very end
  return *locks;
}

std::uintptr_t page_size() {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Calls `sys` once per run of consecutive pages in `pages` (ascending); answers 0, or -1 with errno of the
// first failure.
template <class Sys>
int for_each_run(const std::vector<std::uintptr_t>& pages, Sys sys) {
  int rc = 0;
  int saved_errno = 0;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i + 1;
    while (j < pages.size() && pages[j] == pages[j - 1] + 1) ++j;
    if (sys(reinterpret_cast<void*>(pages[i] * page_size()), (j - i) * page_size()) != 0 && rc == 0) {
      rc = -1;
      saved_errno = errno;
    }
    i = j;
  }
  if (rc != 0) errno = saved_errno;
  return rc;
}

// The first and last page numbers a non-empty range of bytes touches.
std::pair<std::uintptr_t, std::uintptr_t> pages_spanned(const void* addr, std::size_t len) {
  const auto start = reinterpret_cast<std::uintptr_t>(addr);
  return {start / page_size(), (start + len - 1) / page_size()};
}

}  // namespace

extern "C" int dorv_lock_pages(const void* addr, std::size_t len) {
  if (addr == nullptr || len == 0) return 0;
  const auto [first, last] = pages_spanned(addr, len);
  PageLocks& locks = page_locks();
  std::lock_guard guard(locks.mu);
  locks.changed.clear();
  for (std::uintptr_t page = first; page <= last; ++page)
    if (locks.users[page]++ == 0) locks.changed.push_back(page);
  return for_each_run(locks.changed, [](void* a, std::size_t n) { return ::mlock(a, n); });
}

extern "C" int dorv_unlock_pages(const void* addr, std::size_t len) {
  if (addr == nullptr || len == 0) return 0;
  const auto [first, last] = pages_spanned(addr, len);
  PageLocks& locks = page_locks();
  std::lock_guard guard(locks.mu);
  locks.changed.clear();
  for (std::uintptr_t page = first; page <= last; ++page) {
    auto it = locks.users.find(page);
    if (it == locks.users.end()) continue;  // never counted here: nothing to release
    if (--it->second == 0) {
      locks.users.erase(it);
      locks.changed.push_back(page);
    }
  }
  return for_each_run(locks.changed, [](void* a, std::size_t n) { return ::munlock(a, n); });
}
