#include "desktop/gpu_probe.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace dorv::desktop {
namespace {

// Written once, before the process has a second thread; read only after.
std::vector<std::string>& switches_set() {
  static std::vector<std::string> names;
  return names;
}

constexpr const char* kRenderDevice = "WEBKIT_WEB_RENDER_DEVICE_FILE";

}  // namespace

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
  if (composites(gpu_available)) return;
  static constexpr std::pair<const char*, const char*> kSwitches[] = {
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  for (const auto& [name, value] : kSwitches) {
    if (std::getenv(name) != nullptr) continue;
    ::setenv(name, value, /*overwrite=*/0);
    switches_set().emplace_back(name);
  }
  // Only while the DMA-BUF renderer stays off (WebKit reads the switch as on when set to anything but
  // "0"): a user who turns it back on gets WebKit's own device lookup.
  const char* dmabuf_off = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (dmabuf_off == nullptr || std::string_view(dmabuf_off) == "0") return;
  if (std::getenv(kRenderDevice) != nullptr) return;
  ::setenv(kRenderDevice, "/dev/null", /*overwrite=*/0);
  switches_set().emplace_back(kRenderDevice);
}

const std::vector<std::string>& gl_probe_switches_set() { return switches_set(); }

}  // namespace dorv::desktop
