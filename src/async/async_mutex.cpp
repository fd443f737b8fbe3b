#include "async/async_mutex.hpp"

namespace sluice::async {

void AsyncMutex::Guard::reset() {
  if (!state_) return;
  auto state = std::move(state_);
  std::lock_guard lock(state->waiters->mutex());
  if (auto next = state->waiters->pop()) {
    next->complete(std::error_code{}, Guard(state));  // the lock passes on; `locked` stays true
  } else {
    state->locked = false;
  }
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
