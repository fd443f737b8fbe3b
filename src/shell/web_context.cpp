#include "shell/web_context.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/asset_scheme.hpp"
#include "shell/downloads.hpp"

namespace sluice::shell {
namespace {

std::string join(const char* base, const std::string& name) {
  std::unique_ptr<char, decltype(&g_free)> path(g_build_filename(base, name.c_str(), nullptr), g_free);
  return path.get();
}

// SLUICE_GEOLOCATION_STUB="lat,lon[,accuracy]" answers every position request with that fix instead of
// the system's location service (GeoClue); tests use it to show that the page's position requests work.
// Like a receiver, it gives the fix again every second while the page listens: a request made while WebKit
// still had the service running (after an earlier answer, before its stop) waits for the next fix.
void update_stub_position(WebKitGeolocationManager* manager) {
  const char* stub = std::getenv("SLUICE_GEOLOCATION_STUB");
  double lat = 0, lon = 0, accuracy = 10;
  char* end = nullptr;
  lat = g_ascii_strtod(stub, &end);
  if (end != nullptr && *end == ',') lon = g_ascii_strtod(end + 1, &end);
  if (end != nullptr && *end == ',') accuracy = g_ascii_strtod(end + 1, &end);
  WebKitGeolocationPosition* position = webkit_geolocation_position_new(lat, lon, accuracy);
  webkit_geolocation_manager_update_position(manager, position);
  webkit_geolocation_position_free(position);
}

constexpr guint STUB_REPEAT_MS = 1000;
guint stub_timer = 0;

gboolean repeat_stub_position(gpointer manager) {
  update_stub_position(WEBKIT_GEOLOCATION_MANAGER(manager));
  return G_SOURCE_CONTINUE;
}

gboolean start_stub_position(WebKitGeolocationManager* manager, gpointer) {
  update_stub_position(manager);
  if (stub_timer == 0) stub_timer = g_timeout_add(STUB_REPEAT_MS, repeat_stub_position, manager);
  return TRUE;
}

void stop_stub_position(WebKitGeolocationManager*, gpointer) {
  if (stub_timer != 0) g_source_remove(stub_timer);
  stub_timer = 0;
}

}  // namespace

std::string website_data_dir(const std::string& identifier) { return join(g_get_user_data_dir(), identifier); }

WebKitWebContext* create_web_context(const std::string& identifier, const assets::AssetTable& assets,
                                     bool automation) {
  const std::string data = website_data_dir(identifier);
  const std::string cache = join(g_get_user_cache_dir(), identifier);
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
      nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  register_asset_scheme(context, assets);
  webkit_web_context_set_automation_allowed(context, automation ? TRUE : FALSE);
  handle_downloads(context);

  if (const char* stub = std::getenv("SLUICE_GEOLOCATION_STUB"); stub != nullptr && *stub != '\0') {
    WebKitGeolocationManager* geolocation = webkit_web_context_get_geolocation_manager(context);
    g_signal_connect(geolocation, "start", G_CALLBACK(start_stub_position), nullptr);
    g_signal_connect(geolocation, "stop", G_CALLBACK(stop_stub_position), nullptr);
  }
  return context;
}

}  // namespace sluice::shell
