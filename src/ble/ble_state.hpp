#pragma once

namespace sluice::ble {

// Bluetooth LE bridge state: adapter, known peripherals, device tasks and the GATT operation lock.
struct BleState {
  static constexpr const char* kTypeName = "sluice_lib::ble::BleState";
};

}  // namespace sluice::ble
