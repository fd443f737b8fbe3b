#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "assets/asset_table.hpp"

namespace sluice::shell {

// The folder of the page's persistent website data (localStorage, IndexedDB ...): the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) + the application's identifier.
std::string website_data_dir(const std::string& identifier);

// The web context of the window: persistent website data of the application, the asset scheme, the
// position service for the page, and automation when asked for.
WebKitWebContext* create_web_context(const std::string& identifier, const assets::AssetTable& assets,
                                     bool automation);

}  // namespace sluice::shell
