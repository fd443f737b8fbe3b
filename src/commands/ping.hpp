#pragma once

#include "commands/command_table.hpp"

namespace sluice::commands {

// `ping`: answers "pong: {msg}".
void register_ping_commands(CommandTable& table);

}  // namespace sluice::commands
