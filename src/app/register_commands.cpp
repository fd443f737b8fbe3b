#include "app/register_commands.hpp"

#include "ble/ble_commands.hpp"
#include "bond/bond_commands.hpp"
#include "etrex/register.hpp"
#include "spp/spp_commands.hpp"
#include "commands/ping.hpp"
#include "mdns/mdns_commands.hpp"

// Each subsystem registers its command bodies with one function `register_<area>_commands(CommandTable&)`.
// To add a subsystem: include its header here, add one call below, and add its library to
// SLUICE_COMMAND_LIBS in src/app/CMakeLists.txt. A command without a body answers
// "command {} is not available yet".

namespace sluice {

void register_all_commands(commands::CommandTable& table) {
  commands::register_ping_commands(table);
  mdns::register_mdns_commands(table);
  ble::register_ble_commands(table);
  bond::register_bond_commands(table);
  etrex::register_etrex_commands(table);
  spp::register_spp_commands(table);
  // One line per subsystem, e.g. ble::register_ble_commands(table);
}

}  // namespace sluice
