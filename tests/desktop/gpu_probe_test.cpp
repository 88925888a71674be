#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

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

TEST(GpuProbe, OnlyAWindowThatDoesNotCompositeSkipsGtksOpenGlProbe) {
  struct Case {
    bool gpu;
    std::optional<std::string> forced;    // WEBKIT_FORCE_COMPOSITING_MODE
    std::optional<std::string> user_gl;   // GDK_GL before
    std::optional<std::string> expected;  // GDK_GL after
  };
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, "disable"},
      {false, "0", std::nullopt, "disable"},
      {false, "", std::nullopt, "disable"},
      {false, "1", std::nullopt, std::nullopt},          // compositing forced: GL is used
      {true, std::nullopt, std::nullopt, std::nullopt},  // a GPU draws
      {false, std::nullopt, "gles", "gles"},             // the user's own setting is kept
  };
  for (const auto& c : cases) {
    EnvVar forced("WEBKIT_FORCE_COMPOSITING_MODE", c.forced);
    EnvVar gl("GDK_GL", c.user_gl);
    skip_gl_probe_unless_compositing(c.gpu);
    const char* after = std::getenv("GDK_GL");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.expected)
        << "gpu " << c.gpu << ", forced " << c.forced.value_or("(unset)");
    EXPECT_EQ(composites(c.gpu), c.gpu || c.forced == "1");
  }
}

}  // namespace
}  // namespace dorv::desktop
