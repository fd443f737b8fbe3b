#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/call.hpp"
#include "shell/page_origin.hpp"

namespace sluice::shell {

// The page's side of the command and event bridge, host half. It injects the bridge script, receives the
// page's calls on the script-message channel and answers each one on the main thread, whichever thread
// resolved it. Calls that do not come from the bridge script of our own page are refused, not dispatched.
class PageBridge {
 public:
  using Dispatch = std::function<void(commands::Call)>;

  PageBridge(WebKitUserContentManager* manager, const PageOrigin& origin, Dispatch dispatch);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The web view whose page may call (set once it exists; its URI tells whether the page is ours).
  void attach(WebKitWebView* view) { view_ = view; }

  // Hands one event to the page's listeners (main thread). The name and the payload travel as arguments of
  // the delivery function.
  void deliver_event(const std::string& event, const nlohmann::ordered_json& payload);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);

  const PageOrigin& origin_;
  Dispatch dispatch_;
  std::string token_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace sluice::shell
