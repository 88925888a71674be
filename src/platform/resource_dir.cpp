/*
 * Finds the folder with the page's files relative to the executable; an unreadable link gives an
 * empty path, which the search answers with nullopt.
 */
#include "platform/resource_dir.h"

namespace dorv::platform {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::optional<std::filesystem::path> find_resource_dir(const std::filesystem::path& executable_dir) {
  if (executable_dir.empty()) return std::nullopt;
  // For /opt/d/bin the candidates are /opt/d/bin, /opt/d/apps/win and /opt/d/share/dorv.
  const std::filesystem::path candidates[] = {
      executable_dir,
      executable_dir.parent_path() / "apps" / "win",
      executable_dir.parent_path() / "share" / "dorv",
  };
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir / "dist", ec)) return dir;
  }
  return std::nullopt;
}

}  // namespace dorv::platform
