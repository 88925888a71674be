#include "desktop/gpu_probe.h"

#include <string>
#include <system_error>

namespace dorv::desktop {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) == 0 && name.size() > 7) return true;
  }
  return false;
}

}  // namespace dorv::desktop
