#pragma once

#include <webkit2/webkit2.h>

namespace dorv::config {
class AssetTable;
}

namespace dorv::desktop::gtk {

// Serves `table` (the embedded one when null) on the asset scheme of `context`, with the security
// policy header on HTML. The scheme is marked secure, so pages on it are a secure context.
void register_asset_scheme(WebKitWebContext* context, const config::AssetTable* table);

}  // namespace dorv::desktop::gtk
