#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/async_mutex.hpp"
#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "platform/bt/pairing.hpp"

namespace sluice::bond {

// The pairings waiting for the operator's passkey, by device id. Inserting a second entry for a device replaces
// the first and drops its sender, which ends that request's wait without a passkey. The mutex is held only for
// one map operation, never across a wait.
struct PendingPasskeys {
  struct Entry {
    std::uint64_t request = 0;  // which request of the device stored it
    async::OneShot<std::uint32_t>::Sender sender;
  };
  using Sender = async::OneShot<std::uint32_t>::Sender;

  // Takes the device's entry out (of any request, or only of `request`); dropping the sender ends its wait.
  std::optional<Sender> take(const std::string& device_id, std::optional<std::uint64_t> request = std::nullopt) {
    std::lock_guard lock(mutex);
    auto it = entries.find(device_id);
    if (it == entries.end() || (request && it->second.request != *request)) return std::nullopt;
    auto sender = std::move(it->second.sender);
    entries.erase(it);
    return sender;
  }

  std::mutex mutex;
  std::map<std::string, Entry> entries;
  std::uint64_t next_request = 1;  // guarded by mutex
};

// Pairing state: the pairing lock and the pending passkey requests.
struct BondState {
  static constexpr const char* kTypeName = "sluice_lib::bond::windows_impl::BondState";

  std::shared_ptr<PendingPasskeys> pending_passkeys = std::make_shared<PendingPasskeys>();
  async::AsyncMutex pair_lock;  // held by ble_pair for its whole run

  // Wiring, set once at start-up: the app's start-up sets the BlueZ pairing, host tests the simulated one and a
  // VirtualClock. Without a pairing backend every lookup fails with "no BLE adapter found".
  std::shared_ptr<platform::bt::Pairing> pairing;
  std::shared_ptr<async::Clock> clock = std::make_shared<async::SteadyClock>();
  // An unanswered prompt is refused after this long, as ble_cancel_passkey would, so no pairing waits for ever.
  std::chrono::milliseconds passkey_timeout{120000};
};

}  // namespace sluice::bond
