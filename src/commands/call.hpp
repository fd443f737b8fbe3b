#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/arguments.hpp"
#include "commands/command.hpp"

namespace sluice::commands {

// Answers one call of the page: a JSON value or an error text. Called exactly once, from any thread; the
// shell's implementation brings the answer to the main thread itself.
using Resolver = std::function<void(CommandResult)>;

// One call of the page as the shell hands it over.
struct Call {
  std::string name;
  Payload args;
  Resolver resolve;
  // The arguments with their keys in the order the page wrote them, for a command that hands them on as
  // they came (an event the page emits); empty for every other call.
  std::optional<nlohmann::ordered_json> args_in_order = std::nullopt;
};

}  // namespace sluice::commands
