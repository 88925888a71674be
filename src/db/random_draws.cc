// Random bytes for SQLCipher, drawn from OpenSSL's generator 16 KiB at a time (built into the sqlcipher
// library, not dorv_core).
//
// SQLCipher asks for 80 random bytes for every page it encrypts (the page's IV and the reserve behind it),
// and each RAND_bytes call pays OpenSSL's fixed cost (its locks, its fork check, setting up a generate
// call), which was about a fifth of encrypting a page. These are the same generator's bytes, taken in
// larger draws: each byte is handed out once and wiped from the buffer as it leaves, and a process made
// by fork starts with an empty buffer, so it never hands out its parent's bytes.
//
// The buffer is process-wide by nature (one generator per process) and guarded by one mutex.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

constexpr std::size_t kDraw = 16384;

struct Draws {
  std::mutex mu;
  unsigned char bytes[kDraw];
  std::size_t left = 0;  // the unused bytes are the last `left` of `bytes`
};

Draws* the_draws = nullptr;

// Across fork the buffer is held, so the child gets it whole and unlocked; the child then drops it.
void before_fork() { the_draws->mu.lock(); }
void after_fork_parent() { the_draws->mu.unlock(); }
void after_fork_child() {
  OPENSSL_cleanse(the_draws->bytes, kDraw);
  the_draws->left = 0;
  the_draws->mu.unlock();
}

Draws& draws() {
  static Draws* d = [] {
    the_draws = new Draws;  // never destroyed: pages are encrypted until the very end
    ::pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    return the_draws;
  }();
  return *d;
}

}  // namespace

// RAND_bytes's contract: 1 with `length` random bytes in `out`, else 0.
extern "C" int dorv_random_bytes(unsigned char* out, int length) {
  if (length <= 0) return length == 0 ? 1 : 0;
  std::size_t want = static_cast<std::size_t>(length);
  if (want > kDraw) return RAND_bytes(out, length);
  Draws& d = draws();
  std::lock_guard guard(d.mu);
  while (want > 0) {
    if (d.left == 0) {
      if (RAND_bytes(d.bytes, static_cast<int>(kDraw)) != 1) return 0;
      d.left = kDraw;
    }
    const std::size_t take = std::min(want, d.left);
    unsigned char* from = d.bytes + (kDraw - d.left);
    std::memcpy(out, from, take);
    OPENSSL_cleanse(from, take);
    out += take;
    want -= take;
    d.left -= take;
  }
  return 1;
}
