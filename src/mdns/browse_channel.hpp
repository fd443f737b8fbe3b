#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sluice::mdns {

// One resolved service instance as the library reports it.
struct ResolvedService {
  std::string fullname;   // "unit-07._tarn._tcp.local."
  std::string host_name;  // "unit-07.local." or "unit-07.local"
  std::uint16_t port = 0;
  std::vector<std::string> addresses;  // every known address, standard text form
};

// The events of one browse.
struct SearchStarted {
  std::string service_type;
};
struct ServiceFound {  // seen, not yet resolved
  std::string service_type;
  std::string fullname;
};
struct ServiceResolved {
  ResolvedService service;
};
struct ServiceRemoved {
  std::string service_type;
  std::string fullname;
};
struct SearchStopped {
  std::string service_type;
};
using BrowseEvent = std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

namespace detail {

// The queue between a browse's producer (the library's thread) and its consumer (the browse thread).
class BrowseQueue {
 public:
  void push(BrowseEvent event) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      events_.push_back(std::move(event));
    }
    ready_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // The next event; nullopt once the queue is closed and drained.
  std::optional<BrowseEvent> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !events_.empty(); });
    return take();
  }

  // As pop(), but nullopt also when nothing came within the time-out.
  std::optional<BrowseEvent> pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); });
    return take();
  }

 private:
  std::optional<BrowseEvent> take() {
    if (events_.empty()) return std::nullopt;
    BrowseEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<BrowseEvent> events_;
  bool closed_ = false;
};

}  // namespace detail

// The library's end of a browse. Destroying it closes the channel: the receiver then ends after the events
// already sent.
class BrowseSender {
 public:
  BrowseSender() = default;
  explicit BrowseSender(std::shared_ptr<detail::BrowseQueue> queue) : queue_(std::move(queue)) {}
  BrowseSender(BrowseSender&&) noexcept = default;
  BrowseSender& operator=(BrowseSender&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  BrowseSender(const BrowseSender&) = delete;
  BrowseSender& operator=(const BrowseSender&) = delete;
  ~BrowseSender() { close(); }

  bool open() const { return queue_ != nullptr; }

  void send(BrowseEvent event) {
    if (queue_) queue_->push(std::move(event));
  }

  void close() {
    if (queue_) queue_->close();
    queue_.reset();
  }

 private:
  std::shared_ptr<detail::BrowseQueue> queue_;
};

// The browse thread's end: the events of one browse, in the order in which they were sent.
class BrowseReceiver {
 public:
  explicit BrowseReceiver(std::shared_ptr<detail::BrowseQueue> queue) : queue_(std::move(queue)) {}

  // Blocks until the next event; nullopt once the library dropped its end and every event was taken.
  std::optional<BrowseEvent> next() { return queue_->pop(); }
  std::optional<BrowseEvent> next_for(std::chrono::milliseconds timeout) { return queue_->pop_for(timeout); }

 private:
  std::shared_ptr<detail::BrowseQueue> queue_;
};

inline std::pair<BrowseSender, BrowseReceiver> make_browse_channel() {
  auto queue = std::make_shared<detail::BrowseQueue>();
  return {BrowseSender(queue), BrowseReceiver(queue)};
}

}  // namespace sluice::mdns
