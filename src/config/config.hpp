#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/acl.hpp"

namespace sluice::assets {
class AssetTable;
}

namespace sluice::config {

// The one window of the application.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // the page inside the embedded assets
  int width;
  int height;
  bool resizable;
  bool visible;
  bool focused;
  bool decorations;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool fullscreen;
  bool maximized;
  bool always_on_top;
  bool file_drop;
  bool zoom_hotkeys;
  bool private_browsing;
};

// The self-updater's feed and key, set at build time.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS URLs of the release manifest ("/download/latest.json")
  std::string pubkey;                  // base64 text of a minisign public-key file (152 characters)
};

// Everything the host knows about itself, fixed at build time.
struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  WindowConfig window;
  // The packaged icons, relative to the source tree, and the window's own icon (raw 32 x 32 RGBA pixels).
  std::vector<std::string> bundle_icons;
  std::span<const unsigned char> window_icon_rgba;
  UpdaterConfig updater;
  // Set in development builds: the page comes from this server instead of the embedded assets.
  std::optional<std::string> dev_url;
  Acl acl;
  // The embedded interface (never null once built by generated_context).
  const assets::AssetTable* assets = nullptr;
};

// The complete configuration record, with the embedded asset set.
Config generated_context(const assets::AssetTable& assets);

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it. When the thread
// cannot be created the program stops with "unable to create thread with 8MiB stack" and the error; when
// building fails a message goes to the standard error stream and the process exits with code 101.
Config build_config(const assets::AssetTable& assets);

// The same with another builder in place of generated_context, so the failure road can be exercised.
using ConfigBuilder = Config (*)(const assets::AssetTable& assets);
Config build_config(const assets::AssetTable& assets, ConfigBuilder builder);

}  // namespace sluice::config
