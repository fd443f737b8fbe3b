#pragma once

// The backend's core and adapter path behind a BlueZ adapter handle, for the other BlueZ users of this process
// (pairing, GLO discovery and serial links) that must share its D-Bus connection: BlueZ keys agents, discovery
// sessions and profiles by D-Bus client.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bluez/core.hpp"

namespace sluice::platform::bluez {

struct AdapterCore {
  std::shared_ptr<Core> core;
  std::shared_ptr<AdapterState> adapter;
  std::shared_ptr<DiscoveryOwner> discovery;
};

// Nothing for an adapter of another backend.
std::optional<AdapterCore> adapter_core(const std::shared_ptr<ble::Adapter>& adapter);

// The first adapter of the backend's manager, as the Bluetooth LE commands use it; the error text otherwise
// ("no BLE adapter found" when BlueZ lists none).
asio::awaitable<ble::Result<AdapterCore>> first_adapter_core(const ble::Backend& backend);

// The first adapter, found once and then kept until its bus connection is lost. Thread-safe.
class FirstAdapterCore {
 public:
  explicit FirstAdapterCore(ble::Backend backend) : backend_(std::move(backend)) {}
  asio::awaitable<ble::Result<AdapterCore>> get();

 private:
  ble::Backend backend_;
  std::mutex mutex_;
  std::optional<AdapterCore> found_;
};

// A device object of the adapter, waited for with a discovery of the transport for at most the backend's
// re-lookup time when BlueZ does not have it (BlueZ drops an unpaired device some 30 s after discovery stops).
asio::awaitable<ble::Result<DeviceObj>> find_device_by_discovery(std::shared_ptr<Core> core, DiscoveryOwner& owner,
                                                                 std::string adapter, std::uint64_t address,
                                                                 DiscoveryOwner::Transport transport);

// A device object of the adapter, waited for with a discovery of any transport for at most the backend's
// re-lookup time when BlueZ does not have it yet.
asio::awaitable<ble::Result<DeviceObj>> find_device_any_transport(const AdapterCore& a, std::uint64_t address);

}  // namespace sluice::platform::bluez
