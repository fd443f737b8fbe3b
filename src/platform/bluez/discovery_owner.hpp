#pragma once

// The one owner of an adapter's BlueZ discovery. BlueZ keeps one discovery session and one filter per D-Bus
// client, and this process is one client: the Bluetooth LE scan, the re-lookup of a vanished device and GLO
// discovery must share that session. Each user holds a lease; discovery runs while any lease is held, so one
// user stopping never stops another's. The filter is the merge of the leases: Transport "le" while every lease
// asks for LE only, "auto" as soon as one asks for any transport (users that want LE devices only then drop
// the others themselves); DuplicateData is always on, so every advertisement is reported.
// No D-Bus headers here: GLO discovery includes this.

#include <asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "platform/ble/ble_central.hpp"

namespace sluice::platform::bluez {

class DiscoveryOwner {
 public:
  enum class Transport { Le, Any };

  class Lease {
   public:
    virtual ~Lease() = default;  // a lease dropped without release() is released in the background
    // Gives the lease back; the last one stops discovery. Releasing twice does nothing.
    virtual asio::awaitable<ble::Status> release() = 0;
  };

  virtual ~DiscoveryOwner() = default;
  // Starts discovery (or widens its filter) and answers the lease, or BlueZ's error text.
  // `uuids`: report only devices advertising one of them; empty means every device. Merged leases filter by
  // UUID only when every lease names some.
  virtual asio::awaitable<ble::Result<std::shared_ptr<Lease>>> acquire(Transport transport,
                                                                       std::vector<ble::Uuid> uuids = {}) = 0;
  // How many leases are held (for tests and diagnostics).
  virtual std::size_t leases() const = 0;
};

}  // namespace sluice::platform::bluez
