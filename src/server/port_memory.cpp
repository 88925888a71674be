/*
 * Keeps one port number in a small text file: reading yields it only when the whole content parses
 * as a nonzero 16-bit value, and writing fills a sibling file and renames it over the old one, so
 * a reader meets either the old content or the new, not a half-written line.
 */
#include "server/port_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "platform/unique_fd.h"

namespace dorv::server {
namespace {
constexpr const char* kFileName = "loopback-port";
}

std::optional<std::uint16_t> read_last_port(const std::filesystem::path& data_dir) {
  platform::UniqueFd fd(::open((data_dir / kFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  char buf[16];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  // The longest text remember_port writes, "65535" and a line feed, is 6 bytes, so a read that
  // fills all 16 is refused as foreign content.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  if (text.ends_with('\n')) text.remove_suffix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void remember_port(const std::filesystem::path& data_dir, std::uint16_t port) {
  const auto target = data_dir / kFileName;
  const auto temp = data_dir / (std::string(kFileName) + ".new");
  platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return;
  std::string text = std::to_string(port) + "\n";
  bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fd.reset();
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace dorv::server
