#pragma once

#include <webkit2/webkit2.h>

// How the main window's webview spends memory, with every feature of the page kept.
// Threads: the GTK main thread.
namespace dorv::desktop::gtk {

// The web context of one single-page application: no in-memory resource or back-forward cache (the
// page is loaded once from the loopback server and then routes inside itself; its storage is untouched).
void configure_context_memory(WebKitWebContext* context);

// Accelerated compositing only where it is drawn on a GPU (desktop::composites in desktop/gpu_probe.h):
// with a software OpenGL the page is painted directly, which is as fast and spares the web process a GL
// stack and its buffers.
void configure_view_rendering(WebKitWebView* view, bool gpu_available);

}  // namespace dorv::desktop::gtk
