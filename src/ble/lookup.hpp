#pragma once

// Finding what a command names: the adapter, a peripheral by its DeviceAddress text, a UUID argument, and a
// characteristic or descriptor in what the last discovery left.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ble/ble_state.hpp"

namespace sluice::ble {

template <typename T>
using Result = pble::Result<T>;
using pble::Error;

// The adapter of the process: the first one the manager lists, fixed once found until it is lost (its
// platform connection failed), when the next call asks a new manager. "no BLE adapter found".
asio::awaitable<Result<std::shared_ptr<pble::Adapter>>> acquire_adapter(BleState& state);

// Connected devices first (unless their peripheral object is lost), then known ids, then the adapter's list
// (which remembers a match).
// "device {} not found (not scanned or paired)".
asio::awaitable<Result<BleState::PeripheralPtr>> find_peripheral(BleState& state, const std::string& device_id);

// "invalid uuid '{}': {}".
Result<pble::Uuid> parse_uuid(std::string_view text);

// Every characteristic of every service, ordered by characteristic UUID, then service UUID; descriptors of
// each ordered by UUID.
std::vector<pble::Characteristic> sorted_characteristics(const pble::Peripheral& p);
std::vector<pble::Uuid> sorted_services(const pble::Peripheral& p);

// "characteristic {} not found".
Result<pble::Characteristic> find_characteristic(const pble::Peripheral& p, const pble::Uuid& service,
                                                 const pble::Uuid& characteristic);
// The error of find_characteristic, or "descriptor {} not found on characteristic {}".
Result<pble::Descriptor> find_descriptor(const pble::Peripheral& p, const pble::Uuid& service,
                                         const pble::Uuid& characteristic, const pble::Uuid& descriptor);

// The characteristics whose service UUID text begins with the first 6 characters of `service`'s text.
std::vector<pble::Characteristic> characteristics_of_service(const pble::Peripheral& p, const pble::Uuid& service);

// The 6-character service prefix rule shared by the scan filter and ble_characteristics.
bool same_service_prefix(std::string_view a, std::string_view b);

}  // namespace sluice::ble
