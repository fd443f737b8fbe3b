#include "shell/opener.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

#include "shell/navigation_policy.hpp"

namespace sluice::shell {
namespace {

std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::optional<std::string> run_stub(const char* stub, const std::string& url) {
  const char* argv[] = {stub, url.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &error)) {
    return "failed to open url " + url + ": " + take_message(error);
  }
  return std::nullopt;
}

std::optional<std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return "failed to open " + uri + ": " + take_message(error);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> open_url(const std::string& url) {
  if (!opener_allows(url)) return "Not allowed to open url " + url;
  if (const char* stub = std::getenv("SLUICE_OPENER_STUB"); stub != nullptr && *stub != '\0') {
    return run_stub(stub, url);
  }
  return launch_default(url);
}

std::optional<std::string> reveal_item_in_dir(const std::string& path) {
  if (!g_path_is_absolute(path.c_str())) return "Not allowed to reveal " + path + ": the path is not absolute";
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), g_object_unref);
  if (!g_file_query_exists(file.get(), nullptr)) return "failed to reveal " + path + ": no such file or folder";
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);

  // The freedesktop file-manager interface selects the item; without one, open the folder that holds it.
  GError* error = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    const char* uris[] = {uri.get(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return std::nullopt;
    }
  }
  g_clear_error(&error);
  std::unique_ptr<GFile, decltype(&g_object_unref)> parent(g_file_get_parent(file.get()), g_object_unref);
  if (!parent) return "failed to reveal " + path + ": it has no folder";
  std::unique_ptr<char, decltype(&g_free)> parent_uri(g_file_get_uri(parent.get()), g_free);
  return launch_default(parent_uri.get());
}

}  // namespace sluice::shell
