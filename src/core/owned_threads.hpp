#pragma once

// Threads with an owner. Each runs one body to its end and may post into executors and sinks that others own;
// whoever ends those first stops and joins the threads here. A thread whose body has returned is joined when the
// next one starts, so a day of them leaves none behind.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sluice::core {

class OwnedThreads {
 public:
  // `what` names one thread in the report of a thread let go, e.g. "a GLO connection thread".
  explicit OwnedThreads(std::string what) : what_(std::move(what)) {}
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  // Joins every thread still held, however long it takes: they must have been told to end first.
  ~OwnedThreads();

  // Runs `body()` on a thread of its own; `stop`, when given, asks that thread to end. Throws std::system_error
  // when no thread can be made.
  template <class Body>
  void start(Body body, std::function<void()> stop = {}) {
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread thread([body = std::move(body), done = std::move(done)]() mutable {
      body();
      done.set_value();
    });
    adopt(Entry{std::move(thread), std::move(stop), std::move(ended)});
  }

  // Asks every thread to stop and joins each one that ends within `bound`. Returns how many did not: those are
  // let go, still running, and each is reported on stderr.
  std::size_t stop_all(std::chrono::milliseconds bound);

  // Threads ever started; those whose bodies have not returned; those started and not yet joined.
  std::size_t started() const;
  std::size_t running() const;
  std::size_t held() const;

 private:
  struct Entry {
    std::thread thread;
    std::function<void()> stop;
    std::future<void> done;  // ready once the body has returned
  };

  // Keeps the new thread, and joins those whose bodies have returned.
  void adopt(Entry entry);

  const std::string what_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t started_ = 0;
};

}  // namespace sluice::core
