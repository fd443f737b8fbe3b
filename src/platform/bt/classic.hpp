#pragma once

// Classic Bluetooth (BR/EDR) as the GLO commands need it: a discovery that reports classic devices (those with
// a Class of Device), and a serial-port (RFCOMM) link handed over as a connected stream socket. Backends:
// platform/bluez (a lease of the shared discovery owner; Profile1 with ConnectProfile) and platform/sim.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ble/ble_central.hpp"

namespace sluice::platform::bt {

namespace ble = sluice::platform::ble;

struct ClassicDeviceReport {
  std::uint64_t address = 0;
  std::optional<std::string> name;  // nothing when it cannot be read
};

// A running discovery. Dropping it (or stop()) ends it; it never stops another user's discovery.
class ClassicDiscovery {
 public:
  virtual ~ClassicDiscovery() = default;
  // The devices known when it started (paired ones among them), then one report per later change of a device.
  // Nothing once the discovery has ended.
  virtual asio::awaitable<std::optional<ClassicDeviceReport>> next() = 0;
  virtual asio::awaitable<ble::Status> stop() = 0;
};

// An open serial link. The socket belongs to the link; destroying the link closes it.
class SerialLink {
 public:
  virtual ~SerialLink() = default;
  virtual int fd() const = 0;
};

inline constexpr const char* kNoSerialPort = "no SPP service on device";

class Classic {
 public:
  virtual ~Classic() = default;
  virtual asio::awaitable<ble::Result<std::shared_ptr<ClassicDiscovery>>> start_discovery() = 0;
  // The serial-port link to the device: kNoSerialPort when it offers none, else the platform's error text.
  virtual asio::awaitable<ble::Result<std::shared_ptr<SerialLink>>> connect_serial(std::uint64_t address) = 0;
};

}  // namespace sluice::platform::bt
