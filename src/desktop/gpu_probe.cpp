#include "desktop/gpu_probe.h"

#include <cstdlib>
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

bool composites(bool gpu_available) {
  const char* forced = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
  return gpu_available || (forced != nullptr && *forced != '\0' && *forced != '0');
}

void skip_gl_probe_unless_compositing(bool gpu_available) {
  if (!composites(gpu_available)) ::setenv("GDK_GL", "disable", /*overwrite=*/0);
}

}  // namespace dorv::desktop
