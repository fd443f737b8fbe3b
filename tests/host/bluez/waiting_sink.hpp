#pragma once

// An event sink for tests whose events come from other threads (the D-Bus thread, a connection's thread): it
// keeps every event, payload as JSON text, and waits, bounded, until enough of them arrived.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.hpp"

namespace sluice::test {

struct WaitingSink : EventSink {
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), payload.dump());
    cv.notify_all();
  }
  // The payloads of that event once `done` holds for them, or when `bound` has passed.
  std::vector<std::string> wait(const std::string& name, const std::function<bool(const std::vector<std::string>&)>& done,
                                std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex);
    std::vector<std::string> out;
    cv.wait_for(lock, bound, [&] {
      out.clear();
      for (auto& [k, v] : events)
        if (k == name) out.push_back(v);
      return done(out);
    });
    return out;
  }
  std::vector<std::string> wait_n(const std::string& name, std::size_t n,
                                  std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    return wait(name, [n](const std::vector<std::string>& v) { return v.size() >= n; }, bound);
  }
  std::size_t count(const std::string& name) { return wait_n(name, 0, std::chrono::milliseconds(0)).size(); }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace sluice::test
