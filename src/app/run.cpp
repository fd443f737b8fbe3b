#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/app_services.hpp"
#include "app/register_commands.hpp"
#include "assets/ui_assets.hpp"
#include "ble/ble_state.hpp"
#include "bond/bond_state.hpp"
#include "core/fatal.hpp"
#include "mdns/mdns_state.hpp"
#include "platform/bluez/bluez_backend.hpp"
#include "platform/bluez/bluez_classic.hpp"
#include "platform/bluez/bluez_pairing.hpp"
#include "spp/spp_state.hpp"

namespace sluice {

void run(int argc, char** argv) {
  // The runtime first: every command task runs on it.
  Runtime& runtime = install_runtime(build_runtime());

  // Objects of the start-up are never destroyed: the process ends with them alive.
  auto* states = new StateRegistry;
  states->manage<mdns::MdnsState>();
  // The real Bluetooth stack: BlueZ on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
  auto& ble_state = states->manage<ble::BleState>();
  ble_state.backend = platform::bluez::make_bluez_backend();
  // Pairing shares the Bluetooth LE backend's D-Bus connection (BlueZ sends its requests to that client).
  states->manage<bond::BondState>().pairing = platform::bluez::make_bluez_pairing(ble_state.backend);
  states->manage<spp::SppState>().classic = platform::bluez::make_bluez_classic(ble_state.backend);

  auto* table = new commands::CommandTable;
  register_all_commands(*table);

  const assets::AssetTable& assets = assets::ui_assets();
  const auto* config = new config::Config(config::build_config(assets));

  AppServices services{runtime, *states, *table, assets, argc, argv};
  int code = 0;
  try {
    code = shell::run_app(*config, services);
  } catch (const std::exception& e) {
    stop_program(std::string("error while running the application: ") + e.what());
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace sluice
