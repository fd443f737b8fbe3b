#pragma once

// Classic Bluetooth on BlueZ: GLO discovery as a lease of the shared discovery owner (any transport), reporting
// devices with a Class of Device; the serial link through an org.bluez.Profile1 of ours for the serial-port UUID
// (role client) and Device1.ConnectProfile, BlueZ handing the RFCOMM socket to NewConnection. Shares the
// Bluetooth LE backend's D-Bus connection. No D-Bus headers here.

#include <memory>

#include "platform/ble/ble_central.hpp"
#include "platform/bt/classic.hpp"

namespace sluice::platform::bluez {

std::shared_ptr<bt::Classic> make_bluez_classic(ble::Backend backend);

}  // namespace sluice::platform::bluez
