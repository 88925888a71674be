#include "desktop/gtk/webview_memory.h"

#include <cstdlib>

namespace dorv::desktop::gtk {

void configure_context_memory(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void configure_view_rendering(WebKitWebView* view, bool gpu_available) {
  // WebKit's own switch wins: a setting of NEVER would otherwise override it, and WebDriver screenshots
  // (which wait for a composited frame) would never come.
  const char* forced = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
  const bool composite = gpu_available || (forced != nullptr && *forced != '\0' && *forced != '0');
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(
      settings, composite ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace dorv::desktop::gtk
