#pragma once

// The GLO connections' threads, owned: each posts its outcome into the caller's executor and its lines into the
// event sink, so whoever ends those first stops and joins the threads here. A thread that has ended is joined when
// the next one starts, so a day of connections leaves none behind.
//
// Each thread runs a single-threaded runtime of its own (see link_runtimes.hpp), leased for as long as its body runs.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "spp/link_runtimes.hpp"
#include "spp/stop_signal.hpp"

namespace sluice::spp {

class ConnectionThreads {
 public:
  // How long stop_all in the destructor waits for a thread that was told to stop.
  static constexpr std::chrono::seconds kStopBound{5};

  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads();

  // Runs `body(io)` on a thread of its own, `io` being that thread's own runtime, stopped through `stop`. Throws
  // std::system_error when no thread can be made.
  template <class Body>
  void start(std::shared_ptr<StopSignal> stop, Body body) {
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread thread([body = std::move(body), done = std::move(done), io = take_link_runtime()]() mutable {
      body(*io);
      io.reset();  // given back for a later connection, also by a thread that outlasted stop_all's bound
      done.set_value();
    });
    adopt(Entry{std::move(thread), std::move(stop), std::move(ended)});
  }

  // Raises every thread's stop signal and joins each one that ends within `bound`. Returns how many did not: those
  // are let go, still running, and each is reported on stderr.
  std::size_t stop_all(std::chrono::milliseconds bound);

  // Threads started and not yet joined.
  std::size_t count();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<StopSignal> stop;
    std::future<void> done;  // ready once the body has returned
  };

  // Keeps the new thread, and joins those whose bodies have returned.
  void adopt(Entry entry);

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace sluice::spp
