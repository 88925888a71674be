#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace dorv::desktop
