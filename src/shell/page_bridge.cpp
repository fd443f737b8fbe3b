/*
 * Connects the page's script messages to the command dispatcher and pushes events back as calls of
 * a JavaScript delivery function. The constructor injects the bridge script, carrying a random
 * token, into the top frame at document start. It also registers the reply-capable channel. Each
 * message is checked against the view's current URI. Its text then goes with the token to
 * take_call_text, and the result comes back to the main thread through a shared PendingReply.
 */
#include "shell/page_bridge.hpp"

#include <atomic>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/call_message.hpp"
#include "shell/event_arguments.hpp"
#include "shell/main_thread.hpp"

namespace sluice::shell {
namespace {

std::string random_token() {
  std::random_device device;
  std::ostringstream out;
  // Four draws from std::random_device, each padded to at least eight hex digits, make the token:
  // 32 characters when unsigned int is 32 bits.
  for (int i = 0; i < 4; ++i) out << std::hex << std::setw(8) << std::setfill('0') << device();
  return out.str();
}

// One pending answer: the reply of the script message and the JavaScript context that makes its value.
// The answer is sent exactly once, on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    // WebKit objects are released on the main thread only.
    run_on_main([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const commands::CommandResult& result) {
    // exchange lets only the first answer through; any later one returns without touching the
    // reply.
    if (answered_.exchange(true)) return;
    std::string text = reply_text(result);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

void answer_now(WebKitScriptMessageReply* reply, JSCValue* value, const commands::CommandResult& result) {
  // A refusal uses a temporary PendingReply: it answers at once, and since the handler runs on the
  // main thread, its destructor unrefs inline.
  PendingReply(reply, jsc_value_get_context(value)).answer(result);
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* manager, const PageOrigin& origin, Dispatch dispatch)
    : origin_(origin), dispatch_(std::move(dispatch)), token_(random_token()) {
  std::string source = bridge_script(token_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  g_signal_connect(manager, "script-message-with-reply-received::sluice", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageChannel, nullptr);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  static_cast<PageBridge*>(self)->receive(value, reply);
  return TRUE;
}

void PageBridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The channel is visible to every frame; only our own page, through the bridge script, may call.
  const char* page_uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  // A missing view, a page URI that is not ours or a non-string message is refused and never
  // dispatched.
  if (page_uri == nullptr || !origin_.is_own(page_uri) || !jsc_value_is_string(value)) {
    answer_now(reply, value, commands::CommandError{"call refused: it does not come from the application's page"});
    return;
  }
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
  // The shared_ptr lets the completion be copied and run on any thread; the reply lives until the
  // last copy is gone.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  take_call_text(text.get(), token_, dispatch_, [pending](commands::CommandResult result) mutable {
    // The result is moved into a main-thread job, because the WebKit reply must be answered there.
    run_on_main([pending = std::move(pending), result = std::move(result)] { pending->answer(result); });
  });
}

void PageBridge::deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
  // Events emitted before the view is attached are dropped.
  if (view_ == nullptr) return;
  OwnedVariant arguments =
      event_arguments(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverEventBody.data(), static_cast<gssize>(kDeliverEventBody.size()), arguments.get(), nullptr,
      "sluice://localhost/__events__", nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        // A page that is being replaced or closed drops its events; there is nobody left to tell.
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          g_debug("event not delivered: %s", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

}  // namespace sluice::shell
