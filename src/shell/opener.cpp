/*
 * Opens URLs and reveals files through chains of GLib asynchronous calls. Each step's state lives
 * in a heap object passed as callback data. Every callback takes it back into a unique_ptr and
 * releases it only when handing it to the next call, so it is freed once, at the end of the chain.
 * A reveal queries the file, gets the session bus and calls FileManager1's ShowItems. It falls
 * back to launching the parent folder when the bus or the call fails.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "shell/navigation_policy.hpp"
#include "shell/web_process_collector.hpp"

namespace sluice::shell {
namespace {

// Returns the error's message and frees the error; a null error yields a generic text.
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::optional<std::string> run_stub(const char* stub, const std::string& url) {
  const char* argv[] = {stub, url.c_str(), nullptr};
  GError* error = nullptr;
  // The environment array built for the spawn is freed with g_strfreev when this function returns.
  std::unique_ptr<char*, decltype(&g_strfreev)> environment(environment_for_programs(), g_strfreev);
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), environment.get(), G_SPAWN_DEFAULT, nullptr, nullptr,
                     nullptr, &error)) {
    return "failed to open url " + url + ": " + take_message(error);
  }
  return std::nullopt;
}

// Hands `uri` to the system's default handler without waiting on the main thread.
void launch_default(const std::string& uri, Opened done) {
  struct Launch {
    std::string uri;
    Opened done;
  };
  std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> context(g_app_launch_context_new(), g_object_unref);
  leave_collector_options_out(context.get());
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context.get(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // The Launch allocated at the call is owned again here and freed when the callback
        // returns, whatever the outcome.
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          launch->done("failed to open " + launch->uri + ": " + take_message(error));
        } else {
          launch->done(std::nullopt);
        }
      },
      new Launch{uri, std::move(done)});
}

// One reveal on its way: does the item exist, does a file manager select it, else open its folder.
struct Reveal {
  std::string path;
  std::unique_ptr<GFile, decltype(&g_object_unref)> file;
  Opened done;

  void open_folder() {
    std::unique_ptr<GFile, decltype(&g_object_unref)> parent(g_file_get_parent(file.get()), g_object_unref);
    // A path with no parent, such as "/", ends with an error instead of opening anything.
    if (!parent) return done("failed to reveal " + path + ": it has no folder");
    std::unique_ptr<char, decltype(&g_free)> parent_uri(g_file_get_uri(parent.get()), g_free);
    launch_default(parent_uri.get(), std::move(done));
  }
};

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // The error is only cleared: any failure of ShowItems, including no file manager on the bus,
  // leads to opening the folder.
  g_clear_error(&error);
  if (reply == nullptr) return reveal->open_folder();
  g_variant_unref(reply);
  reveal->done(std::nullopt);
}

// The freedesktop file-manager interface selects the item; without one, the folder that holds it is opened.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  g_clear_error(&error);
  if (bus == nullptr) return reveal->open_folder();
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(reveal->file.get()), g_free);
  const char* uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, reveal.release());
  g_object_unref(bus);
}

void on_info(GObject* file, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info_finish(G_FILE(file), result, &error);
  g_clear_error(&error);
  // Any failure of the query, not only a missing path, is reported as no such file or folder.
  if (info == nullptr) return reveal->done("failed to reveal " + reveal->path + ": no such file or folder");
  g_object_unref(info);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, reveal.release());
}

}  // namespace

void open_url(const std::string& url, Opened done) {
  // The allow-list applies before the stub is consulted, so a stubbed run refuses the same URLs.
  if (!opener_allows(url)) return done("Not allowed to open url " + url);
  if (const char* stub = std::getenv("SLUICE_OPENER_STUB"); stub != nullptr && *stub != '\0') {
    // The stub only reports whether it could be spawned; done is called at once, not when the stub
    // exits.
    return done(run_stub(stub, url));
  }
  launch_default(url, std::move(done));
}

void reveal_item_in_dir(const std::string& path, Opened done) {
  // A relative path is refused synchronously: done runs before this function returns.
  if (!g_path_is_absolute(path.c_str())) return done("Not allowed to reveal " + path + ": the path is not absolute");
  auto* reveal = new Reveal{path, {g_file_new_for_path(path.c_str()), g_object_unref}, std::move(done)};
  g_file_query_info_async(reveal->file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE,
                          G_PRIORITY_DEFAULT, nullptr, on_info, reveal);
}

}  // namespace sluice::shell
