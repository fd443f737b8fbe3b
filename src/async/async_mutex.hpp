#pragma once

// A first-come-first-served async mutex: a waiter suspends as a task instead of blocking a thread; waiters take
// the lock in the order in which they began to wait, and the lock passes straight from the releasing guard to the
// next waiter (nobody can barge in between). A waiter whose task is aborted leaves the queue without taking the
// lock; a guard handed to a task that is aborted on its way is released when the task unwinds, so neither can
// wedge the lock.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "async/wait_list.hpp"

namespace sluice::async {

class AsyncMutex {
  struct State;

 public:
  // Owns the lock until destroyed (or reset); movable, so a guard can be handed over or kept in a task.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        reset();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { reset(); }

    bool owns_lock() const { return state_ != nullptr; }
    void reset();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completion signature void(std::error_code, Guard); operation_aborted when the wait was cancelled.
  template <typename Token = asio::use_awaitable_t<>>
  auto async_lock(Token&& token = {}) {
    return asio::async_initiate<Token, void(std::error_code, Guard)>(
        [state = state_](auto handler) {
          {
            std::lock_guard lock(state->waiters->mutex());
            if (state->locked) return state->waiters->park(std::move(handler));
            state->locked = true;
          }
          detail::post_completion(std::move(handler), std::error_code{}, Guard(state));
        },
        token);
  }

  asio::awaitable<Guard> lock() { co_return co_await async_lock(asio::use_awaitable); }

  // The lock at once, or nothing when it is taken or has waiters.
  std::optional<Guard> try_lock();

  bool is_locked() const;

 private:
  struct State {
    std::shared_ptr<detail::WaitList<Guard>> waiters = std::make_shared<detail::WaitList<Guard>>();
    bool locked = false;  // guarded by waiters->mutex
  };
  std::shared_ptr<State> state_;
};

// A value behind an AsyncMutex of its own: lock() answers a guard through which the value is reached.
template <typename T>
class Locked {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Access(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  asio::awaitable<Access> lock() {
    auto g = co_await mutex_.lock();
    co_return Access(std::move(g), &value_);
  }
  // The value at once, or nothing when the lock is taken or has waiters.
  std::optional<Access> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Access(std::move(*g), &value_);
  }
  AsyncMutex& mutex() { return mutex_; }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace sluice::async
