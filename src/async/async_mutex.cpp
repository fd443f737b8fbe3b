/*
 * Releases the lock and answers the non-waiting queries, reading and writing `locked` only under
 * the wait list's mutex, which also guards the queue of waiters.
 */
#include "async/async_mutex.hpp"

namespace sluice::async {

void AsyncMutex::Guard::reset() {
  if (!state_) return;
  // Moving the state out first leaves this guard empty, so a second reset does nothing.
  auto state = std::move(state_);
  detail::Ready ready;
  {
    std::lock_guard lock(state->waiters->mutex());
    if (auto next = state->waiters->pop()) {
      ready.add(std::move(next), Guard(state));  // the lock passes on; `locked` stays true
    } else {
      state->locked = false;
    }
  }
  ready.post();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->waiters->mutex());
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->waiters->mutex());
  return state_->locked;
}

}  // namespace sluice::async
