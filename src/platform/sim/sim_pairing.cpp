/*
 * Simulates a pairing agent: devices with a scripted profile, a per-operation failure table, and a
 * timestamped record of finds, requests, replies, answers and outcomes. find_device hands out
 * SimPairingDevice handles that keep the world alive and route is_paired, pair and unpair back to
 * it. run_pairing plays one pairing: the Confirm and None kinds finish at once with the profile's
 * status, while the others ask the host for a PIN through provide_pin, possibly several times, and
 * wait for the last answer. That wait is bounded by the pair timeout or an earlier cancel bound. A
 * result equal to kPairingPaired marks the device paired.
 */
#include "platform/sim/sim_pairing.hpp"

#include "async/deadline.hpp"
#include "async/oneshot.hpp"

namespace sluice::platform::sim {

namespace {

class SimPairingDevice final : public bt::PairingDevice {
 public:
  SimPairingDevice(std::shared_ptr<SimPairing> world, std::uint64_t address) : world_(std::move(world)), address_(address) {}

  asio::awaitable<ble::Result<bool>> is_paired() override {
    if (auto f = world_->failure(SimPairing::Op::IsPaired)) co_return ble::Error{*f};
    // An address that is no longer known reports false rather than an error.
    co_return world_->is_paired(address_);
  }

  asio::awaitable<ble::Result<int>> pair(std::shared_ptr<bt::PairingRequests> requests) override {
    co_return co_await world_->run_pairing(address_, std::move(requests));
  }

  asio::awaitable<ble::Status> unpair() override {
    if (auto f = world_->failure(SimPairing::Op::Unpair)) co_return ble::Error{*f};
    world_->note("unpair", address_);
    std::lock_guard lock(world_->mutex);
    // Erasing drops the whole profile, so later finds for this address come back empty or fail,
    // and pairing fails with "Does Not Exist".
    world_->devices.erase(address_);  // BlueZ forgets the device with its bond
    co_return ble::Ok{};
  }

 private:
  std::shared_ptr<SimPairing> world_;
  std::uint64_t address_;
};

// One answer from the host, from any thread.
using AnswerChannel = async::OneShot<std::optional<std::string>>;

}  // namespace

// The constructor is private so that every instance lives in a shared_ptr, which shared_from_this
// needs for device handles and reply callbacks.
std::shared_ptr<SimPairing> SimPairing::create(async::Clock& clock) {
  return std::shared_ptr<SimPairing>(new SimPairing(clock));
}

void SimPairing::add_device(SimPairingDeviceSpec profile) {
  std::lock_guard lock(mutex);
  // Adding an address again replaces its profile, including whether it counts as paired.
  devices[profile.address] = Device{std::move(profile)};
}

bool SimPairing::is_paired(std::uint64_t address) const {
  std::lock_guard lock(mutex);
  auto it = devices.find(address);
  return it != devices.end() && it->second.profile.paired;
}

void SimPairing::set_pair_timeout(async::Clock::duration d) {
  std::lock_guard lock(mutex);
  pair_timeout_ = d;
}

void SimPairing::cancel_requests_after(std::optional<async::Clock::duration> d) {
  std::lock_guard lock(mutex);
  cancel_after_ = d;
}

void SimPairing::fail(Op op, std::string text) {
  std::lock_guard lock(mutex);
  failures_[op] = std::move(text);
}

std::optional<std::string> SimPairing::failure(Op op) const {
  std::lock_guard lock(mutex);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void SimPairing::note(std::string what, std::uint64_t address, std::optional<std::string> text) {
  auto at = clock_.now();
  std::lock_guard lock(mutex);
  record_.push_back(Event{std::move(what), address, std::move(text), at});
}

std::vector<SimPairing::Event> SimPairing::record() const {
  std::lock_guard lock(mutex);
  return record_;
}

std::vector<SimPairing::Event> SimPairing::record_of(const std::string& what) const {
  std::lock_guard lock(mutex);
  std::vector<Event> out;
  for (auto& e : record_)
    if (e.what == what) out.push_back(e);
  return out;
}

asio::awaitable<ble::Result<std::shared_ptr<bt::PairingDevice>>> SimPairing::find_device(std::uint64_t address,
                                                                                         bool search) {
  // The find is noted even when the failure knob then makes it fail.
  note("find", address, search ? "search" : "known");
  if (auto f = failure(Op::Find)) co_return ble::Error{*f};
  std::lock_guard lock(mutex);
  auto it = devices.find(address);
  // A device not marked known is found only by a search; without a search the result is an empty
  // pointer, not an error.
  if (it == devices.end() || (!it->second.profile.known && !search)) {
    if (search) co_return ble::Error{"device not found by a search"};
    co_return std::shared_ptr<bt::PairingDevice>();
  }
  co_return std::shared_ptr<bt::PairingDevice>(std::make_shared<SimPairingDevice>(shared_from_this(), address));
}

asio::awaitable<ble::Result<int>> SimPairing::run_pairing(std::uint64_t address,
                                                          std::shared_ptr<bt::PairingRequests> requests) {
  note("pair-start", address);
  SimPairingDeviceSpec profile;
  async::Clock::duration bound;
  std::optional<async::Clock::duration> cancel_after;
  {
    std::lock_guard lock(mutex);
    auto it = devices.find(address);
    if (it == devices.end()) co_return ble::Error{"Does Not Exist"};
    profile = it->second.profile;
    bound = pair_timeout_;
    cancel_after = cancel_after_;
  }
  // Notes the outcome as the number or the error text, and marks the device paired only if it is
  // still present, since an unpair may have removed it meanwhile.
  auto finish = [&](ble::Result<int> r) -> ble::Result<int> {
    note("pair-end", address, r ? std::to_string(r.value()) : r.error().text);
    if (r && r.value() == bt::kPairingPaired) {
      std::lock_guard lock(mutex);
      if (auto it = devices.find(address); it != devices.end()) it->second.profile.paired = true;
    }
    return r;
  };
  if (auto f = failure(Op::Pair)) co_return finish(ble::Error{*f});
  // These kinds never call provide_pin, so the host sees no request.
  if (profile.kind == PairingKind::Confirm || profile.kind == PairingKind::None) co_return finish(profile.status);

  // All requests share one deadline, fixed before the first request is sent.
  const auto deadline = clock_.now() + bound;
  std::optional<std::string> answer;
  // With requests set to 0, nothing is asked and answer stays empty, so the pairing ends as
  // "Authentication Rejected".
  for (int i = 0; i < profile.requests; ++i) {
    auto [tx, rx] = AnswerChannel::make();
    auto shared_tx = std::make_shared<AnswerChannel::Sender>(std::move(tx));
    note("request", address);
    // The callback may run later on another thread, so it holds the world through shared_from_this
    // and the sender through a shared_ptr, keeping both alive beyond this iteration.
    requests->provide_pin([self = shared_from_this(), address, shared_tx](std::optional<std::string> pin) {
      self->note("reply", address, pin);
      shared_tx->send(std::move(pin));
    });
    // Only the last request is awaited; with requests = 3 the host gets three provide_pin calls,
    // and earlier replies go to channels whose receivers were already dropped.
    if (i + 1 < profile.requests) continue;  // asks again before the first is answered
    auto until = deadline;
    // The cancel bound only shortens the wait: with a 30 s timeout and cancel_after of 5 s, until
    // becomes now + 5 s, and the error reads "Authentication Canceled" because the deadline has
    // not passed.
    if (cancel_after && clock_.now() + *cancel_after < until) until = clock_.now() + *cancel_after;
    auto wait = rx.receive();
    auto got = co_await async::with_deadline(clock_, until, std::move(wait));
    if (!got) {
      note("cancel", address);
      requests->cancelled();
      co_return finish(ble::Error{clock_.now() >= deadline ? "Authentication Timeout" : "Authentication Canceled"});
    }
    // value_or turns an empty received value into no answer, the same as a host reply without a
    // PIN.
    answer = got->value_or(std::nullopt);
  }
  note("answer", address, answer);
  if (!answer) co_return finish(ble::Error{"Authentication Rejected"});
  // A matching PIN finishes with the profile's status, which may itself be an error or a code
  // other than kPairingPaired.
  if (*answer != profile.expected) co_return finish(ble::Error{"Authentication Failed"});
  co_return finish(profile.status);
}

}  // namespace sluice::platform::sim
