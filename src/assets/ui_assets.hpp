#pragma once

#include "assets/asset_table.hpp"

namespace sluice::assets {

// The interface's build output, embedded at build time (library sluice_assets_ui).
const AssetTable& ui_assets();

}  // namespace sluice::assets
