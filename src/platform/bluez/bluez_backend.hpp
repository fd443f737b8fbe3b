#pragma once

// The BlueZ backend of the Bluetooth LE central layer (BlueZ's D-Bus API on the system bus, or on the bus that
// DBUS_SYSTEM_BUS_ADDRESS names). The app's start-up calls make_bluez_backend() and hands the result to the
// Bluetooth state. No D-Bus headers here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ble/ble_central.hpp"
#include "platform/bluez/discovery_owner.hpp"

namespace sluice::platform::bluez {

// The library's own limits. Every D-Bus call carries one of these as its time-out, and every wait is bounded;
// a call that runs out answers "BlueZ did not answer <Method> within <n> ms" (or the wait's own text).
struct Options {
  std::chrono::milliseconds call_timeout{10000};      // object lists, filters, start/stop discovery, disconnect
  std::chrono::milliseconds connect_timeout{35000};   // Device1.Connect (BlueZ gives up on its own before)
  std::chrono::milliseconds gatt_timeout{30000};      // reads, writes, AcquireNotify/StartNotify (ATT: 30 s)
  std::chrono::milliseconds resolve_timeout{30000};   // waiting for ServicesResolved
  std::chrono::milliseconds relookup_timeout{5000};   // the LE discovery that looks for a vanished device
  // Simulates the platform failing the forced disconnect (tests): the text it answers, or nothing for success.
  std::function<std::optional<std::string>(std::uint64_t address)> os_disconnect_fault;
};

// create_central connects to the bus on its first successful call and then answers the same manager, until
// that manager's connection fails: the next call then connects anew (its adapters report lost()).
ble::Backend make_bluez_backend(Options options = {});

// The discovery owner of a BlueZ adapter (the one its scan uses), for other users of discovery such as GLO
// discovery; nullptr for an adapter of another backend.
std::shared_ptr<DiscoveryOwner> discovery_owner(const std::shared_ptr<ble::Adapter>& adapter);

// BlueZ keeps no per-application hold on a link that outlives Device1.Disconnect, so the forced disconnect does
// nothing and succeeds, unless a fault is set (tests), which it answers as the platform's error text.
class BluezOsLink final : public ble::OsLink {
 public:
  explicit BluezOsLink(std::function<std::optional<std::string>(std::uint64_t)> fault = {}) : fault_(std::move(fault)) {}
  asio::awaitable<ble::Status> force_disconnect(std::uint64_t address) override;

 private:
  std::function<std::optional<std::string>(std::uint64_t)> fault_;
};

}  // namespace sluice::platform::bluez
