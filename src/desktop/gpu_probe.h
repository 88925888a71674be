#pragma once

#include <filesystem>

namespace dorv::desktop {

// Whether the machine offers a GPU for rendering: a DRM render node ("renderD" followed by its number)
// in `dri_dir`. Without one, OpenGL falls back to a software renderer, and the webview's accelerated
// compositing would draw on the CPU through it, at the cost of a GL stack and its buffers in every web
// process (about 160 MB measured under a virtual display) and without making anything faster.
// Threads: any. An unreadable folder counts as no render node.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace dorv::desktop
