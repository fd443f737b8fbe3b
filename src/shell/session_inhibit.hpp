#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/keep_awake.hpp"

namespace sluice::shell {

// The session manager's inhibit (org.gnome.SessionManager.Inhibit, idle and suspend) under the program's
// identifier, over the session bus. Every bus call is asynchronous: the bus is connected on the first inhibit
// (a start-up touches no bus), and inhibits asked for meanwhile wait for it. The session holds an inhibit
// until it is given back or the program's bus connection closes. Without a session bus or a session manager
// every inhibit is granted 0.
class SessionInhibit final : public IdleInhibit {
 public:
  explicit SessionInhibit(std::string application_id) : application_id_(std::move(application_id)) {}
  ~SessionInhibit() override;

  // The window the session shows the inhibit for.
  void attach_window(GtkWindow* window) { window_ = window; }

  void inhibit(const std::string& reason, Granted granted) override;
  void uninhibit(std::uint32_t cookie) override;

  // Sends what is still queued on the bus (the program is about to end); waits at most a moment.
  void flush();

 private:
  struct Asked {
    std::string reason;
    Granted granted;
  };
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  void send(Asked asked);
  unsigned toplevel_id() const;

  std::string application_id_;
  GtkWindow* window_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool connecting_ = false;
  bool no_bus_ = false;
  std::vector<Asked> waiting_;  // until the bus is connected
};

}  // namespace sluice::shell
