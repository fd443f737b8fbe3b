#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/event_sink.hpp"

namespace sluice::mdns::test {

struct Emitted {
  std::string event;
  nlohmann::ordered_json payload;
};

// Records what reaches the page; can refuse the next emits to show that a refusal does not end a browse.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex_);
    if (refusals_ > 0) {
      --refusals_;
      throw std::runtime_error("the page is gone");
    }
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }

  void refuse_next(int count) {
    std::lock_guard lock(mutex_);
    refusals_ = count;
  }

  // Waits (bounded) until at least `count` events arrived; answers what arrived.
  std::vector<Emitted> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    return events_;
  }

  // Waits (bounded) for an event of this name whose payload satisfies `match`; answers it, or an empty
  // Emitted when none came in time.
  template <class Match>
  Emitted wait_for_event(std::string_view event, Match match,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    Emitted found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (e.event == event && match(e.payload)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> events_;
  int refusals_ = 0;
};

// Polls a condition until it holds or the time-out passes; answers whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace sluice::mdns::test
