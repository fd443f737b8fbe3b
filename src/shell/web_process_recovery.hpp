#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace sluice::shell {

// The window's content: `view` under a notice bar, hidden until the web process dies. When it dies (a crash,
// or the memory limit), the page is reloaded and the bar says what happened, instead of a frozen last frame.
// The bar, the view and the recovery state live as long as the returned widget.
GtkWidget* with_web_process_recovery(WebKitWebView* view);

}  // namespace sluice::shell
