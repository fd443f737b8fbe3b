#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace sluice::mdns {

// The browse threads, one per browse. A thread ends by itself when its browse stops or its daemon goes;
// nobody waits for it then. Finished threads are joined when the next one starts, and the owner's
// destruction joins the rest (they must have been told to end first, by destroying the daemon).
class BrowseThreads {
 public:
  BrowseThreads() = default;
  BrowseThreads(const BrowseThreads&) = delete;
  BrowseThreads& operator=(const BrowseThreads&) = delete;
  ~BrowseThreads();

  // Starts a new thread running body (default stack, no name). Throws std::system_error when the system
  // cannot start one.
  template <class F>
  void start(F body) {
    std::lock_guard lock(mutex_);
    join_finished();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([ended, body = std::move(body)]() mutable {
      body();
      ended->store(true);
    });
    entries_.push_back({std::move(thread), std::move(ended)});
    ++started_;
  }

  // How many threads were ever started, and how many are still running.
  std::size_t started() const;
  std::size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void join_finished();

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t started_ = 0;
};

}  // namespace sluice::mdns
