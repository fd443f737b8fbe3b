/*
 * Registers a GTK application under the program's identifier on the first inhibit, not at
 * construction, and uses it to ask the session to block both idling and suspend. A failed
 * registration is remembered, so every later inhibit answers 0 without trying again. The
 * destructor drops the application's reference.
 */
#include "shell/gtk_idle_inhibit.hpp"

namespace sluice::shell {

GtkIdleInhibit::~GtkIdleInhibit() {
  if (application_ != nullptr) g_object_unref(application_);
}

bool GtkIdleInhibit::registered() {
  if (application_ != nullptr) return true;
  // After one failed registration no further attempt is made, so the bus is not asked again on
  // each inhibit.
  if (failed_) return false;
  // Not unique: a second instance of the program must not be turned into a remote of the first.
  application_ = gtk_application_new(application_id_.c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    g_warning("keep-awake: cannot register with the session: %s", error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    g_object_unref(application_);
    application_ = nullptr;
    failed_ = true;
    return false;
  }
  return true;
}

std::uint32_t GtkIdleInhibit::inhibit(const std::string& reason) {
  if (!registered()) return 0;
  return gtk_application_inhibit(application_, window_,
                                 GtkApplicationInhibitFlags(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
                                 reason.c_str());
}

void GtkIdleInhibit::uninhibit(std::uint32_t cookie) {
  if (application_ != nullptr && cookie != 0) gtk_application_uninhibit(application_, cookie);
}

}  // namespace sluice::shell
