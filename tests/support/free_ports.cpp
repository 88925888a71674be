/*
 * Draws random candidate ranges and probes each port with a short-lived bind on loopback, until
 * every port of one range could be bound.
 */
#include "support/free_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "platform/unique_fd.h"

namespace dorv::testing {
namespace {

// Below 32768, where Linux starts its default ephemeral range, and above the ports the port-search test of
// the server walks from.
constexpr std::uint16_t kLowest = 30000;
constexpr std::uint16_t kHighest = 32700;

bool bindable(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::uint16_t free_port_range(std::uint16_t count) {
  std::mt19937 rng(std::random_device{}());
  // Both bounds are inclusive. With a count of 10 the first port is at most 32690, so the range
  // ends at 32699, below kHighest.
  std::uniform_int_distribution<int> pick(kLowest, kHighest - count);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto first = static_cast<std::uint16_t>(pick(rng));
    bool all = true;
    // `all` in the condition stops the probing at the first port that cannot be bound, and a new
    // range is drawn.
    for (std::uint16_t p = first; all && p < first + count; ++p) all = bindable(p);
    if (all) return first;
  }
  throw std::runtime_error("no free range of loopback ports");
}

}  // namespace dorv::testing
