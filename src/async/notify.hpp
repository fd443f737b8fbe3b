#pragma once

// A wake-up signal that keeps one wake-up given while nobody waits: notify() wakes the first waiter, or, when
// none waits, leaves a permit that the next wait() takes at once. Several notify() calls with nobody waiting
// leave one permit.

#include <asio/awaitable.hpp>
#include <memory>

#include "async/wait_list.hpp"

namespace sluice::async {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();  // thread-safe
  asio::awaitable<void> wait();

 private:
  asio::awaitable<int> take_permit();
  std::shared_ptr<detail::WaitList<int>> waiters_ = std::make_shared<detail::WaitList<int>>();
  bool permit_ = false;  // guarded by waiters_->mutex()
};

}  // namespace sluice::async
