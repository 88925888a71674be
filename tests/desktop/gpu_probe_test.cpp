#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/gpu_probe.h"
#include "support/temp_dir.h"

namespace dorv::desktop {
namespace {

TEST(GpuProbe, OnlyARenderNodeCountsAsAGpu) {
  testing::TempDir tmp;
  EXPECT_FALSE(has_gpu_render_node(tmp.path() / "missing"));
  EXPECT_FALSE(has_gpu_render_node(tmp.path()));
  // A display-only card node, or a bare prefix, is not a render node.
  for (const char* name : {"card0", "renderD", "by-path"}) std::ofstream(tmp.path() / name) << "";
  EXPECT_FALSE(has_gpu_render_node(tmp.path()));
  std::ofstream(tmp.path() / "renderD128") << "";
  EXPECT_TRUE(has_gpu_render_node(tmp.path()));
}

// Sets or clears one environment variable for the test's length, then puts back what was there.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) ::setenv(name_, value->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GpuProbe, OnlyAWindowThatDoesNotCompositeSkipsTheOpenGlProbes) {
  using Env = std::optional<std::string>;
  const Env none = std::nullopt;
  struct Case {
    bool gpu;
    Env forced;           // WEBKIT_FORCE_COMPOSITING_MODE
    Env user_gl;          // GDK_GL before
    Env user_dmabuf;      // WEBKIT_DISABLE_DMABUF_RENDERER before
    Env user_device;      // WEBKIT_WEB_RENDER_DEVICE_FILE before
    Env gl;               // GDK_GL after
    Env dmabuf;           // WEBKIT_DISABLE_DMABUF_RENDERER after
    Env device;           // WEBKIT_WEB_RENDER_DEVICE_FILE after
    std::vector<std::string> set;  // what the program's own launches leave out
  };
  const std::vector<std::string> all = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"};
  const Case cases[] = {
      {false, none, none, none, none, "disable", "1", "/dev/null", all},
      {false, "0", none, none, none, "disable", "1", "/dev/null", all},
      {false, "", none, none, none, "disable", "1", "/dev/null", all},
      {false, "1", none, none, none, none, none, none, {}},  // compositing forced: GL is used
      {true, none, none, none, none, none, none, none, {}},  // a GPU draws
      // The user's own values are kept; a DMA-BUF renderer the user turned on keeps WebKit's device lookup.
      {false, none, "gles", none, none, "gles", "1", "/dev/null", {all[1], all[2]}},
      {false, none, none, "0", none, "disable", "0", none, {all[0]}},
      {false, none, none, "yes", none, "disable", "yes", "/dev/null", {all[0], all[2]}},
      {false, none, none, none, "/dev/dri/renderD129", "disable", "1", "/dev/dri/renderD129", {all[0], all[1]}},
  };
  for (const auto& c : cases) {
    EnvVar forced("WEBKIT_FORCE_COMPOSITING_MODE", c.forced);
    EnvVar gl("GDK_GL", c.user_gl);
    EnvVar dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.user_dmabuf);
    EnvVar device("WEBKIT_WEB_RENDER_DEVICE_FILE", c.user_device);
    const std::size_t set_before = gl_probe_switches_set().size();
    skip_gl_probe_unless_compositing(c.gpu);
    auto now = [](const char* name) {
      const char* v = std::getenv(name);
      return v ? Env(v) : std::nullopt;
    };
    const std::string which = "gpu " + std::to_string(c.gpu) + ", forced " + c.forced.value_or("(unset)") +
                              ", dmabuf " + c.user_dmabuf.value_or("(unset)");
    EXPECT_EQ(now("GDK_GL"), c.gl) << which;
    EXPECT_EQ(now("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf) << which;
    EXPECT_EQ(now("WEBKIT_WEB_RENDER_DEVICE_FILE"), c.device) << which;
    const auto& set = gl_probe_switches_set();
    EXPECT_EQ(std::vector<std::string>(set.begin() + static_cast<std::ptrdiff_t>(set_before), set.end()), c.set) << which;
    EXPECT_EQ(composites(c.gpu), c.gpu || c.forced == "1");
  }
}

}  // namespace
}  // namespace dorv::desktop
