/*
 * Registers the inline body of ping, which answers with its msg argument prefixed by "pong: ".
 */
#include "commands/ping.hpp"

namespace sluice::commands {

void register_ping_commands(CommandTable& table) {
  table.set_inline_body("ping", [](CommandContext&, const Args& args) -> CommandResult {
    return nlohmann::json("pong: " + args.text("msg"));
  });
}

}  // namespace sluice::commands
