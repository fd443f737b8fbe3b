#pragma once

// A simulated pairing platform for host tests: scripted devices that pair with a passkey, a PIN, a confirmation
// or nothing, timed by the given clock (a VirtualClock in tests), with a record of every request and answer.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "platform/bt/pairing.hpp"

namespace sluice::platform::sim {

namespace bt = sluice::platform::bt;

enum class PairingKind { Passkey, Pin, Confirm, None };

struct SimPairingDeviceSpec {
  std::uint64_t address = 0;
  bool paired = false;
  PairingKind kind = PairingKind::Passkey;
  std::string expected = "12345";  // the answer that pairs (passkey or PIN as decimal text)
  bool known = true;               // the platform knows it without a search (else only a search finds it)
  int status = bt::kPairingPaired; // the status of a pairing that is answered right
  int requests = 1;                // how many passkey requests one pairing makes, one after another unanswered
};

class SimPairing final : public bt::Pairing, public std::enable_shared_from_this<SimPairing> {
 public:
  static std::shared_ptr<SimPairing> create(async::Clock& clock);

  void add_device(SimPairingDeviceSpec profile);
  bool is_paired(std::uint64_t address) const;

  // The platform's own bound on one pairing (BlueZ: Device1.Pair's time-out, then CancelPairing).
  void set_pair_timeout(async::Clock::duration d);
  // The platform gives up on an open request after `d` (BlueZ: Agent1.Cancel).
  void cancel_requests_after(std::optional<async::Clock::duration> d);
  enum class Op { Find, IsPaired, Pair, Unpair };
  void fail(Op op, std::string text);  // every later call fails with `text`

  struct Event {
    std::string what;  // "find", "pair-start", "pair-end", "request", "reply" (each answer the host gave),
                       // "answer" (the one the pairing used), "cancel", "unpair"
    std::uint64_t address = 0;
    std::optional<std::string> text;  // the answer given ("answer"), the outcome ("pair-end")
    async::Clock::time_point at;
  };
  std::vector<Event> record() const;
  std::vector<Event> record_of(const std::string& what) const;

  asio::awaitable<ble::Result<std::shared_ptr<bt::PairingDevice>>> find_device(std::uint64_t address,
                                                                               bool search) override;

  // Internal, used by the devices.
  struct Device {
    SimPairingDeviceSpec profile;
  };
  asio::awaitable<ble::Result<int>> run_pairing(std::uint64_t address, std::shared_ptr<bt::PairingRequests> requests);
  std::optional<std::string> failure(Op op) const;
  void note(std::string what, std::uint64_t address, std::optional<std::string> text = std::nullopt);
  mutable std::mutex mutex;
  std::map<std::uint64_t, Device> devices;

 private:
  explicit SimPairing(async::Clock& clock) : clock_(clock) {}
  async::Clock& clock_;
  async::Clock::duration pair_timeout_ = std::chrono::milliseconds(150000);
  std::optional<async::Clock::duration> cancel_after_;
  std::map<Op, std::string> failures_;
  std::vector<Event> record_;
};

}  // namespace sluice::platform::sim
