#pragma once

#include <gtk/gtk.h>

#include <string>

#include "shell/keep_awake.hpp"

namespace sluice::shell {

// The session's inhibit through a GTK application of the program's identifier, registered on the session bus
// on first use (so that a start-up touches no bus). The session manager (or the desktop portal) holds the
// inhibit until it is given back or the program's bus connection closes. Without a session bus, or a session
// that offers neither, every inhibit answers 0.
class GtkIdleInhibit final : public IdleInhibit {
 public:
  explicit GtkIdleInhibit(std::string application_id) : application_id_(std::move(application_id)) {}
  ~GtkIdleInhibit() override;

  // The window the session shows the inhibit for.
  void attach_window(GtkWindow* window) { window_ = window; }

  std::uint32_t inhibit(const std::string& reason) override;
  void uninhibit(std::uint32_t cookie) override;

 private:
  bool registered();

  std::string application_id_;
  GtkApplication* application_ = nullptr;
  bool failed_ = false;
  GtkWindow* window_ = nullptr;
};

}  // namespace sluice::shell
