/*
 * Finds the BlueZ core behind the backend's first adapter and caches it while its bus connection
 * works. It also finds a device object, holding a discovery lease for a bounded wait when BlueZ
 * does not have that device yet.
 */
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
  // adapter_core answers nothing for an adapter of another backend, which is reported as an error
  // instead of being used.
  auto a = adapter_core(adapters.value().front());
  if (!a) co_return ble::Error{"the adapter is not a BlueZ adapter"};
  co_return *a;
}

asio::awaitable<ble::Result<AdapterCore>> FirstAdapterCore::get() {
  {
    std::lock_guard lock(mutex_);
    // A core whose bus connection was lost never answers again: the next use finds the adapter anew.
    if (found_ && !found_->core->failed()) co_return *found_;
  }
  auto pending1 = first_adapter_core(backend_);
  auto a = co_await std::move(pending1);
  if (!a) co_return a.error();
  std::lock_guard lock(mutex_);
  // Another task may have stored a working core while this one awaited; that core is kept so every
  // caller shares one.
  if (!found_ || found_->core->failed()) found_ = a.value();
  co_return *found_;
}

asio::awaitable<ble::Result<DeviceObj>> find_device_by_discovery(std::shared_ptr<Core> core, DiscoveryOwner& owner,
                                                                 std::string adapter, std::uint64_t address,
                                                                 DiscoveryOwner::Transport transport) {
  // A device BlueZ already lists is answered at once, with no discovery.
  if (auto d = core->device(adapter, address)) co_return *d;
  std::vector<ble::Uuid> every_device;
  auto pending1 = owner.acquire(transport, std::move(every_device));
  auto lease = co_await std::move(pending1);
  if (!lease) co_return lease.error();
  auto pending2 = core->wait_until([core, adapter, address] { return core->device(adapter, address).has_value(); },
                                   core->options.relookup_timeout);
  auto found = co_await std::move(pending2);
  // The lease is released whether the wait succeeded, failed or timed out, so discovery is never
  // left held.
  auto pending3 = lease.value()->release();
  (void)co_await std::move(pending3);
  if (!found) co_return found.error();
  auto d = core->device(adapter, address);
  // A false result means the wait ran out; with the default 5000 ms the text ends "not found by a
  // 5000 ms LE discovery".
  if (!found.value() || !d) {
    const char* kind = transport == DiscoveryOwner::Transport::Le ? " ms LE discovery" : " ms discovery";
    co_return ble::Error{"device " + address_text(address) + " not found by a " +
                         std::to_string(core->options.relookup_timeout.count()) + kind};
  }
  co_return *d;
}

asio::awaitable<ble::Result<DeviceObj>> find_device_any_transport(const AdapterCore& a, std::uint64_t address) {
  return find_device_by_discovery(a.core, *a.discovery, a.adapter->path, address, DiscoveryOwner::Transport::Any);
}

}  // namespace sluice::platform::bluez
