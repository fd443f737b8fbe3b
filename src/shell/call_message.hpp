#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "commands/arguments.hpp"
#include "commands/command.hpp"

namespace sluice::shell {

// A page call as the bridge script sends it: JSON text {"token", "cmd", "args"} (or "bytes", an array of
// octets, in place of "args" for a raw payload).
struct CallMessage {
  std::string name;
  commands::Payload args;
};

// The call, or why it is refused. A message without our token did not come from the bridge script.
std::variant<CallMessage, std::string> parse_call_message(std::string_view text, std::string_view token);

// The reply the bridge script reads: JSON text [true, value] or [false, "error text"].
std::string reply_text(const commands::CommandResult& result);

}  // namespace sluice::shell
