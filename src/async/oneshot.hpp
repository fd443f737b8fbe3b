#pragma once

// A one-shot channel: one value from a Sender (any thread, e.g. a platform callback thread) to one awaiting
// Receiver. A Sender dropped without sending closes the channel, so the receiver never waits forever on a value
// that cannot come.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/wait_list.hpp"

namespace sluice::async {

template <typename T>
class OneShot {
  struct State {
    std::shared_ptr<detail::WaitList<std::optional<T>>> waiters = std::make_shared<detail::WaitList<std::optional<T>>>();
    std::optional<T> value;  // guarded by waiters->mutex()
    bool closed = false;     // the sender has sent or was dropped
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        finish(std::nullopt);
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Sender() { finish(std::nullopt); }

    // Thread-safe; only the first send counts (later ones are dropped).
    void send(T value) { finish(std::optional<T>(std::move(value))); }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void finish(std::optional<T> value) {
      if (!state_) return;
      auto state = std::move(state_);
      detail::Ready ready;
      {
        std::lock_guard lock(state->waiters->mutex());
        if (state->closed) return;
        state->closed = true;
        if (auto w = state->waiters->pop()) {
          ready.add(std::move(w), std::move(value));
        } else {
          state->value = std::move(value);
        }
      }
      ready.post();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    // The sent value, or nothing when the sender was dropped without sending. Receive once.
    asio::awaitable<std::optional<T>> receive() {
      return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, std::optional<T>)>(
          [state = state_](auto handler) {
            std::optional<T> value;
            {
              std::lock_guard lock(state->waiters->mutex());
              if (!state->closed) return state->waiters->park(std::move(handler));
              value = std::exchange(state->value, std::nullopt);
            }
            detail::post_completion(std::move(handler), std::error_code{}, std::move(value));
          },
          asio::use_awaitable);
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace sluice::async
