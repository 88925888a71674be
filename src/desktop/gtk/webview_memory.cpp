/*
 * Applies two WebKit settings that bear on memory: the cache model of a whole context and the
 * hardware acceleration policy of a single view.
 */
#include "desktop/gtk/webview_memory.h"

#include "desktop/gpu_probe.h"

namespace dorv::desktop::gtk {

void configure_context_memory(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void configure_view_rendering(WebKitWebView* view, bool gpu_available) {
  // The settings object belongs to the view, so it is changed in place and not released here.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, desktop::composites(gpu_available)
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace dorv::desktop::gtk
