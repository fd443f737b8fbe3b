/*
 * Implements the real clock on an asio steady_timer, and the virtual clock on a wait list keyed by
 * deadline ticks, where a sleeper stays parked until advance moves now_ to or past its key.
 */
#include "async/clock.hpp"

#include <asio/async_result.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace sluice::async {

namespace {
// Deadlines are kept as raw tick counts, which serve as the wait-list key and convert back through
// duration.
std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
}  // namespace

asio::awaitable<void> Clock::sleep_for(duration d) { co_await sleep_until(now() + d); }

Clock::time_point SteadyClock::now() const { return std::chrono::steady_clock::now(); }

asio::awaitable<void> SteadyClock::sleep_until(time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

// Time starts one hour past the epoch, so a deadline at time_point{} is already past and completes
// without parking.
VirtualClock::VirtualClock() : sleepers_(std::make_shared<detail::WaitList<int>>()), now_(time_point{} + std::chrono::hours(1)) {}

Clock::time_point VirtualClock::now() const {
  std::lock_guard lock(sleepers_->mutex());
  return now_;
}

// Built outside any coroutine: g++ 12 destroys lambda temporaries of a co_await expression twice.
asio::awaitable<int> VirtualClock::park_until(time_point deadline) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, int)>(
      [this, deadline](auto handler) {
        {
          std::lock_guard lock(sleepers_->mutex());
          // A deadline at or before now_ never parks; its completion is posted at once.
          if (deadline > now_) return sleepers_->park(std::move(handler), ticks(deadline));
        }
        detail::post_completion(std::move(handler), std::error_code{}, 0);
      },
      asio::use_awaitable);
}

asio::awaitable<void> VirtualClock::sleep_until(time_point deadline) { co_await park_until(deadline); }

void VirtualClock::set_now_locked(time_point t, detail::Ready& ready) {
  now_ = t;
  while (!sleepers_->empty() && sleepers_->front_key() <= ticks(now_)) ready.add(sleepers_->pop(), 0);
}

void VirtualClock::advance(duration d, const std::function<void()>& settle) {
  time_point target;
  {
    std::lock_guard lock(sleepers_->mutex());
    target = now_ + d;
  }
  // The first settle runs the tasks that are already ready, so any sleeps they begin are seen by
  // the first step.
  settle();
  for (;;) {
    detail::Ready ready;
    bool reached = false;
    {
      std::lock_guard lock(sleepers_->mutex());
      auto step = target;
      // Each step stops at the earliest deadline before the target. Example: from 0 with sleepers
      // at 2s and 5s, advancing 4s steps to 2s and settles; if the woken task sleeps until 3s, it
      // steps to 3s, then to 4s, and the 5s sleeper keeps waiting.
      if (!sleepers_->empty() && sleepers_->front_key() < ticks(target)) step = time_point(duration(sleepers_->front_key()));
      set_now_locked(step, ready);
      reached = step == target;
    }
    // The last wake-up is the last use of the clock: a woken sleeper may drop it.
    ready.post();
    if (reached) break;
    settle();
  }
  settle();
}

std::optional<Clock::time_point> VirtualClock::next_deadline() const {
  std::lock_guard lock(sleepers_->mutex());
  if (sleepers_->empty()) return std::nullopt;
  return time_point(duration(sleepers_->front_key()));
}

bool VirtualClock::has_sleepers() const {
  std::lock_guard lock(sleepers_->mutex());
  return !sleepers_->empty();
}

}  // namespace sluice::async
