#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <functional>

#include "commands/arguments.hpp"
#include "commands/call.hpp"
#include "commands/command.hpp"

namespace sluice::shell {

// A page call as the bridge script sends it: JSON text {"token", "cmd", "args"} (or "bytes", an array of
// octets, in place of "args" for a raw payload).
struct CallMessage {
  std::string name;
  commands::Payload args;
  std::optional<nlohmann::ordered_json> args_in_order = std::nullopt;  // for "plugin:event|emit" only
};

// The one command whose arguments are handed on with their keys in the order the page wrote them.
inline constexpr std::string_view kEmitCommand = "plugin:event|emit";

// How deep arrays and objects may nest in a call's arguments, "args" itself being the first level. Nothing the
// host reads is nested deeper; a deeper value is not built (it would be walked recursively later) and the call
// fails with an argument error for the key that holds it.
inline constexpr int kMaxArgumentNesting = 256;

// The call, or why it is refused. A message without our token did not come from the bridge script. Arguments
// nested deeper than kMaxArgumentNesting, or holding a string with a lone surrogate (not Unicode text), make
// the call's payload commands::UnreadableArgs, so that the command answers an argument error.
std::variant<CallMessage, std::string> parse_call_message(std::string_view text, std::string_view token);

// Takes one text that arrived on the message channel from the application's page: a message that is not a call
// of ours is answered with its refusal through `resolve`; a call is handed to `dispatch`, which answers it.
void take_call_text(std::string_view text, std::string_view token, const std::function<void(commands::Call)>& dispatch,
                    commands::Resolver resolve);

// The reply the bridge script reads: JSON text [true, value] or [false, "error text"].
std::string reply_text(const commands::CommandResult& result);

}  // namespace sluice::shell
