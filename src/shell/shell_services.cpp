/*
 * Dispatches "plugin:<service>|<command>" calls to the shell's own services. invoke first offers
 * updater calls to updater_.take, then splits the name at the first '|'. answers_later takes the
 * opener and keep-awake commands, which resolve from desktop callbacks. All other commands are run
 * synchronously through run, which hands event and window commands to their own methods. An error
 * with empty text marks a command as not handled here, and invoke turns it into "Command <name>
 * not found".
 */
#include "shell/shell_services.hpp"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "commands/arguments.hpp"
#include "commands/json_reasons.hpp"
#include "shell/opener.hpp"

namespace sluice::shell {
namespace {

using commands::ArgKind;
using commands::ArgSpec;
using commands::CommandError;
using commands::CommandResult;
using commands::ExtractedArgs;
using commands::invalid_args;
using commands::Payload;

// Extracts a service command's arguments with the same rules and texts as the application's commands.
std::variant<ExtractedArgs, CommandError> extract(const std::string& command, std::span<const ArgSpec> arg_schemas,
                                                   const Payload& args) {
  // A schema with no state and inline run mode, built only so that extract_args applies its checks
  // and error texts.
  commands::CommandSpec schema{command, arg_schemas, commands::StateKind::None, commands::RunMode::Inline};
  return commands::extract_args(schema, args);
}

// An exit code: a JSON integer that fits 32 bits with a sign.
std::variant<int, CommandError> exit_code(const std::string& command, const Payload& args) {
  // A payload that could not be read is reported with the key and reason it carries.
  if (const auto* unreadable = std::get_if<commands::UnreadableArgs>(&args)) {
    return invalid_args(unreadable->key, command, unreadable->reason);
  }
  const auto* object = std::get_if<nlohmann::json>(&args);
  if (object == nullptr) {
    return invalid_args("code", command,
                   "command " + command + " expected a value for key code but the IPC call used a bytes payload");
  }
  // Any JSON that is not an object, such as an array, is reported as missing code.
  if (!object->is_object() || !object->contains("code")) {
    return invalid_args("code", command, "command " + command + " missing required key code");
  }
  const nlohmann::json& code = (*object)["code"];
  // Non-negative integers are compared as uint64_t, so no large value wraps; for example,
  // 3000000000 is above 2147483647 and is rejected as i32.
  if (code.is_number_unsigned()) {
    if (code.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      return invalid_args("code", command, commands::json_reasons::invalid_value(commands::json_reasons::describe(code), "i32"));
    }
    return static_cast<int>(code.get<std::uint64_t>());
  }
  // Negative integers: -5 passes, while -3000000000 falls below the int minimum and is rejected.
  if (code.is_number_integer()) {
    std::int64_t value = code.get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      return invalid_args("code", command, commands::json_reasons::invalid_value(commands::json_reasons::describe(code), "i32"));
    }
    return static_cast<int>(value);
  }
  // Floats (even 1.0), strings, booleans and null are rejected as the wrong type.
  return invalid_args("code", command, commands::json_reasons::invalid_type(code, "i32"));
}

// Event names are kept to the characters that can never be mistaken for anything else by a listener.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Turns an optional error text into a CommandError, or into a JSON null success when there is
// none.
CommandResult done(const std::optional<std::string>& error) {
  if (error) return CommandError{*error};
  return nlohmann::json(nullptr);
}

}  // namespace

void ShellServices::invoke(commands::Call call, std::string_view) {
  // The updater gets the first claim; when take is unset or returns false, the call goes on to
  // run's updater branch.
  if (call.name.starts_with("plugin:updater|") && updater_.take && updater_.take(call)) return;
  // "plugin:<service>|<command>"
  std::string_view rest = std::string_view(call.name).substr(std::string_view("plugin:").size());
  // Splits at the first bar only, so "a|b|c" gives service "a" and command "b|c".
  auto bar = rest.find('|');
  // A name without a bar keeps this not-found answer.
  CommandResult result = CommandError{"Command " + call.name + " not found"};
  if (bar != std::string_view::npos) {
    const std::string service(rest.substr(0, bar));
    const std::string command(rest.substr(bar + 1));
    // answers_later resolves the call itself, now or from a callback, so invoke must not resolve
    // it again.
    if (answers_later(service, command, call)) return;
    result = run(service, command, call);
    // An empty text is the marker returned by run, event and window for commands they do not
    // handle.
    if (auto* error = std::get_if<CommandError>(&result); error != nullptr && error->text.empty()) {
      error->text = "Command " + call.name + " not found";
    }
  }
  call.resolve(std::move(result));
}

// The commands that ask the desktop (file system, session bus, the system's handlers) and answer once it has
// answered, so that the main thread never waits for it.
bool ShellServices::answers_later(const std::string& service, const std::string& command, commands::Call& call) {
  // Captures a copy of resolve, so the callback still works after call is gone, and turns the
  // error text into a result through done.
  auto answer = [resolve = call.resolve](std::optional<std::string> error) { resolve(done(error)); };
  if (service == "opener" && (command == "open_url" || command == "reveal_item_in_dir")) {
    static constexpr std::array<ArgSpec, 1> kUrl{{{"url", ArgKind::Text}}};
    static constexpr std::array<ArgSpec, 1> kPath{{{"path", ArgKind::Text}}};
    const bool url = command == "open_url";
    // Both commands use one text argument, named url for open_url and path for reveal_item_in_dir.
    auto extracted = extract(command, url ? std::span<const ArgSpec>(kUrl) : std::span<const ArgSpec>(kPath), call.args);
    if (auto* error = std::get_if<CommandError>(&extracted)) {
      call.resolve(*error);
    } else if (url) {
      open_url(std::get<ExtractedArgs>(extracted).text("url"), answer);
    } else {
      reveal_item_in_dir(std::get<ExtractedArgs>(extracted).text("path"), answer);
    }
    return true;
  }
  if (service == "keep-awake" && (command == "activate" || command == "deactivate")) {
    static constexpr std::array<ArgSpec, 1> kTag{{{"tag", ArgKind::Text}}};
    auto extracted = extract(command, kTag, call.args);
    if (auto* error = std::get_if<CommandError>(&extracted)) {
      call.resolve(*error);
      return true;
    }
    const std::string& tag = std::get<ExtractedArgs>(extracted).text("tag");
    // The tag is checked before keep_awake_ is looked at, so a bad tag is reported even when
    // keep-awake is missing.
    if (!valid_keep_awake_tag(tag)) {
      call.resolve(invalid_args("tag", command, "Keep-awake tag must be 1 to 64 letters, digits, `-`, `_` or `.`."));
    } else if (keep_awake_ == nullptr) {
      call.resolve(CommandError{"keep-awake is not available"});
    } else if (command == "deactivate") {
      keep_awake_->release(tag);
      call.resolve(nlohmann::ordered_json(nullptr));
    } else {
      keep_awake_->hold(tag, answer);
    }
    return true;
  }
  return false;
}

CommandResult ShellServices::run(const std::string& service, const std::string& command, const commands::Call& call) {
  const Payload& args = call.args;
  // event also receives the ordered arguments, which emit needs.
  if (service == "event") return event(command, args, call.args_in_order);
  if (service == "window") return window(command);
  if (service == "app") {
    if (command == "name") return nlohmann::json(config_.product_name);
    if (command == "version") return nlohmann::json(config_.version);
  }
  if (service == "process") {
    if (command == "exit") {
      auto code = exit_code(command, args);
      if (auto* error = std::get_if<CommandError>(&code)) return *error;
      // The exit is requested before the null answer is returned and resolved by invoke.
      process_.exit(std::get<int>(code));
      return nlohmann::json(nullptr);
    }
    // restart returns no text on success, which becomes null; an error text becomes the error.
    if (command == "restart") return done(process_.restart());
  }
  if (service == "updater") {
    // Only when the updater could not be set up (or does not know the command).
    if (!updater_.unavailable.empty()) return CommandError{updater_.unavailable};
    return CommandError{"command plugin:updater|" + command + " is not available yet"};
  }
  return CommandError{};  // not one of ours: "Command {} not found"
}

CommandResult ShellServices::event(const std::string& command, const Payload& args,
                                   const std::optional<nlohmann::ordered_json>& args_in_order) {
  static constexpr std::array<ArgSpec, 1> kEvent{{{"event", ArgKind::Text}}};
  static constexpr std::array<ArgSpec, 2> kUnlisten{{{"event", ArgKind::Text}, {"eventId", ArgKind::U32}}};
  // Unknown event commands return the not-found marker before any arguments are checked.
  if (command != "listen" && command != "unlisten" && command != "emit") return CommandError{};

  // unlisten also requires an eventId that fits u32.
  auto extracted = extract(command, command == "unlisten" ? std::span<const ArgSpec>(kUnlisten) : std::span<const ArgSpec>(kEvent), args);
  if (auto* error = std::get_if<CommandError>(&extracted)) return *error;
  const std::string& name = std::get<ExtractedArgs>(extracted).text("event");
  if (!valid_event_name(name)) {
    return invalid_args("event", command,
                   "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  // Listeners live in the page's bridge script, which receives every event and keeps the ones it listens
  // to; the host only grants listening and hands out the listener's id.
  if (command == "listen") return nlohmann::json(next_listener_id_++);
  if (command == "emit") {
    // The payload as the page wrote it, keys in their order, when the call's text gave it.
    if (args_in_order && args_in_order->is_object()) {
      auto payload = args_in_order->find("payload");
      events_.emit(name, payload != args_in_order->end() ? *payload : nlohmann::ordered_json(nullptr));
    } else {
      // Without the ordered copy, the payload comes from the parsed object, whose keys may not
      // keep the page's order.
      const auto& object = std::get<nlohmann::json>(args);
      auto payload = object.find("payload");
      events_.emit(name, payload != object.end() ? nlohmann::ordered_json(*payload) : nlohmann::ordered_json(nullptr));
    }
  }
  return nlohmann::json(nullptr);
}

CommandResult ShellServices::window(const std::string& command) {
  if (window_ == nullptr) return CommandError{"the window does not exist"};
  GtkWidget* widget = GTK_WIDGET(window_);
  // Sizes are reported in device pixels: a logical 800x600 at scale 2 gives 1600x1200.
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  // A window that is not realized has no state bits, so the fullscreen, maximized and minimized
  // queries all answer false.
  const GdkWindowState state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState(0);
  auto size = [scale](int width, int height) {
    return nlohmann::ordered_json{{"width", width * scale}, {"height", height * scale}};
  };

  if (command == "title") return nlohmann::json(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
  if (command == "inner_size") {
    // The inner size is the content child's allocation, or the window's own when it has no child.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_));
    GtkAllocation area{};
    gtk_widget_get_allocation(child != nullptr ? child : widget, &area);
    return size(area.width, area.height);
  }
  if (command == "outer_size") {
    // Without a realized surface there are no frame extents, so the size is 0x0.
    if (surface == nullptr) return size(0, 0);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    return size(frame.width, frame.height);
  }
  // The integer scale is returned as a JSON number with a fraction part.
  if (command == "scale_factor") return nlohmann::json(static_cast<double>(scale));
  if (command == "is_fullscreen") return nlohmann::json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_maximized") return nlohmann::json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (command == "is_minimized") return nlohmann::json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_focused") return nlohmann::json(gtk_window_is_active(window_) != FALSE);
  if (command == "is_visible") return nlohmann::json(gtk_widget_is_visible(widget) != FALSE);
  // Unknown window commands return the not-found marker.
  return CommandError{};
}

}  // namespace sluice::shell
