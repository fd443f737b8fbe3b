#pragma once

// The time source of long-lived tasks. Production code sleeps on SteadyClock; tests give a VirtualClock, whose
// time moves only when the test advances it, so a 2-second check runs in microseconds and in a known order.
// Sleeps are waits like any other: an aborted task leaves them at once.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "async/wait_list.hpp"

namespace sluice::async {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual asio::awaitable<void> sleep_until(time_point deadline) = 0;
  asio::awaitable<void> sleep_for(duration d);
};

class SteadyClock final : public Clock {
 public:
  time_point now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) override;
};

// Thread-safe. Sleepers wake in deadline order, those with equal deadlines in the order in which they slept.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  time_point now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) override;

  // Moves time forward by `d`, one deadline at a time: wakes the sleepers due at the earliest deadline, calls
  // `settle` (which runs the woken tasks until they wait again, e.g. by polling the io_context), and repeats, so
  // a task that sleeps again on waking is woken again within the same advance when its new deadline is due.
  void advance(duration d, const std::function<void()>& settle);

  std::optional<time_point> next_deadline() const;
  bool has_sleepers() const;

 private:
  asio::awaitable<int> park_until(time_point deadline);
  void set_now_locked(time_point t, detail::Ready& ready);
  std::shared_ptr<detail::WaitList<int>> sleepers_;
  time_point now_;  // guarded by sleepers_->mutex
};

}  // namespace sluice::async
