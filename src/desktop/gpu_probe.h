#pragma once

#include <filesystem>

namespace dorv::desktop {

// Whether the machine offers a GPU for rendering: a DRM render node ("renderD" followed by its number)
// in `dri_dir`. Without one, OpenGL falls back to a software renderer, and the webview's accelerated
// compositing would draw on the CPU through it, at the cost of a GL stack and its buffers in every web
// process (about 160 MB measured under a virtual display) and without making anything faster.
// Threads: any. An unreadable folder counts as no render node.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// Whether the webview composites: where a GPU draws it, or where the environment asks for it with
// WebKit's own WEBKIT_FORCE_COMPOSITING_MODE (set to anything but "0"; WebDriver screenshots wait for a
// composited frame, and a policy of never compositing would override that switch).
bool composites(bool gpu_available);

// A window that does not composite never draws with GTK's OpenGL (the page's frames are drawn with
// cairo), yet GTK would load a software OpenGL stack to probe it when it opens the display, WebKit
// again when the web context is made, and the web process once more: about 150 ms of every start
// under a virtual display. GDK_GL=disable skips those probes; a GDK_GL the user set is kept.
// Sets the environment: call before GTK starts and before the process has a second thread.
void skip_gl_probe_unless_compositing(bool gpu_available);

}  // namespace dorv::desktop
