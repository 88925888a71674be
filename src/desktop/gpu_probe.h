#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// A window that does not composite never draws with OpenGL: GTK draws it with cairo, and the page's
// frames come from the web process in shared memory. Yet GTK would load a software OpenGL stack to
// probe it when it opens the display, and WebKit would set up its DMA-BUF renderer (which only carries
// composited frames) with one while it makes the web context: about 150 ms of the main thread before
// the web process can even start, under a virtual display. GDK_GL=disable and
// WEBKIT_DISABLE_DMABUF_RENDERER=1 skip both; a value the user set is kept.
// With that renderer off, WebKit still looks for the GPU device to hand the web process each time it
// starts one, and finds out that there is none by bringing up EGL with the software driver and LLVM in
// this process: about 50 MB resident (8 MB of it this process's own) that nothing here draws with.
// WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null names no device in its place: the same answer (no GPU
// buffers can be made on it), without loading GL. The web process still renders, WebGL included.
// Set only while the DMA-BUF renderer is off, and not where the user named a device.
// Sets the environment: call before GTK starts and before the process has a second thread.
void skip_gl_probe_unless_compositing(bool gpu_available);

// The variables skip_gl_probe_unless_compositing set in this process (not those it found set), which
// the programs Dorv opens are not handed.
const std::vector<std::string>& gl_probe_switches_set();

}  // namespace dorv::desktop
