#pragma once

#include <webkit2/webkit2.h>

#include "assets/asset_table.hpp"

namespace sluice::shell {

// Registers the application's scheme with the web context: every request is answered from the embedded
// assets (the route paths of the page with the page itself), a missing asset fails the request with
// "asset not found: {path}". The scheme counts as secure (the page is a secure context, so the position
// service is offered to it) and CORS-enabled (module scripts and fetches of its own files); the web view
// blocks mixed content only under https origins, so the page's ws:// connections to instruments on the
// local network still open.
void register_asset_scheme(WebKitWebContext* context, const assets::AssetTable& table);

}  // namespace sluice::shell
