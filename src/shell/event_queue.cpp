#include "shell/event_queue.hpp"

#include "shell/main_thread.hpp"

namespace sluice::shell {

void EventQueue::emit(std::string_view event, nlohmann::ordered_json payload) {
  bool queue_drain = false;
  {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(std::string(event), std::move(payload));
    queue_drain = !drain_queued_;
    drain_queued_ = true;
  }
  // Always through the loop, never at once: an event emitted on the main thread must not overtake the
  // events that other threads queued before it.
  if (queue_drain) queue_on_main([this] { drain(); });
}

void EventQueue::drain() {
  for (;;) {
    std::pair<std::string, nlohmann::ordered_json> next;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        drain_queued_ = false;
        return;
      }
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    deliver_(next.first, next.second);
  }
}

}  // namespace sluice::shell
