// The shell's part of the start-up: the window "main" with its web view, the command and event bridge and
// the shell's services, then the GTK event loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_services.hpp"
#include "commands/dispatcher.hpp"
#include "commands/router.hpp"
#include "config/window_icon.hpp"
#include "shell/event_queue.hpp"
#include "shell/keep_awake.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/opener.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_origin.hpp"
#include "shell/paint_policy.hpp"
#include "shell/session_inhibit.hpp"
#include "shell/shell_services.hpp"
#include "shell/web_context.hpp"
#include "shell/web_process_collector.hpp"
#include "shell/web_process_recovery.hpp"
#include "updater/settings.hpp"
#include "updater/updater_service.hpp"

namespace sluice::shell {
namespace {

// Everything the window needs while the loop runs. Built once; it lives until the process exits.
struct Shell {
  const config::Config& config;
  PageOrigin origin;
  std::vector<std::string> command_line;  // as the program was started, for a restart
  int exit_code = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  KeepAwake* keep_awake = nullptr;
  SessionInhibit* session = nullptr;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* shell = static_cast<Shell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const NavigationKind kind =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow : NavigationKind::Frame;
  switch (decide_navigation(uri != nullptr ? uri : "", kind, webkit_navigation_action_is_user_gesture(action),
                            shell->origin)) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_url(uri, [](std::optional<std::string> error) {
        if (error) g_warning("%s", error->c_str());
      });
      break;
    case NavigationDecision::Download:
      webkit_policy_decision_download(decision);
      break;
    case NavigationDecision::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// The page may use the position service; every other permission is refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A driven session asks for its browsing context: it is our one web view.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) { return static_cast<Shell*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

// A new page (a reload, or the web process started again after a crash) knows nothing of the old page's
// keep-awake tags: they are released rather than held for ever.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->keep_awake->release_all();
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Shell*>(data)->window); }

// Starts the program again with the arguments it was started with, then ends the event loop. With the
// self-updater set up, the installed program file is started by its path (after an install /proc/self/exe
// still names the replaced file); otherwise the running program.
std::optional<std::string> restart(Shell& shell, updater::Updater* updater) {
  if (updater != nullptr) {
    auto started = updater->relaunch();
    if (const auto* error = updater::error_of(started)) return error->text;
  } else {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (std::size_t i = 1; i < shell.command_line.size(); ++i) argv.push_back(shell.command_line[i].data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // The new copy sets the collector options for its own web process, and knows them as its own.
    char** environment = environment_for_programs();
    const bool started =
        g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    g_strfreev(environment);
    if (!started) {
      std::string text = std::string("restart failed: ") + error->message;
      g_error_free(error);
      return text;
    }
  }
  shell.exit_code = 0;
  gtk_main_quit();
  return std::nullopt;
}

void apply_window_config(GtkWindow* window, const config::WindowConfig& w) {
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_decorated(window, w.decorations);
  gtk_window_set_deletable(window, w.closable);
  gtk_window_set_keep_above(window, w.always_on_top);
  if (w.maximized) gtk_window_maximize(window);
  if (w.fullscreen) gtk_window_fullscreen(window);
}

// The embedded pixels outlive the window, so the pixbuf borrows them instead of copying.
void set_window_icon(GtkWindow* window, std::span<const unsigned char> rgba) {
  constexpr int size = config::kWindowIconSize;
  if (rgba.size() != static_cast<std::size_t>(size * size * 4)) return;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                             nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

}  // namespace

int run_app(const config::Config& config, AppServices& services) {
  auto* shell = new Shell{config, PageOrigin(config.dev_url), {}, 0, nullptr, nullptr};
  bool automation = false;
  for (int i = 0; i < services.argc; ++i) {
    shell->command_line.emplace_back(services.argv[i]);
    if (std::strcmp(services.argv[i], "--automation") == 0) automation = true;
  }
  // The updater reads the program's path and arguments before anything else can change them.
  auto updater_options = updater::options_from_config(config, services.argc, services.argv);
  // Without a display there is nothing to show: said plainly, with a failing exit code, not as a crash.
  if (!gtk_init_check(&services.argc, &services.argv)) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }

  const assets::AssetTable& assets = config.assets != nullptr ? *config.assets : services.assets;
  WebKitWebContext* context = create_web_context(config.identifier, assets, automation);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);

  // The bridge: calls go through the router (permission table, then the command handler); events are queued
  // from any thread and handed to the page on the main thread.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  commands::Router* router = nullptr;
  auto* bridge = new PageBridge(content, shell->origin, [&router](commands::Call call) {
    router->dispatch(std::move(call), "main");
  });
  auto* events = new EventQueue([bridge](const std::string& event, const nlohmann::ordered_json& payload) {
    bridge->deliver_event(event, payload);
  });
  updater::Updater* self_updater = nullptr;
  UpdaterCalls updater_calls;
  if (const auto* error = updater::error_of(updater_options)) {
    g_warning("the self-updater is not available: %s", error->text.c_str());
    updater_calls.unavailable = error->text;
  } else {
    self_updater = new updater::Updater(std::get<updater::UpdaterOptions>(updater_options));
    auto* service = new updater::UpdaterService(*self_updater, *events);
    updater_calls.take = [service](commands::Call& call) { return service->invoke(call); };
  }
  shell->session = new SessionInhibit(config.identifier);
  shell->keep_awake = new KeepAwake(*shell->session);
  auto* shell_services = new ShellServices(
      config, *events,
      ProcessControl{[shell](int code) {
                       shell->exit_code = code;
                       gtk_main_quit();
                     },
                     [shell, self_updater] { return restart(*shell, self_updater); }},
      std::move(updater_calls), shell->keep_awake);
  auto* dispatcher = new commands::Dispatcher(services.commands, {services.states, *events, services.runtime});
  router = new commands::Router(*dispatcher, config.acl, *shell_services);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "is-controlled-by-automation", automation, nullptr));
  bridge->attach(shell->view);
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A page left for another is closed, never kept in the back/forward cache: a cached page keeps its database
  // worker suspended with its IndexedDB connection open, and the new page's writes then wait on it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Without a GPU, compositing the page goes through Mesa's software GL, and the web process never gives back
  // what that takes: on the Live screen it grew by tens of MB a minute and by about 2 MB a saved acquisition, which a day in the
  // field cannot afford. There the page is painted without GL, as WebKit offers (WebGL maps still draw).
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(shell->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), shell);
  g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);

  // The window "main".
  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_config(GTK_WINDOW(shell->window), config.window);
  set_window_icon(GTK_WINDOW(shell->window), config.window_icon_rgba);
  gtk_container_add(GTK_CONTAINER(shell->window), with_web_process_recovery(shell->view));
  g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  shell_services->attach_window(GTK_WINDOW(shell->window));
  shell->session->attach_window(GTK_WINDOW(shell->window));

  webkit_web_view_load_uri(shell->view, shell->origin.start_url().c_str());
  if (config.window.visible) {
    gtk_widget_show_all(shell->window);
    if (config.window.focused) gtk_window_present(GTK_WINDOW(shell->window));
  }
  gtk_main();
  // The loop ends on an exit, a restart or the last window closing: nothing stays held behind the program.
  shell->keep_awake->release_all();
  shell->session->flush();
  return shell->exit_code;
}

}  // namespace sluice::shell
