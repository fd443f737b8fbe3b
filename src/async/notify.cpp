#include "async/notify.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

namespace sluice::async {

void Notify::notify() {
  std::lock_guard lock(waiters_->mutex());
  if (auto w = waiters_->pop()) {
    w->complete({}, 0);
  } else {
    permit_ = true;
  }
}

// Built outside any coroutine (see VirtualClock::park_until).
asio::awaitable<int> Notify::take_permit() {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, int)>(
      [this](auto handler) {
        std::lock_guard lock(waiters_->mutex());
        if (permit_) {
          permit_ = false;
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(std::error_code{}, 0); });
          return;
        }
        waiters_->park(std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace sluice::async

namespace sluice::async {
asio::awaitable<void> Notify::wait() { co_await take_permit(); }
}  // namespace sluice::async
