#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "async/async_mutex.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"
#include "platform/ble/ble_central.hpp"

namespace sluice::ble {

namespace pble = sluice::platform::ble;

// A map value that remembers which connection wrote it. Every ble_connect opens a new connection number; the
// forwarder and watcher of a connection remove only entries that still carry their own number, so a watcher
// that finishes its clean-up after the device was connected again never touches the new connection.
template <typename T>
struct OfConnection {
  T value;
  std::uint64_t connection = 0;
};

// Bluetooth LE bridge state: adapter, known peripherals, device tasks and the GATT operation lock. Each map has
// an async mutex of its own; a command locks, uses and releases them in turn, never two at once. gatt_lock is
// always taken before any map lock.
struct BleState {
  static constexpr const char* kTypeName = "sluice_lib::ble::BleState";

  using PeripheralPtr = std::shared_ptr<pble::Peripheral>;
  using KnownMap = async::Locked<std::map<std::string, pble::PeripheralId>>;
  using ConnectedMap = async::Locked<std::map<std::string, OfConnection<PeripheralPtr>>>;
  using TaskMap = async::Locked<std::map<std::string, OfConnection<async::TaskHandle>>>;

  // Shared fields: long-lived tasks keep their own reference.
  std::shared_ptr<KnownMap> known_peripherals = std::make_shared<KnownMap>();
  std::shared_ptr<ConnectedMap> connected_peripherals = std::make_shared<ConnectedMap>();
  std::shared_ptr<TaskMap> notify_tasks = std::make_shared<TaskMap>();
  std::shared_ptr<TaskMap> watch_tasks = std::make_shared<TaskMap>();
  std::shared_ptr<async::AsyncMutex> gatt_lock = std::make_shared<async::AsyncMutex>();
  async::Locked<std::optional<std::shared_ptr<pble::Adapter>>> adapter_slot;
  async::Locked<std::optional<async::TaskHandle>> scan_task_slot;

  // Wiring, set once at start-up before the first command: the app's start-up sets the BlueZ backend
  // (platform/bluez), host tests the simulated one (platform/sim) and a VirtualClock. With no backend set,
  // acquire_adapter answers "no BLE adapter found".
  pble::Backend backend;
  std::shared_ptr<async::Clock> clock = std::make_shared<async::SteadyClock>();

  std::atomic<std::uint64_t> next_connection{1};
};

}  // namespace sluice::ble
