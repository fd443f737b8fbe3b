/*
 * Holds the connection threads under one mutex. Each Entry has its thread, a future that is ready
 * once its body has returned, and its stop signal. adopt reaps finished entries when a new one
 * arrives. stop_all takes every entry out, raises all their signals, and joins those that finish
 * before a shared deadline.
 */
#include "spp/connection_threads.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace sluice::spp {

ConnectionThreads::~ConnectionThreads() { (void)stop_all(kStopBound); }

void ConnectionThreads::adopt(Entry entry) {
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    // A zero-second wait checks readiness without blocking; entries still running go to the front.
    auto running = std::partition(entries_.begin(), entries_.end(), [](Entry& e) {
      return e.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    });
    std::move(running, entries_.end(), std::back_inserter(finished));
    entries_.erase(running, entries_.end());
    entries_.push_back(std::move(entry));
  }
  // Their bodies have returned: each join only waits for the thread's own exit.
  for (auto& e : finished) e.thread.join();
}

std::size_t ConnectionThreads::stop_all(std::chrono::milliseconds bound) {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the list under the lock, so no waiting happens while it is held.
    all.swap(entries_);
  }
  for (auto& e : all) e.stop->raise();
  // The deadline is shared: with a 5 s bound and three threads, the whole wait is at most 5 s, not
  // 15.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t left = 0;
  for (auto& e : all) {
    if (e.done.wait_until(deadline) == std::future_status::ready) {
      e.thread.join();
    } else {
      // Detached, because destroying a joinable std::thread would terminate the process.
      e.thread.detach();
      ++left;
      std::fprintf(stderr, "sluice: a GLO connection thread did not end within %lld ms of its stop\n",
                   static_cast<long long>(bound.count()));
    }
  }
  return left;
}

std::size_t ConnectionThreads::count() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace sluice::spp
