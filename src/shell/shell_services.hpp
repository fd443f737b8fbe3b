#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/service_commands.hpp"
#include "config/config.hpp"
#include "core/event_sink.hpp"
#include "shell/keep_awake.hpp"

namespace sluice::shell {

// What the process service acts on: ending the event loop with an exit code, and starting the program again
// before the loop ends (answers the error text when the new instance cannot be started).
struct ProcessControl {
  std::function<void(int code)> exit;
  std::function<std::optional<std::string>()> restart;
};

// The self-updater as the shell sees it: `take` takes a "plugin:updater|…" call and answers it later, exactly
// once. Without it, every updater call answers `unavailable` (the reason the updater could not be set up).
struct UpdaterCalls {
  std::function<bool(commands::Call&)> take;
  std::string unavailable;
};

// The shell's own service commands behind the permission table: events, the application's identity,
// read-only window queries, the opener, the process service, the self-updater and keep-awake. Called on the
// main thread; every call is answered exactly once, the opener's and keep-awake's once the desktop has answered
// (on the main thread, which never waits for it).
class ShellServices final : public commands::ServiceCommands {
 public:
  ShellServices(const config::Config& config, EventSink& events, ProcessControl process, UpdaterCalls updater = {},
                KeepAwake* keep_awake = nullptr)
      : config_(config),
        events_(events),
        process_(std::move(process)),
        updater_(std::move(updater)),
        keep_awake_(keep_awake) {}

  void attach_window(GtkWindow* window) { window_ = window; }

  void invoke(commands::Call call, std::string_view window_label) override;

 private:
  commands::CommandResult run(const std::string& service, const std::string& command,
                              const commands::Call& call);
  commands::CommandResult event(const std::string& command, const commands::Payload& args,
                                const std::optional<nlohmann::ordered_json>& args_in_order);
  commands::CommandResult window(const std::string& command);
  bool answers_later(const std::string& service, const std::string& command, commands::Call& call);

  const config::Config& config_;
  EventSink& events_;
  ProcessControl process_;
  UpdaterCalls updater_;
  KeepAwake* keep_awake_;
  GtkWindow* window_ = nullptr;
  std::uint32_t next_listener_id_ = 1;
};

}  // namespace sluice::shell
