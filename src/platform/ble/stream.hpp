#pragma once

// Event and notification streams of the Bluetooth LE central layer. A backend owns one Broadcast per kind of
// event and publishes into it from whatever thread it learns of the event (the D-Bus thread, a test); every
// subscriber has its own Stream and receives every item published after it subscribed, in publication order.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "async/queue.hpp"

namespace sluice::platform::ble {

template <typename T>
class Stream {
 public:
  explicit Stream(std::size_t capacity) : queue_(capacity) {}

  // The next item, or nothing once the stream has ended (the backend closed it) and is drained. Cancellable:
  // an aborted task leaves this wait at once.
  asio::awaitable<std::optional<T>> next() { return queue_.receive(); }

  // Items dropped because this subscriber fell `capacity` items behind.
  std::size_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  // Backend side, any thread.
  void push(T item) {
    if (!queue_.try_send(std::move(item)) && !queue_.is_closed()) {
      std::lock_guard lock(mutex_);
      ++dropped_;
    }
  }
  void close() { queue_.close(); }

 private:
  async::Queue<T> queue_;
  mutable std::mutex mutex_;
  std::size_t dropped_ = 0;
};

template <typename T>
class Broadcast {
 public:
  static constexpr std::size_t kDefaultCapacity = 16384;

  explicit Broadcast(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  ~Broadcast() { close(); }

  // A new subscriber. A subscriber that is dropped stops receiving; after close() new subscribers get an ended
  // stream.
  std::shared_ptr<Stream<T>> subscribe() {
    auto s = std::make_shared<Stream<T>>(capacity_);
    std::lock_guard lock(mutex_);
    if (closed_) {
      s->close();
    } else {
      subscribers_.push_back(s);
    }
    return s;
  }

  // Any thread.
  void publish(const T& item) {
    std::vector<std::shared_ptr<Stream<T>>> live;
    {
      std::lock_guard lock(mutex_);
      for (auto it = subscribers_.begin(); it != subscribers_.end();) {
        if (auto s = it->lock()) {
          live.push_back(std::move(s));
          ++it;
        } else {
          it = subscribers_.erase(it);
        }
      }
    }
    for (auto& s : live) s->push(item);
  }

  // Ends every subscriber's stream (e.g. when the peripheral object goes away).
  void close() {
    std::vector<std::weak_ptr<Stream<T>>> subs;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      subs.swap(subscribers_);
    }
    for (auto& w : subs)
      if (auto s = w.lock()) s->close();
  }

  // Ends the current subscribers' streams but keeps accepting new ones.
  void end_current() {
    std::vector<std::weak_ptr<Stream<T>>> subs;
    {
      std::lock_guard lock(mutex_);
      subs.swap(subscribers_);
    }
    for (auto& w : subs)
      if (auto s = w.lock()) s->close();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Stream<T>>> subscribers_;
  bool closed_ = false;
};

}  // namespace sluice::platform::ble
