#pragma once

// Pairing on BlueZ: Device1.Pair with an org.bluez.Agent1 of ours ("KeyboardOnly") registered for the length
// of one pairing; Paired from Device1; Adapter1.RemoveDevice. It shares the D-Bus connection of the Bluetooth
// LE backend it is given (BlueZ sends a client's Pair requests to that client's agent). No D-Bus headers here.

#include <chrono>
#include <memory>

#include "platform/ble/ble_central.hpp"
#include "platform/bt/pairing.hpp"

namespace sluice::platform::bluez {

struct PairingOptions {
  // Device1.Pair's time-out; a pairing that outlives it is cancelled with CancelPairing.
  std::chrono::milliseconds pair_timeout{150000};
};

std::shared_ptr<bt::Pairing> make_bluez_pairing(ble::Backend backend, PairingOptions options = {});

}  // namespace sluice::platform::bluez
