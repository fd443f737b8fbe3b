#pragma once

#include "commands/command_table.hpp"

namespace sluice {

// Sets the body of every command whose subsystem is built.
void register_all_commands(commands::CommandTable& table);

}  // namespace sluice
