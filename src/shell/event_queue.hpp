#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "core/event_sink.hpp"

namespace sluice::shell {

// The events of the host on their way to the page. `emit` may be called from any thread; the events are
// handed to `deliver` on the main thread, one at a time, in the order in which they were emitted (an event
// emitted from the main thread waits for the ones queued before it).
class EventQueue final : public EventSink {
 public:
  using Deliver = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

  explicit EventQueue(Deliver deliver) : deliver_(std::move(deliver)) {}

  void emit(std::string_view event, nlohmann::ordered_json payload) override;

 private:
  void drain();

  Deliver deliver_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, nlohmann::ordered_json>> pending_;
  bool drain_queued_ = false;
};

}  // namespace sluice::shell
