/*
 * Wraps a web view in a vertical box under a warning bar that stays hidden until the web process
 * ends. Every end that was not requested through the API goes to one CrashRecoveryPolicy, whose
 * answer decides the notice and whether to reload. The notice is logged, put into the bar's label
 * and the bar shown. Closing the bar only hides it. The shared Recovery state is heap-allocated
 * and deleted by the box's object data when the box goes.
 */
#include "shell/web_process_recovery.hpp"

#include "shell/crash_recovery.hpp"

namespace sluice::shell {
namespace {

// One per wrapped view, so the policy sees every end of that view's web process, not just the
// latest.
struct Recovery {
  CrashRecoveryPolicy policy;
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Only our own request ends the process on purpose, and we make none; anything else is an accident.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* recovery = static_cast<Recovery*>(data);
  // Only the memory limit counts as OutOfMemory; every other unrequested reason is treated as a
  // crash.
  const PageEnd why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::OutOfMemory : PageEnd::Crashed;
  const CrashResponse response = recovery->policy.on_page_end(why, CrashRecoveryPolicy::Clock::now());
  g_warning("%s", response.notice.c_str());
  gtk_label_set_text(GTK_LABEL(recovery->label), response.notice.c_str());
  gtk_widget_show(recovery->bar);
  // When the policy declines to reload, the bar and its notice stay up over the dead page.
  if (response.reload) webkit_web_view_reload(view);
}

// The close button emits "response"; hiding, not destroying, keeps the bar for a later notice.
void on_bar_response(GtkInfoBar* bar, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }

}  // namespace

GtkWidget* with_web_process_recovery(WebKitWebView* view) {
  auto* recovery = new Recovery;
  recovery->bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(recovery->bar), GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(recovery->bar), TRUE);
  recovery->label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(recovery->label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(recovery->label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(recovery->bar))), recovery->label);
  g_signal_connect(recovery->bar, "response", G_CALLBACK(on_bar_response), nullptr);
  // Hidden until needed, also when the window shows all its children.
  gtk_widget_set_no_show_all(recovery->bar, TRUE);
  // The bar's no-show-all also keeps show_all from reaching the label, so it is shown here and
  // gtk_widget_show on the bar reveals the text.
  gtk_widget_show(recovery->label);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), recovery->bar, FALSE, FALSE, 0);
  // The view takes all extra space; the bar keeps only its natural height.
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), recovery);
  g_object_set_data_full(G_OBJECT(box), "sluice-web-process-recovery", recovery,
                         +[](gpointer data) { delete static_cast<Recovery*>(data); });
  return box;
}

}  // namespace sluice::shell
