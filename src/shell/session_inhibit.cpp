/*
 * Asks the GNOME session manager over the session bus to hold off idle and suspend, and hands each
 * caller the cookie it got back, or 0 when there is none. The first inhibit starts an asynchronous
 * bus connection. Inhibits asked for meanwhile queue in waiting_ until on_bus has a result, then
 * are sent or granted 0. send calls Inhibit with the window's X11 id and owns its callback until
 * the reply arrives. uninhibit gives a cookie back without waiting for an answer, and flush spins
 * the main loop briefly so queued messages leave before exit.
 */
#include "shell/session_inhibit.hpp"

#include <gdk/gdkx.h>

#include <memory>

namespace sluice::shell {
namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
// Idle (4) and suspend (8) together give the flag value 12 sent with every Inhibit.
constexpr unsigned kIdleAndSuspend = 4 | 8;
constexpr int kCallTimeoutMs = 5000;

}  // namespace

SessionInhibit::~SessionInhibit() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

void SessionInhibit::inhibit(const std::string& reason, Granted granted) {
  // Once the connection has failed, no new connection is tried: each later inhibit is granted 0 at
  // once.
  if (no_bus_) return granted(0);
  if (bus_ != nullptr) return send(Asked{reason, std::move(granted)});
  waiting_.push_back(Asked{reason, std::move(granted)});
  // Only one g_bus_get is ever in flight; later callers only add to the queue.
  if (connecting_) return;
  connecting_ = true;
  // `this` is the callback's data, so the object must outlive the connection attempt.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, this);
}

void SessionInhibit::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<SessionInhibit*>(data);
  GError* error = nullptr;
  self->bus_ = g_bus_get_finish(result, &error);
  self->connecting_ = false;
  if (self->bus_ == nullptr) {
    g_warning("keep-awake: no session bus: %s", error != nullptr ? error->message : "unknown");
    self->no_bus_ = true;
  }
  g_clear_error(&error);
  // The queue is taken out of waiting_ before any callback runs, so the loop walks a local vector.
  std::vector<Asked> waiting = std::move(self->waiting_);
  for (auto& asked : waiting) {
    if (self->bus_ == nullptr) {
      asked.granted(0);
    } else {
      self->send(std::move(asked));
    }
  }
}

unsigned SessionInhibit::toplevel_id() const {
  // With no attached window, or one not yet realized, there is no GdkWindow and the id is 0.
  GdkWindow* surface = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
#ifdef GDK_WINDOWING_X11
  // Only X11 windows have an id; on other backends the inhibit is sent with 0.
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) return static_cast<unsigned>(gdk_x11_window_get_xid(surface));
#endif
  return 0;
}

void SessionInhibit::send(Asked asked) {
  // A heap copy of the callback that is passed as the call's data and deleted by the reply
  // handler's unique_ptr.
  auto* pending = new Granted(std::move(asked.granted));
  g_dbus_connection_call(
      bus_, kManager, kManagerPath, kManager, "Inhibit",
      g_variant_new("(susu)", application_id_.c_str(), toplevel_id(), asked.reason.c_str(), kIdleAndSuspend),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Granted> granted(static_cast<Granted*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        // Stays 0 when the call fails, so the caller is granted 0, which uninhibit ignores.
        std::uint32_t cookie = 0;
        if (reply != nullptr) {
          g_variant_get(reply, "(u)", &cookie);
          g_variant_unref(reply);
        } else {
          g_warning("keep-awake: the session refused: %s", error != nullptr ? error->message : "unknown");
        }
        g_clear_error(&error);
        (*granted)(cookie);
      },
      pending);
}

void SessionInhibit::uninhibit(std::uint32_t cookie) {
  // A cookie of 0 stands for an inhibit that was never granted, so there is nothing to give back.
  if (bus_ == nullptr || cookie == 0) return;
  // No reply callback: the call is only queued, and flush is what pushes it out before exit.
  g_dbus_connection_call(bus_, kManager, kManagerPath, kManager, "Uninhibit", g_variant_new("(u)", cookie), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void SessionInhibit::flush() {
  if (bus_ == nullptr) return;
  // Shared by flush and the callback, so a flush that completes after the deadline still writes to
  // live memory.
  auto flushed = std::make_shared<bool>(false);
  g_dbus_connection_flush(
      bus_, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
        **flag = true;
      },
      new std::shared_ptr<bool>(flushed));
  // At most half a second: the loop has ended and the program is on its way out.
  const gint64 until = g_get_monotonic_time() + 500'000;
  // A no-op 50 ms timer so the blocking iteration wakes up and the deadline is checked again even
  // when nothing else happens.
  guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!*flushed && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
}

}  // namespace sluice::shell
