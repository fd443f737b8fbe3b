/*
 * Hands a wake-up to the first parked waiter, or stores it as a single boolean permit, so
 * notifications made while nobody waits collapse into one.
 */
#include "async/notify.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

namespace sluice::async {

void Notify::notify() {
  detail::Ready ready;
  {
    std::lock_guard lock(waiters_->mutex());
    if (auto w = waiters_->pop()) {
      ready.add(std::move(w), 0);
    } else {
      permit_ = true;
    }
  }
  ready.post();
}

// Built outside any coroutine (see VirtualClock::park_until).
asio::awaitable<int> Notify::take_permit() {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, int)>(
      [this](auto handler) {
        {
          std::lock_guard lock(waiters_->mutex());
          // A stored permit is consumed without parking; otherwise the waiter stays queued until
          // notify pops it.
          if (!permit_) return waiters_->park(std::move(handler));
          permit_ = false;
        }
        detail::post_completion(std::move(handler), std::error_code{}, 0);
      },
      asio::use_awaitable);
}

}  // namespace sluice::async

namespace sluice::async {
asio::awaitable<void> Notify::wait() { co_await take_permit(); }
}  // namespace sluice::async
