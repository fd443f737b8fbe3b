#pragma once

// Pairing with a Bluetooth device (LE or classic), as the host's bond commands need it: find the device by its
// address, ask whether it is paired, pair it while a request handler answers the platform's passkey and PIN
// requests, and forget the pairing. Backends: platform/bluez (BlueZ's Device1 and an Agent1 of ours) and
// platform/sim (scripted devices on a virtual clock). No D-Bus here.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ble/ble_central.hpp"

namespace sluice::platform::bt {

namespace ble = sluice::platform::ble;

// What the running pairing asks of the host. The backend calls it on a thread of its own and expects it to
// return at once; the answer may come later, from any thread, through `answer`, exactly once: the passkey or
// PIN as decimal text ("1234"), or nothing to refuse.
class PairingRequests {
 public:
  using Answer = std::function<void(std::optional<std::string> pin)>;
  virtual ~PairingRequests() = default;
  virtual void provide_pin(Answer answer) = 0;
  // The platform gave up on the open request (its answer is no longer wanted).
  virtual void cancelled() = 0;
};

// The result of a pairing that ran to its end: 0 paired, 3 already paired.
inline constexpr int kPairingPaired = 0;
inline constexpr int kPairingAlreadyPaired = 3;

class PairingDevice {
 public:
  virtual ~PairingDevice() = default;
  virtual asio::awaitable<ble::Result<bool>> is_paired() = 0;
  // Registers `requests` for the requests of this pairing only, pairs, and unregisters: the status, or the
  // platform's error text. Bounded by the backend.
  virtual asio::awaitable<ble::Result<int>> pair(std::shared_ptr<PairingRequests> requests) = 0;
  // Forgets the pairing (and the device).
  virtual asio::awaitable<ble::Status> unpair() = 0;
};

class Pairing {
 public:
  virtual ~Pairing() = default;
  // The device of `address`, nothing when the platform does not know it, or the platform's error text.
  // `search`: look for a device that is not known yet, with a bounded discovery of any transport.
  virtual asio::awaitable<ble::Result<std::shared_ptr<PairingDevice>>> find_device(std::uint64_t address,
                                                                                   bool search) = 0;
};

}  // namespace sluice::platform::bt
