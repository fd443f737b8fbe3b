#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sluice {
class EventSink;
class StateRegistry;
class Runtime;
}  // namespace sluice

namespace sluice::commands {

// A command either answers a JSON value (null when it has nothing to report) or fails with one plain text. The
// value keeps its object keys in the order they were built, which is the order the page sees.
struct CommandError {
  std::string text;
};
using CommandResult = std::variant<nlohmann::ordered_json, CommandError>;

// The arguments of one call, already extracted and type-checked against the command table.
class Args {
 public:
  virtual ~Args() = default;
  virtual const std::string& text(std::string_view key) const = 0;
  virtual const std::vector<std::string>& texts(std::string_view key) const = 0;
  virtual std::uint32_t u32(std::string_view key) const = 0;
  virtual std::uint64_t u64(std::string_view key) const = 0;
  virtual bool boolean(std::string_view key) const = 0;
};

// What a command body may use: the managed states, the event sink and the async runtime.
struct CommandContext {
  StateRegistry& states;
  EventSink& events;
  Runtime& runtime;
};

// Inline bodies run on the main thread inside the handler; task bodies run as detached tasks on the runtime.
// The dispatcher keeps the context and the arguments alive until the body has finished.
using InlineBody = std::function<CommandResult(CommandContext&, const Args&)>;
using TaskBody = std::function<asio::awaitable<CommandResult>(CommandContext&, const Args&)>;

}  // namespace sluice::commands
