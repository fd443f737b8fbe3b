/*
 * Runs one thread per browse, each setting its shared ended flag once its body returns. start
 * reaps flagged threads under the mutex, running() counts unflagged ones, and destruction joins
 * every thread left.
 */
#include "mdns/browse_threads.hpp"

#include <algorithm>

namespace sluice::mdns {

BrowseThreads::~BrowseThreads() {
  for (auto& entry : entries_) entry.thread.join();
}

std::size_t BrowseThreads::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::size_t BrowseThreads::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.ended->load(); }));
}

// A set flag means the body has returned, so each join here waits only for the thread's final
// exit.
void BrowseThreads::join_finished() {
  std::erase_if(entries_, [](Entry& entry) {
    if (!entry.ended->load()) return false;
    entry.thread.join();
    return true;
  });
}

}  // namespace sluice::mdns
