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
  struct Case {
    bool gpu;
    std::optional<std::string> forced;    // WEBKIT_FORCE_COMPOSITING_MODE
    std::optional<std::string> user_gl;   // GDK_GL before
    std::optional<std::string> expected;  // GDK_GL after
    std::optional<std::string> expected_dmabuf;  // WEBKIT_DISABLE_DMABUF_RENDERER after (unset before)
    std::vector<std::string> set;                // what the program's own launches leave out
  };
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, "disable", "1", {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"}},
      {false, "0", std::nullopt, "disable", "1", {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"}},
      {false, "", std::nullopt, "disable", "1", {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"}},
      {false, "1", std::nullopt, std::nullopt, std::nullopt, {}},          // compositing forced: GL is used
      {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},  // a GPU draws
      {false, std::nullopt, "gles", "gles", "1", {"WEBKIT_DISABLE_DMABUF_RENDERER"}},  // the user's own is kept
  };
  for (const auto& c : cases) {
    EnvVar forced("WEBKIT_FORCE_COMPOSITING_MODE", c.forced);
    EnvVar gl("GDK_GL", c.user_gl);
    EnvVar dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
    const std::size_t set_before = gl_probe_switches_set().size();
    skip_gl_probe_unless_compositing(c.gpu);
    auto now = [](const char* name) {
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const std::string which = "gpu " + std::to_string(c.gpu) + ", forced " + c.forced.value_or("(unset)");
    EXPECT_EQ(now("GDK_GL"), c.expected) << which;
    EXPECT_EQ(now("WEBKIT_DISABLE_DMABUF_RENDERER"), c.expected_dmabuf) << which;
    const auto& set = gl_probe_switches_set();
    EXPECT_EQ(std::vector<std::string>(set.begin() + static_cast<std::ptrdiff_t>(set_before), set.end()), c.set) << which;
    EXPECT_EQ(composites(c.gpu), c.gpu || c.forced == "1");
  }
}

}  // namespace
}  // namespace dorv::desktop
