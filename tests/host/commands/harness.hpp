#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ping.hpp"
#include "commands/router.hpp"
#include "config/acl.hpp"
#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"

namespace sluice::commands::testing {

struct NullSink : EventSink {
  void emit(std::string_view, nlohmann::ordered_json) override {}
};

// The shell's services as a recorder: answers every call with its name and window.
struct RecordingServices : ServiceCommands {
  void invoke(Call call, std::string_view window) override {
    call.resolve(nlohmann::json(call.name + "@" + std::string(window)));
  }
};

// Collects answers that may arrive from any thread, with bounded waits.
class Answers {
 public:
  Resolver resolver(std::string tag) {
    return [this, tag](CommandResult result) {
      std::lock_guard lock(mutex_);
      answers_.push_back({tag, std::move(result)});
      cv_.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
  }
  std::vector<std::pair<std::string, CommandResult>> snapshot() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, CommandResult>> answers_;
};

// A dispatcher over a fresh table (ping registered) on a small runtime, behind the router.
struct Host {
  Runtime runtime{4};
  StateRegistry states;
  NullSink sink;
  CommandTable table;
  config::Acl acl = config::default_acl();
  RecordingServices services;
  Dispatcher dispatcher{table, CommandContext{states, sink, runtime}};
  Router router{dispatcher, acl, services};

  Host() { register_ping_commands(table); }
  ~Host() { runtime.shutdown(); }

  // One call through the router from `window`, answered within the bound.
  CommandResult call(std::string name, Payload args, std::string window = "main") {
    Answers answers;
    router.dispatch(Call{std::move(name), std::move(args), answers.resolver("")}, window);
    if (!answers.wait_for(1)) return CommandError{"<no answer>"};
    auto all = answers.snapshot();
    return all.size() == 1 ? all[0].second : CommandError{"<answered more than once>"};
  }
};

inline std::string show(const CommandResult& r) {
  if (auto* e = std::get_if<CommandError>(&r)) return "error: " + e->text;
  return "value: " + std::get<nlohmann::ordered_json>(r).dump();
}

}  // namespace sluice::commands::testing
