/*
 * Fills buffers with random bytes from one of two system sources. The fallback runs only after the
 * preferred source has failed, and it starts again at the beginning of the span. Both sources
 * treat a partial fill as an error, so success means that every byte was written. Sources are
 * passed in as functions, which lets the order and the error handling run with others.
 */
#include "platform/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crypto.h"

namespace dorv::platform {
namespace detail {

Result<void, std::string> getrandom_source(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // Each call returns at most 32 MiB; interrupted calls are retried. The bound keeps a misbehaving
  // kernel from looping us forever.
  for (int attempts = 0; filled < out.size() && attempts < 1024; ++attempts) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_err(std::string("getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  // Also reached when the attempts run out, interrupted calls included. An empty span skips the
  // loop and succeeds.
  if (filled < out.size()) return make_err(std::string("getrandom: short read"));
  return {};
}

Result<void, std::string> urandom_source(std::span<std::uint8_t> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_err(std::string("/dev/urandom: ") + std::strerror(errno));
  std::size_t filled = 0;
  std::string error;
  for (int attempts = 0; filled < out.size() && attempts < 1024; ++attempts) {
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is built before close, which may change errno.
      error = std::string("/dev/urandom: ") + std::strerror(errno);
      break;
    }
    // End of file would repeat for ever, so the loop stops and the length check below reports it.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!error.empty()) return make_err(std::move(error));
  if (filled < out.size()) return make_err(std::string("/dev/urandom: short read"));
  return {};
}

Result<void, std::string> random_bytes_from(std::span<std::uint8_t> out, const RandomSource& preferred,
                                            const RandomSource& fallback) {
  auto first = preferred(out);
  if (first.ok()) return {};
  auto second = fallback(out);
  if (second.ok()) return {};
  // Either source may have written part of the span before failing, so the remains are wiped.
  secure_wipe(out);
  return make_err(first.error() + "; " + second.error());
}

}  // namespace detail

Result<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  return detail::random_bytes_from(out, detail::getrandom_source, detail::urandom_source);
}

Result<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  // The explicit span selects the overload that fills a buffer.
  auto filled = random_bytes(std::span<std::uint8_t>(out));
  if (!filled.ok()) return make_err(std::move(filled).error());
  return out;
}

}  // namespace dorv::platform
