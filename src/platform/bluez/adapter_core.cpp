#include "platform/bluez/adapter_core.hpp"

namespace sluice::platform::bluez {

asio::awaitable<ble::Result<AdapterCore>> first_adapter_core(const ble::Backend& backend) {
  if (!backend.create_central) co_return ble::Error{"no BLE adapter found"};
  auto central = backend.create_central();
  if (!central) co_return central.error();
  auto pending1 = central.value()->adapters();
  auto adapters = co_await std::move(pending1);
  if (!adapters) co_return adapters.error();
  if (adapters.value().empty()) co_return ble::Error{"no BLE adapter found"};
  auto a = adapter_core(adapters.value().front());
  if (!a) co_return ble::Error{"the adapter is not a BlueZ adapter"};
  co_return *a;
}

asio::awaitable<ble::Result<AdapterCore>> FirstAdapterCore::get() {
  {
    std::lock_guard lock(mutex_);
    if (found_) co_return *found_;
  }
  auto pending1 = first_adapter_core(backend_);
  auto a = co_await std::move(pending1);
  if (!a) co_return a.error();
  std::lock_guard lock(mutex_);
  if (!found_) found_ = a.value();
  co_return *found_;
}

asio::awaitable<ble::Result<DeviceObj>> find_device_any_transport(const AdapterCore& a, std::uint64_t address) {
  auto core = a.core;
  auto adapter = a.adapter->path;
  if (auto d = core->device(adapter, address)) co_return *d;
  std::vector<ble::Uuid> every_device;
  auto pending1 = a.discovery->acquire(DiscoveryOwner::Transport::Any, std::move(every_device));
  auto lease = co_await std::move(pending1);
  if (!lease) co_return lease.error();
  auto pending2 = core->wait_until([core, adapter, address] { return core->device(adapter, address).has_value(); },
                                   core->options.relookup_timeout);
  auto found = co_await std::move(pending2);
  auto pending3 = lease.value()->release();
  (void)co_await std::move(pending3);
  if (!found) co_return found.error();
  auto d = core->device(adapter, address);
  if (!found.value() || !d) {
    co_return ble::Error{"device " + address_text(address) + " not found by a " +
                         std::to_string(core->options.relookup_timeout.count()) + " ms discovery"};
  }
  co_return *d;
}

}  // namespace sluice::platform::bluez
