/*
 * Keeps a locked list of started threads, each with an optional stop callback and a future that
 * becomes ready when its body returns. adopt removes and joins finished entries whenever a new
 * thread arrives. stop_all takes the whole list, stops, waits on and joins or detaches each entry.
 * The destructor joins whatever is left.
 */
#include "core/owned_threads.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace sluice::core {

namespace {

bool returned(const std::future<void>& done) {
  // A zero wait polls without blocking: ready means the body has returned, even if the thread has
  // not yet exited.
  return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

OwnedThreads::~OwnedThreads() {
  for (auto& e : entries_) e.thread.join();
}

void OwnedThreads::adopt(Entry entry) {
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    // partition puts the running entries first, so everything from `running` onward has returned.
    auto running = std::partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !returned(e.done); });
    std::move(running, entries_.end(), std::back_inserter(finished));
    entries_.erase(running, entries_.end());
    entries_.push_back(std::move(entry));
    ++started_;
  }
  // Their bodies have returned: each join only waits for the thread's own exit.
  for (auto& e : finished) e.thread.join();
}

std::size_t OwnedThreads::stop_all(std::chrono::milliseconds bound) {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    // Swapping the list out lets the stop callbacks and joins run without the lock.
    all.swap(entries_);
  }
  for (auto& e : all) {
    if (e.stop) e.stop();
  }
  // One deadline is shared by all entries, so the total wait stays near `bound` rather than bound
  // times the count.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t left = 0;
  for (auto& e : all) {
    if (e.done.wait_until(deadline) == std::future_status::ready) {
      e.thread.join();
    } else {
      e.thread.detach();
      ++left;
      std::fprintf(stderr, "sluice: %s did not end within %lld ms of its stop\n", what_.c_str(),
                   static_cast<long long>(bound.count()));
    }
  }
  return left;
}

std::size_t OwnedThreads::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !returned(e.done); }));
}

std::size_t OwnedThreads::held() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace sluice::core
