#pragma once

// A bounded multi-producer queue. Producers either wait for room (send) or, where they cannot wait (a platform
// callback thread), try and learn whether the item was taken (try_send). Consumers receive in order; after
// close() they drain what is left and then receive nothing.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/wait_list.hpp"

namespace sluice::async {

template <typename T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Thread-safe. False when the queue is full or closed (the item is dropped).
  bool try_send(T item) { return offer(item); }

  // Waits for room; false when the queue is (or becomes) closed.
  asio::awaitable<bool> send(T item) {
    for (;;) {
      if (offer(item)) co_return true;
      {
        std::lock_guard lock(*mutex_);
        if (closed_) co_return false;
      }
      co_await wait_for_room();
    }
  }

  // The next item, or nothing once the queue is closed and drained.
  // (Not a coroutine: g++ 12 destroys lambda temporaries of a co_await expression twice.)
  asio::awaitable<std::optional<T>> receive() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, std::optional<T>)>(
        [this](auto handler) {
          std::optional<T> item;
          detail::Ready ready;
          {
            std::lock_guard lock(*mutex_);
            if (items_.empty() && !closed_) return receivers_->park(std::move(handler));
            if (!items_.empty()) {
              item = std::move(items_.front());
              items_.pop_front();
              ready.add(senders_->pop(), 0);
            }
          }
          ready.post();
          detail::post_completion(std::move(handler), std::error_code{}, std::move(item));
        },
        asio::use_awaitable);
  }

  // Thread-safe; waiting receivers get nothing, waiting senders false.
  void close() {
    detail::Ready ready;
    {
      std::lock_guard lock(*mutex_);
      closed_ = true;
      while (auto w = receivers_->pop()) ready.add(std::move(w), std::optional<T>());
      while (auto s = senders_->pop()) ready.add(std::move(s), 0);
    }
    ready.post();
  }

  bool is_closed() const {
    std::lock_guard lock(*mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(*mutex_);
    return items_.size();
  }

 private:
  // Takes the item (moving from it) when there is room.
  bool offer(T& item) {
    detail::Ready ready;
    {
      std::lock_guard lock(*mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      if (auto w = receivers_->pop()) {
        ready.add(std::move(w), std::optional<T>(std::move(item)));
      } else {
        items_.push_back(std::move(item));
      }
    }
    ready.post();
    return true;
  }

  asio::awaitable<int> wait_for_room() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, int)>(
        [this](auto handler) {
          {
            std::lock_guard lock(*mutex_);
            if (!closed_ && items_.size() >= capacity_) return senders_->park(std::move(handler));
          }
          detail::post_completion(std::move(handler), std::error_code{}, 0);
        },
        asio::use_awaitable);
  }

  const std::size_t capacity_;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<detail::WaitList<std::optional<T>>> receivers_ = std::make_shared<detail::WaitList<std::optional<T>>>(mutex_);
  std::shared_ptr<detail::WaitList<int>> senders_ = std::make_shared<detail::WaitList<int>>(mutex_);
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace sluice::async
